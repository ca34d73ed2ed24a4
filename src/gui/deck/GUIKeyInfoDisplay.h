// CGUIKeyInfoDisplay: the musical key of the song loaded on one deck, in a small box captioned
// "KEY". So far the least of it: an element that reads the attributes every element reads, so that
// a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <string_view>

class CGUIKeyInfoDisplay : public CGUIElement {
public:
    CGUIKeyInfoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
