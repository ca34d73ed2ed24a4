// CGUIWarning: a layout element that shows a blinking warning icon with a one-line message,
// dismissed by a click. So far the least of it: an element that reads the attributes every element
// reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUIWarning : public CGUITaskElement {
public:
    CGUIWarning(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
