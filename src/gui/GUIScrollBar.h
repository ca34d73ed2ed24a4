// CGUIScrollBar: the scroll bar of a scrolled window. So far what the scrolled window asks of it:
// moving the window's content by an amount kept within the limits (the viewport never leaves the
// content), and the thumb recomputed from the content's extent and position. GUI thread only.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>

class CGUIScrolledWindow;

class CGUIScrollBar : public CGUIElement {
public:
    // Vertical bars move the content up and down, horizontal ones left and right.
    CGUIScrollBar(CGUIScrolledWindow* target, bool vertical);

    // The thumb's start and length as fractions of the content's extent along the bar.
    void UpdateThumb();
    // Moves the target's content by (dx, dy), held so that the viewport stays inside the content, and
    // updates the thumb.
    void ScrollTargetBy(int32_t dx, int32_t dy);

    CGUIScrolledWindow* mTarget;  // not owned
    bool mVertical;
    float mThumbStart = 0.0f;
    float mThumbLength = 1.0f;
};
