#include "gui/panels/GUIListBoxScrollable.h"

#include "gui/GUIScrollBar.h"

CGUIListBoxScrollable::CGUIListBoxScrollable() {
    CTask::SetName(u"CGUIListBoxScrollable");
    AddVerticalScrollBar();
    SetContent(&mListBox);
    mListBox.SetVisible(true);
}

CGUIListBoxScrollable::~CGUIListBoxScrollable() {
    // The list box is a member: it leaves the panel before it goes.
    SetContent(nullptr);
}

bool CGUIListBoxScrollable::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    return mListBox.OnKeyDown(key, modifiers, text);
}

bool CGUIListBoxScrollable::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    return mListBox.OnChar(character, modifiers, text);
}

void CGUIListBoxScrollable::DetachFromContainer(CGUILayoutContainer* container) {
    CGUIPanel::DetachFromContainer(container);
    CGUIElement::DetachFromContainer(container);
}

void CGUIListBoxScrollable::AttachToContainer(CGUILayoutContainer* container) {
    CGUIPanel::AttachToContainer(container);
    CGUIElement::AttachToContainer(container);
}

void CGUIListBoxScrollable::SetVisible(bool visible) {
    CGUIPanel::SetVisible(visible);
    CGUIElement::SetVisible(visible);
}

void CGUIListBoxScrollable::SetSize(int32_t width, int32_t height) {
    CGUIPanel::SetSize(width, height);
    CGUIScrollBar* vertical = GetVerticalBar();
    CGUIScrollBar* horizontal = GetHorizontalBar();
    const CBigRect v = vertical ? vertical->GetRect() : CBigRect();
    const CBigRect h = horizontal ? horizontal->GetRect() : CBigRect();
    mListBox.mMinimumWidth = width - (vertical && vertical->IsVisible() ? v.right - v.left : 0);
    mListBox.mMinimumHeight = height - (horizontal && horizontal->IsVisible() ? h.bottom - h.top : 0);
    mListBox.UpdateContentSize();
}

void CGUIListBoxScrollable::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                               const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
}
