// CGUIPopupMenu: the drop-down menu of checkable text items used across the main window (routing
// menus, the colour profile menu, the record source menu, library choices). So far the least of it:
// an element that reads the attributes every element reads, so that a layout description naming it
// loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <string_view>

class CGUIPopupMenu : public CGUIElement {
public:
    CGUIPopupMenu(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
        ApplyXmlAttributes(count, names, values);
    }
};
