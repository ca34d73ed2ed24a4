// The popup menu's removal of an item and the tabbed panel's tabs, which code shows and hides by
// their ids, as the layout description declares them.
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"

#include "gui/LayoutManager.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/GUITabbedPanel.h"

#include <gtest/gtest.h>

#include <memory>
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

class TabbedPanelTest : public ControlFixture {
protected:
    void TearDown() override {
        mManager.reset();
        ControlFixture::TearDown();
    }
    CGUIElement* Find(std::u16string_view name) { return mManager->FindElement(name); }
    bool Shown(std::u16string_view name) { return Find(name)->IsVisible() && Find(name)->TakesUpSpace(); }

    ColorManagerState mColours;
    std::unique_ptr<CGUILayoutManager> mManager = std::make_unique<CGUILayoutManager>(CBigRect(0, 400, 0, 600), R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUITabbedPanel id="Tabs">
            <TAB id="kHardwareTab">
              <CGUIButton id="Hardware Button"/>
              <CGUIButton id="Hardware Label"/>
            </TAB>
            <TAB id="kMixerTab"><CGUIButton id="Mixer Button"/></TAB>
            <CGUIButton id="Page"/>
          </CGUITabbedPanel>
        </CGUIVerticalFlowContainer>)");
};

TEST_F(TabbedPanelTest, ATabShowsAndHidesWhatItsDescriptionHolds) {
    auto* tabs = dynamic_cast<CGUITabbedPanel*>(Find(u"Tabs"));
    ASSERT_NE(tabs, nullptr);
    // Everything the tabs hold is the panel's own child.
    for (std::u16string_view name : {u"Hardware Button", u"Hardware Label", u"Mixer Button", u"Page"}) {
        EXPECT_EQ(Find(name)->GetParent(), tabs);
        EXPECT_TRUE(Shown(name));
    }

    tabs->HideTab(kHardwareTab);
    EXPECT_FALSE(Shown(u"Hardware Button"));
    EXPECT_FALSE(Shown(u"Hardware Label"));
    EXPECT_TRUE(Shown(u"Mixer Button"));
    EXPECT_TRUE(Shown(u"Page"));
    // An id without a tab, and the panel's content outside the tabs, are left alone.
    tabs->HideTab(kPlaybackTab);
    EXPECT_TRUE(Shown(u"Page"));

    tabs->ShowTab(kHardwareTab);
    tabs->HideTab(kMixerTab);
    EXPECT_TRUE(Shown(u"Hardware Button"));
    EXPECT_TRUE(Shown(u"Hardware Label"));
    EXPECT_FALSE(Shown(u"Mixer Button"));

    // A child that leaves the panel leaves its tab: it is not touched, nor reached once deleted.
    CGUIElement* label = Find(u"Hardware Label");
    tabs->RemoveChild(label);
    tabs->HideTab(kHardwareTab);
    EXPECT_TRUE(Shown(u"Hardware Label"));
    CGUIElement* button = Find(u"Hardware Button");
    for (CGUIElement* element : {label, button}) {
        mManager->UnregisterElement(element);
        delete element;
    }
    tabs->ShowTab(kHardwareTab);
}

}  // namespace
