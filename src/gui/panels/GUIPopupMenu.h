// CGUIPopupMenu: the drop-down menu of checkable text items used across the main window (routing
// menus, the colour profile menu, the record source menu, library choices). So far its items and
// their checked states, as code and the setup screen fill and read them, with the single-choice rule,
// the side its list widens toward and the group name code gives it; the list window, its drawing and
// its mouse and MIDI handling come with the menu's own work. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CGUIPopupMenu : public CGUIElement {
public:
    CGUIPopupMenu(int32_t count, const std::u16string_view* names, const std::u16string_view* values);

    // One item checked at most (`one_only`), and a tick drawn beside checked items (`show_check`).
    void SetOneOnly(bool oneOnly) { mOneOnly = oneOnly; }
    bool IsOneOnly() const { return mOneOnly; }
    void SetShowCheck(bool show) { mShowCheck = show; }
    bool GetShowCheck() const { return mShowCheck; }

    // Appends an item; with one_only a checked new item first unchecks every other one.
    void AddItem(std::u16string_view text, bool checked);
    // Removes the first item with that text (none: nothing). With one_only a removed checked item
    // hands the check to the item before it, or to the new first item when it was the first.
    void RemoveItem(std::u16string_view text);
    void RemoveAllItems();
    int32_t GetItemCount() const { return static_cast<int32_t>(mItems.size()); }
    // False when there is no item at the index.
    bool GetItem(int32_t index, std::u16string& text, bool& checked) const;
    bool IsItemChecked(std::u16string_view text) const;
    // The first checked item's index; 0 when none is checked.
    int32_t GetCheckedIndex() const;
    // Checks the item at the index (with one_only the only one), marks the menu for redraw and
    // broadcasts kCloseMenu with the menu as both arguments.
    void SetCheckedIndex(int32_t index);
    // Sets every item with that text to checked; with one_only and checked, unchecks the others.
    void SetItemChecked(std::u16string_view text, bool checked);
    // With one_only the text of the item checked before the last change; empty otherwise.
    std::u16string GetPreviousCheckedText() const { return mOneOnly ? mPreviousChecked : std::u16string(); }
    // The list widens toward the right (the default) or the left when an item is wider than it.
    void SetGrowsRight(bool growsRight) { mGrowsRight = growsRight; }
    bool GrowsRight() const { return mGrowsRight; }
    // A name that groups menus of one kind (the input routing menus carry their own).
    void SetGroupName(std::u16string_view name) { mGroupName = name; }
    const std::u16string& GetGroupName() const { return mGroupName; }

private:
    struct Item {
        std::u16string text;
        bool checked = false;
    };
    void UncheckOthers(size_t keep);

    std::vector<Item> mItems;
    std::u16string mPreviousChecked;
    bool mOneOnly = false;
    bool mShowCheck = false;
    bool mGrowsRight = true;
    std::u16string mGroupName;
};
