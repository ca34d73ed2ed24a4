// CGUITapTempoControl: the tap button of a deck that is also its BPM read-out. So far the least of
// it: an element that reads the attributes every element reads, so that a layout description naming
// it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <string_view>

class CGUITapTempoControl : public CGUIElement {
public:
    CGUITapTempoControl(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
