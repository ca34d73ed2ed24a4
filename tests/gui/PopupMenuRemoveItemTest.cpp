// The popup menu's removal of an item: the first item of the text goes, and a single-choice menu
// keeps a choice.

#include "gui/panels/GUIPopupMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The items as text, a checked one marked with "*".
std::vector<std::u16string> Items(const CGUIPopupMenu& menu) {
    std::vector<std::u16string> items;
    std::u16string text;
    bool checked = false;
    for (int32_t i = 0; menu.GetItem(i, text, checked); ++i) items.push_back(checked ? text + u"*" : text);
    return items;
}

TEST(PopupMenuRemoveItem, RemovesTheFirstItemOfTheTextAndASingleChoiceKeepsAChoice) {
    using List = std::vector<std::u16string>;
    struct Case {
        List items;
        bool oneOnly;
        int32_t checked;  // the index checked before, -1 none
        const char16_t* removed;
        List after;
    } cases[] = {
        // The check passes to the item before the removed one, or to the new first item.
        {{u"A", u"B", u"C", u"D"}, true, 2, u"C", {u"A", u"B*", u"D"}},
        {{u"A", u"B", u"C", u"D"}, true, 0, u"A", {u"B*", u"C", u"D"}},
        {{u"A", u"B", u"C", u"D"}, true, 1, u"C", {u"A", u"B*", u"D"}},
        {{u"A", u"B", u"C", u"D"}, true, -1, u"B", {u"A", u"C", u"D"}},
        {{u"A"}, true, 0, u"A", {}},
        // Without the single-choice rule nothing else becomes checked.
        {{u"A", u"B", u"C", u"D"}, false, 2, u"C", {u"A", u"B", u"D"}},
        // Only the first of two equal texts goes; an unknown text changes nothing.
        {{u"A", u"C", u"B", u"C"}, true, 3, u"C", {u"A", u"B", u"C*"}},
        {{u"A", u"B", u"C"}, true, 1, u"X", {u"A", u"B*", u"C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "checked " << c.checked << ", one only " << c.oneOnly);
        CGUIPopupMenu menu(0, nullptr, nullptr);
        menu.SetOneOnly(c.oneOnly);
        for (size_t i = 0; i < c.items.size(); ++i) menu.AddItem(c.items[i], static_cast<int32_t>(i) == c.checked);
        menu.RemoveItem(c.removed);
        EXPECT_EQ(Items(menu), c.after);
    }
}

}  // namespace
