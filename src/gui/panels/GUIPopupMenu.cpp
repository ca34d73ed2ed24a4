#include "gui/panels/GUIPopupMenu.h"

#include "MessageIds.h"
#include "core/MessageBus.h"

#include <algorithm>

CGUIPopupMenu::CGUIPopupMenu(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"one_only") mOneOnly = values[i] == u"true";
        else if (names[i] == u"show_check") mShowCheck = values[i] == u"true";
    }
}

void CGUIPopupMenu::UncheckOthers(size_t keep) {
    for (size_t i = 0; i < mItems.size(); ++i) {
        if (i == keep || !mItems[i].checked) continue;
        mItems[i].checked = false;
        mPreviousChecked = mItems[i].text;
    }
}

void CGUIPopupMenu::AddItem(std::u16string_view text, bool checked) {
    if (checked && mOneOnly) UncheckOthers(mItems.size());
    mItems.push_back({std::u16string(text), checked});
    if (checked) mPreviousChecked = std::u16string(text);
}

void CGUIPopupMenu::RemoveItem(std::u16string_view text) {
    const auto found = std::find_if(mItems.begin(), mItems.end(), [&](const Item& item) { return item.text == text; });
    if (found == mItems.end()) return;
    const size_t index = static_cast<size_t>(found - mItems.begin());
    const bool wasChecked = found->checked;
    mItems.erase(found);
    if (mOneOnly && wasChecked && !mItems.empty()) mItems[index > 0 ? index - 1 : 0].checked = true;
    SetNeedsRedraw(true);
}

void CGUIPopupMenu::RemoveAllItems() { mItems.clear(); }

bool CGUIPopupMenu::GetItem(int32_t index, std::u16string& text, bool& checked) const {
    if (index < 0 || index >= GetItemCount()) return false;
    text = mItems[static_cast<size_t>(index)].text;
    checked = mItems[static_cast<size_t>(index)].checked;
    return true;
}

bool CGUIPopupMenu::IsItemChecked(std::u16string_view text) const {
    for (const Item& item : mItems)
        if (item.text == text) return item.checked;
    return false;
}

int32_t CGUIPopupMenu::GetCheckedIndex() const {
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i].checked) return static_cast<int32_t>(i);
    return 0;
}

void CGUIPopupMenu::SetCheckedIndex(int32_t index) {
    if (index < 0 || index >= GetItemCount()) return;
    if (mOneOnly) UncheckOthers(static_cast<size_t>(index));
    mItems[static_cast<size_t>(index)].checked = true;
    SetNeedsRedraw(true);
    BroadcastMessage(kCloseMenu, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
}

void CGUIPopupMenu::SetItemChecked(std::u16string_view text, bool checked) {
    for (size_t i = 0; i < mItems.size(); ++i) {
        if (mItems[i].text != text) continue;
        if (checked && mOneOnly) UncheckOthers(i);
        mItems[i].checked = checked;
    }
    SetNeedsRedraw(true);
}
