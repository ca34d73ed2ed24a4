/*
 * Wraps the member list box in a scrolling panel: the constructor makes it the panel's content,
 * key input goes straight to it, and a resize lays out the panel before the list's minimum size
 * follows the area left over. Attaching, detaching and visibility run twice, once for the children
 * and once for the panel as an element.
 */
#include "gui/panels/GUIListBoxScrollable.h"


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
    // The rows fill what the frame and the bars leave, and no more: a list that fits does not scroll.
    const CBigRect view = GetContentRect();
    // A content rectangle from 4 to 204 gives a minimum width of 200. Both minimums are set before
    // UpdateContentSize runs, so it never works with one old and one new side.
    mListBox.mMinimumWidth = view.right - view.left;
    mListBox.mMinimumHeight = view.bottom - view.top;
    mListBox.UpdateContentSize();
}

// Calls these two base versions by name and passes over CGUIPanel's own.
void CGUIListBoxScrollable::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                               const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
}
