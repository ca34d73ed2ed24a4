// CGUIEditBox: the single-line text entry of the main window: the library search field, inline
// renaming in lists and tables, the numeric editor of a table column and the text fields of setup
// panels. So far the least of it: an element that reads the attributes every element reads, so that
// a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUIEditBox : public CGUITaskElement {
public:
    CGUIEditBox(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
