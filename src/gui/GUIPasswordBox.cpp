/*
 * Shows one mask character per UTF-16 unit, so display positions match text positions, and
 * consumes cut and copy before CGUIEditBox sees them.
 */
#include "gui/GUIPasswordBox.h"

#include "control/KeyboardShortcuts.h"

std::u16string CGUIPasswordBox::GetDisplayText(std::u16string_view text) const {
    return std::u16string(text.size(), kMask);
}

bool CGUIPasswordBox::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    if (key == keycommand::kCut || key == keycommand::kCopy) return true;
    return CGUIEditBox::OnKeyDown(key, modifiers, text);
}
