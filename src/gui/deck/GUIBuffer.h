// CGUIBuffer: the scrolling waveform of one deck: the strip that the DJ watches while playing. So
// far the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads, and the highlights of the loop point being edited. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUIBuffer : public CGUIElement {
public:
    // The loop-in or loop-out point is highlighted while the jog wheel edits it.
    bool mLoopInEditHighlight = false;
    bool mLoopOutEditHighlight = false;
};
