// CGUIInfoDisplay: the small text read-out of the deck area: one piece of information (title,
// artist, length, play time, BPM and more) about one deck. So far the least of it: an element that
// reads the attributes every element reads, so that a layout description naming it loads. GUI
// thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <string_view>

class CGUIInfoDisplay : public CGUIElement {
public:
    CGUIInfoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
