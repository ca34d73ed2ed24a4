// CGUIScrolledElementWindow: a scrolled window that stacks its children from top to bottom, one
// under the other with a fixed gap, and scrolls them as one content (the smart crate editor's rule
// rows). Its height follows its children. Tab moves the keyboard focus from row to row and brings
// the focused row into view; typing goes to the row that is editing. Made by code. GUI thread only.
#pragma once

#include "gui/GUIScrolledWindow.h"

#include <cstdint>

class CGUIScrolledElementWindow : public CGUIScrolledWindow {
public:
    // Element lookups, editing and redraw requests reach the children.
    CGUIScrolledElementWindow();

    // The bar scrolls; the child under the point gets the wheel too while scrolls are forwarded.
    // Always handled.
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    // Tab moves the focus; the arrow and page keys are taken without effect; other keys go to the
    // row that is editing.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    // Stacks the children from the top; the height follows them (at least the minimum height).
    void SetSize(int32_t width, int32_t height) override;
    // A resizable window carries its children along; any other stacks them again at the new place.
    void MoveTo(int32_t x, int32_t y) override;
    bool AddChild(CGUIElement* element) override;
    void RemoveChild(CGUIElement* element) override;
    // The child there, else the window itself.
    CGUIElement* FindChildAt(int32_t x, int32_t y) override;
    void DrawContent(const CBigRect& viewport) override;
    virtual void SetBackgroundColor(uint32_t rgb) { mBackgroundColor = rgb; }
    virtual void SetGap(int32_t gap) { mGap = gap; }
    virtual void SetMinimumHeight(int32_t height) { mMinimumHeight = height; }

    // Asks every visible child that takes up space for its layout size, then stacks them again.
    void Relayout();

    int32_t mGap = 1;
    int32_t mMinimumHeight = 0;
    uint32_t mBackgroundColor = 0x000000;
    bool mRelayoutPending = false;

private:
    void FocusNextChild();
    void BringIntoView(CGUIElement* child);
    CGUIElement* EditingChild();
};
