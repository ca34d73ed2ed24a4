// CGUIDisplayDigits: a small framed box that shows one number, such as the loop slot of a deck. So
// far the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads, with the number and the two colours that its owners set. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>

class CGUIDisplayDigits : public CGUIElement {
public:
    // Each marks the box for redraw when the shown value changes.
    void SetValue(int32_t value) {
        if (static_cast<float>(value) != mValue) mNeedsRedraw = true;
        mValue = static_cast<float>(value);
    }
    void SetInnerColor(uint32_t color) {
        mInnerColor = color;
        mNeedsRedraw = true;
    }
    float GetValue() const { return mValue; }

    // 0xRRGGBB: the frame (outer) and the box inside it (inner).
    uint32_t mOuterColor = 0;
    uint32_t mInnerColor = 0;

private:
    float mValue = 0.0f;
};
