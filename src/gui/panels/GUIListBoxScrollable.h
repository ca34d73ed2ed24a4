// CGUIListBoxScrollable: a panel that owns one list box with a vertical scroll bar, so that the layout
// can name a framed, scrolled list (the MIDI preset list, the plug-in list); the program finds it by
// its name and fills its list box. Keys and characters go to the list box, and the rows always fill
// the panel. GUI thread only.
#pragma once

#include "gui/GUIListBox.h"
#include "gui/GUIPanel.h"

#include <cstdint>
#include <string_view>

class CGUIListBoxScrollable : public CGUIPanel {
public:
    // An empty panel with its bar around a visible, empty list box.
    CGUIListBoxScrollable();
    ~CGUIListBoxScrollable() override;

    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    // The children leave, then the panel itself.
    void DetachFromContainer(CGUILayoutContainer* container) override;
    // The children join the container, then the panel joins it as an element of its own.
    void AttachToContainer(CGUILayoutContainer* container) override;
    // The children and the panel's own flag, which its next attach goes by.
    void SetVisible(bool visible) override;
    // The panel's layout, then the list box at least as large as the area inside the frame and
    // beside the bars.
    void SetSize(int32_t width, int32_t height) override;
    // The element's attributes and the MIDI learn ones; the list box reads none.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;

    CGUIListBox& GetListBox() { return mListBox; }

private:
    CGUIListBox mListBox;
};
