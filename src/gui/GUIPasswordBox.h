// CGUIPasswordBox: the edit box of a secret text. Every character shows as U+25CF (black circle),
// and the text never leaves the box through the clipboard: cut and copy do nothing (a paste still
// goes in). GUI thread only.
#pragma once

#include "gui/GUIEditBox.h"

class CGUIPasswordBox : public CGUIEditBox {
public:
    static constexpr char16_t kMask = u'\u25CF';

    using CGUIEditBox::CGUIEditBox;

    std::u16string GetDisplayText(std::u16string_view text) const override;
    // Cut and copy are swallowed; every other key is the edit box's.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
};
