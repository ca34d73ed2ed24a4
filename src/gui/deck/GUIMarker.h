// CGUIMarker: one row of a deck's cue point list: the cue number, a play button, a colour swatch,
// the cue position and an add/delete button. So far the least of it: an element that reads the
// attributes every element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <string_view>

class CGUIMarker : public CGUIElement {
public:
    CGUIMarker(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
