// The tabbed panel on the in-memory window: its pages chosen by a click on a tab button, by the
// tab's message, by keys and by hiding tabs; its size; and the option panel's title bar over its
// body, as the layout description fills them.
#include "PopupRig.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/GUIButton.h"
#include "gui/panels/GUIOptionPanel.h"
#include "gui/panels/GUITabbedPanel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kPage0 = 0xC02020;
constexpr uint32_t kPage1 = 0x20C020;
constexpr uint32_t kPage2 = 0x2020C0;

// Three tabs, each with a page of its own colour (page 1 taller than the others), the pages at the
// top as on the setup screen.
std::string TabsLayout() {
    return R"(
      <CGUITabbedPanel id="Tabs" resizable_h="false" resizable_v="false" vgap="8" valign="TOP">
        <TAB id="kPlaybackTab"><CGUIButton id="Tab 0" min_width="60" min_height="20"/></TAB>
        <TAB id="kHardwareTab"><CGUIButton id="Tab 1" min_width="60" min_height="20"/></TAB>
        <TAB id="kMixerTab"><CGUIButton id="Tab 2" min_width="60" min_height="20"/></TAB>
        <CGUIHorizontalFlowContainer id="Page 0" background="C02020" hpad="6" vpad="6" resizable_h="false" resizable_v="false" halign="LEFT" valign="TOP">
          <CGUIButton id="Inside 0" min_width="200" min_height="40"/>
        </CGUIHorizontalFlowContainer>
        <CGUIHorizontalFlowContainer id="Page 1" background="20C020" hpad="6" vpad="6" resizable_h="false" resizable_v="false" halign="LEFT" valign="TOP">
          <CGUIButton id="Inside 1" min_width="120" min_height="90"/>
        </CGUIHorizontalFlowContainer>
        <CGUIHorizontalFlowContainer id="Page 2" background="2020C0" hpad="6" vpad="6" resizable_h="false" resizable_v="false" halign="LEFT" valign="TOP">
          <CGUIButton id="Inside 2" min_width="80" min_height="30"/>
        </CGUIHorizontalFlowContainer>
      </CGUITabbedPanel>)";
}

class TabbedPanelTest : public PopupRig {
protected:
    TabbedPanelTest() : PopupRig(TabsLayout()) {}

    void SetUp() override {
        PopupRig::SetUp();
        tabs = dynamic_cast<CGUITabbedPanel*>(gLayoutManager->FindElement(u"Tabs"));
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->GetTabCount(), 3);
        ASSERT_EQ(tabs->GetTabPageCount(), 3);
        Redraw();
    }

    void Redraw() {
        DispatchPostedMessages();
        CGUIElement* root = gLayoutManager->GetRoot();
        BeginDrawToTarget();
        root->Draw();
        EndDrawToTarget();
        AddDirtyRect(root->GetRect());
    }
    CGUIElement* Find(std::u16string_view name) { return gLayoutManager->FindElement(name); }
    CGUIButton* Button(int32_t tab) { return tabs->GetTabButton(tab); }
    // The tab shown: its button alone is on, its page alone is a child, and the window shows the
    // page's colour inside its padding.
    void ExpectShown(int32_t tab) {
        const uint32_t colours[] = {kPage0, kPage1, kPage2};
        EXPECT_EQ(tabs->GetCurrentTab(), tab);
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Button(i)->IsOn(), i == tab) << "button " << i;
            EXPECT_EQ(tabs->HoldsChild(Find(u"Page " + std::u16string(1, char16_t(u'0' + i)))), i == tab) << "page " << i;
        }
        const CBigRect page = tabs->GetCurrentPage()->GetRect();
        EXPECT_EQ(Shown(page.left + 2, page.top + 2), colours[tab]);
    }
    void Press(uint32_t key, uint16_t modifiers = 0) { tabs->OnKeyDown(key, modifiers, u""); }

    CGUITabbedPanel* tabs = nullptr;
};

TEST_F(TabbedPanelTest, TheFirstPageShowsUnderTheTabBarAndThePanelFitsItsTallestAndWidestPage) {
    ExpectShown(0);
    // The tab bar on top, the page below it after the gap, both inside the padding of 4.
    const CBigRect panel = tabs->GetRect();
    const CBigRect bar = tabs->GetTabBar()->GetRect();
    const CBigRect page = tabs->GetCurrentPage()->GetRect();
    EXPECT_EQ(bar.top, panel.top + 4);
    EXPECT_EQ(bar.bottom - bar.top, 20);
    EXPECT_EQ(page.top, bar.bottom + 8);
    EXPECT_EQ(Find(u"Tab 0")->GetRect().top, bar.top);
    EXPECT_LT(Find(u"Tab 0")->GetRect().right, Find(u"Tab 1")->GetRect().left + 1);
    // Widest page 200 + 12, tallest 90 + 12: the size does not change with the page shown.
    EXPECT_EQ(tabs->GetLayoutWidth(), 212 + 8);
    EXPECT_EQ(tabs->GetLayoutHeight(), 20 + 8 + 8 + 102);
    tabs->SelectTab(1);
    EXPECT_EQ(tabs->GetLayoutWidth(), 212 + 8);
    EXPECT_EQ(tabs->GetLayoutHeight(), 20 + 8 + 8 + 102);
}

TEST_F(TabbedPanelTest, AClickOnATabButtonShowsItsPage) {
    for (int32_t tab : {2, 1, 0, 2}) {
        SCOPED_TRACE(tab);
        const CBigRect r = Button(tab)->GetRect();
        Click(r.left + 5, r.top + 5);
        ExpectShown(tab);
    }
    // A click on the page goes to what the page holds and leaves the tab as it is.
    const CBigRect inside = Find(u"Inside 2")->GetRect();
    Click(inside.left + 3, inside.top + 3);
    ExpectShown(2);
}

TEST_F(TabbedPanelTest, TheMessageOfATabSelectsIt) {
    EXPECT_TRUE(BroadcastMessage(kMixerTab));
    ExpectShown(2);
    EXPECT_TRUE(BroadcastMessage(kHardwareTab));
    ExpectShown(1);
    // Messages bound to no tab change nothing.
    BroadcastMessage(kDisplayTab);
    BroadcastMessage(kUnknown);
    ExpectShown(1);
}

TEST_F(TabbedPanelTest, HidingATabMovesTheSelectionAndItsButtonTakesNoRoom) {
    struct Case {
        int32_t selected;
        int32_t hidden;  // message
        int32_t after;
    } cases[] = {
        // Hiding tab 0 moves to tab 1; hiding any other tab to tab 0.
        {0, kPlaybackTab, 1},
        {2, kPlaybackTab, 1},
        {2, kMixerTab, 0},
        {1, kMixerTab, 0},
        {2, kHardwareTab, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << ", hidden " << c.hidden);
        tabs->SelectTab(c.selected);
        tabs->HideTab(c.hidden);
        Redraw();
        ExpectShown(c.after);
        for (int32_t message : {kPlaybackTab, kHardwareTab, kMixerTab}) tabs->ShowTab(message);
        Redraw();
    }

    // A hidden button takes no room: the next one moves into its place; shown again, it returns.
    const int32_t left1 = Button(1)->GetRect().left;
    tabs->HideTab(kPlaybackTab);
    Redraw();
    EXPECT_FALSE(Button(0)->IsVisible());
    EXPECT_FALSE(Button(0)->TakesUpSpace());
    EXPECT_LT(Button(1)->GetRect().left, left1);
    tabs->ShowTab(kPlaybackTab);
    Redraw();
    EXPECT_TRUE(Button(0)->IsVisible());
    EXPECT_EQ(Button(1)->GetRect().left, left1);
    // An id without a tab does nothing.
    tabs->HideTab(kDisplayTab);
    ExpectShown(1);
}

TEST_F(TabbedPanelTest, KeysStepOverHiddenTabsAndWrapAround) {
    constexpr uint32_t kTab = 15, kLeft = 75, kRight = 77;
    struct Case {
        int32_t from;
        uint32_t key;
        uint16_t modifiers;
        int32_t to;
    } cases[] = {
        {0, kRight, 0, 2},  // tab 1 is hidden
        {2, kRight, 0, 0},  // wraps
        {0, kTab, 0, 2},
        {0, kLeft, 0, 2},  // wraps backwards
        {2, kLeft, 0, 0},
        {2, kTab, kModifierShift, 0},
    };
    tabs->HideTab(kHardwareTab);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << ", key " << c.key);
        tabs->SelectTab(c.from);
        Press(c.key, c.modifiers);
        ExpectShown(c.to);
    }
    // Shift+Tab is left to the focus ring after it moved; the others are the panel's.
    EXPECT_FALSE(tabs->OnKeyDown(kTab, kModifierShift, u""));
    EXPECT_TRUE(tabs->OnKeyDown(kRight, 0, u""));
    EXPECT_FALSE(tabs->OnKeyDown(28, 0, u""));
}

TEST_F(TabbedPanelTest, RemoveAllLeavesOnlyTheEmptyTabBar) {
    tabs->SelectTab(1);
    CGUIElement* pages[] = {Find(u"Page 0"), Find(u"Page 1"), Find(u"Page 2")};
    CGUIButton* buttons[] = {Button(0), Button(1), Button(2)};
    tabs->RemoveAllChildren();
    EXPECT_EQ(tabs->GetTabCount(), 0);
    EXPECT_EQ(tabs->GetTabPageCount(), 0);
    EXPECT_EQ(tabs->GetCurrentPage(), nullptr);
    EXPECT_EQ(tabs->GetCurrentTab(), -1);
    EXPECT_EQ(tabs->GetChildren().Count(), 1);
    EXPECT_EQ(tabs->GetTabBar()->GetChildren().Count(), 0);
    EXPECT_FALSE(buttons[1]->IsOn());
    // What was unlinked is the test's to delete now.
    for (CGUIElement* element : pages) {
        gLayoutManager->UnregisterElement(element);
        delete element;
    }
    for (CGUIElement* element : buttons) {
        gLayoutManager->UnregisterElement(element);
        delete element;
    }
}

TEST(TabbedPanelBuilding, ATabThatHoldsNoButtonLeavesNoTab) {
    const std::u16string_view names[] = {u"id"};
    const std::u16string_view values[] = {u"kMixerTab"};
    CGUITabbedPanel panel(0, nullptr, nullptr);
    CGUIElement* other = new CGUIElement();
    panel.OnXmlChildElement(u"TAB", 1, names, values);
    EXPECT_FALSE(panel.AddChild(other));
    EXPECT_EQ(panel.GetTabCount(), 0);
    EXPECT_EQ(panel.GetTabPageCount(), 0);
    delete other;
    // The next button after a TAB is the tab; its message is the TAB's.
    auto* button = new CGUIButton();
    panel.OnXmlChildElement(u"TAB", 1, names, values);
    EXPECT_TRUE(panel.AddChild(button));
    EXPECT_EQ(panel.GetTabCount(), 1);
    EXPECT_EQ(panel.GetTabMessage(0), kMixerTab);
}

// The program's own window as the central controller leaves it at start.
class SetupTabsTest : public ScratchRig {
protected:
    SetupTabsTest() : ScratchRig(BuiltInLayout{}) {}
};

TEST_F(SetupTabsTest, TheSetupPanelStartsOnTheLibraryTabWithMidiShownAndVinylControlHidden) {
    auto* tabs = dynamic_cast<CGUITabbedPanel*>(gLayoutManager->FindElement(u"Tabbed Setup"));
    ASSERT_NE(tabs, nullptr);
    // A page for each tab.
    EXPECT_EQ(tabs->GetTabCount(), 8);
    EXPECT_EQ(tabs->GetTabPageCount(), 8);
    EXPECT_EQ(tabs->GetTabMessage(2), kLibraryTab);
    EXPECT_EQ(tabs->GetCurrentTab(), 2);
    EXPECT_TRUE(tabs->GetTabButton(2)->IsOn());
    EXPECT_TRUE(gLayoutManager->FindElement(u"Midi Setup Button")->TakesUpSpace());
    EXPECT_FALSE(gLayoutManager->FindElement(u"Vinyl Setup Button")->TakesUpSpace());
    EXPECT_FALSE(gLayoutManager->FindElement(u"Vinyl Setup Button")->IsVisible());

    EXPECT_TRUE(BroadcastMessage(kMidiTab));
    EXPECT_EQ(tabs->GetTabMessage(tabs->GetCurrentTab()), kMidiTab);
    EXPECT_FALSE(tabs->GetTabButton(2)->IsOn());
}

class OptionPanelTest : public PopupRig {
protected:
    OptionPanelTest()
        : PopupRig(R"(
          <CGUIHorizontalFlowContainer resizable_h="false" resizable_v="false" hgap="20" hpad="20" vpad="20" halign="LEFT" valign="TOP">
            <CGUIOptionPanel id="Titled" title="3070C0" background="202020" resizable_h="false" resizable_v="false">
              <TITLE hpad="4" vpad="3" halign="LEFT">
                <CGUIButton id="Title" min_width="100" min_height="16"/>
              </TITLE>
              <BODY>
                <CGUIButton id="First" min_width="150" min_height="20"/>
                <CGUIButton id="Second" min_width="90" min_height="20"/>
              </BODY>
            </CGUIOptionPanel>
            <CGUIOptionPanel id="Untitled" background="202020" resizable_h="false" resizable_v="false">
              <TITLE><CGUIButton id="Plain Title" min_width="100" min_height="16"/></TITLE>
              <BODY><CGUIButton id="Plain Body" min_width="100" min_height="20"/></BODY>
            </CGUIOptionPanel>
          </CGUIHorizontalFlowContainer>)") {}

    void SetUp() override {
        PopupRig::SetUp();
        CGUIElement* root = gLayoutManager->GetRoot();
        BeginDrawToTarget();
        root->Draw();
        EndDrawToTarget();
        AddDirtyRect(root->GetRect());
    }
    CGUIOptionPanel* Panel(std::u16string_view name) {
        return dynamic_cast<CGUIOptionPanel*>(gLayoutManager->FindElement(name));
    }
    CBigRect RectOf(std::u16string_view name) { return gLayoutManager->FindElement(name)->GetRect(); }
};

TEST_F(OptionPanelTest, TheTitleBarSpansThePanelAboveTheBodyWithItsColourAndADividingLine) {
    CGUIOptionPanel* panel = Panel(u"Titled");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetTitleColor(), 0x3070C0u);
    EXPECT_EQ(panel->GetLastTitleElement(), gLayoutManager->FindElement(u"Title"));
    const CBigRect box = panel->GetRect();
    const CBigRect bar = panel->GetTitleBar()->GetRect();
    const CBigRect body = panel->GetBody()->GetRect();
    // Title: its element with the TITLE's padding; body: two rows with paddings and a gap of 8.
    EXPECT_EQ(bar.top, box.top);
    EXPECT_EQ(bar.left, box.left);
    EXPECT_EQ(bar.right, box.right);
    EXPECT_EQ(bar.bottom - bar.top, 16 + 2 * 3);
    EXPECT_EQ(RectOf(u"Title").left, box.left + 4);
    EXPECT_EQ(body.top, bar.bottom);
    EXPECT_EQ(body.bottom, box.bottom);
    EXPECT_EQ(box.right - box.left, 150 + 2 * 8);
    EXPECT_EQ(box.bottom - box.top, 22 + 20 + 8 + 20 + 2 * 8);
    EXPECT_EQ(RectOf(u"First").top, body.top + 8);
    EXPECT_EQ(RectOf(u"Second").top, RectOf(u"First").bottom + 8);

    // The window: the title colour beside the title element, black under the bar, the background
    // in the body.
    EXPECT_EQ(Shown(box.right - 3, bar.top + 10), 0x3070C0u);
    EXPECT_EQ(Shown(box.right - 3, bar.bottom), 0x000000u);
    EXPECT_EQ(Shown(box.right - 3, body.bottom - 4), 0x202020u);
}

TEST_F(OptionPanelTest, WithoutATitleColourThereIsNoTitleFillNorLine) {
    CGUIOptionPanel* panel = Panel(u"Untitled");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetTitleColor(), 0u);
    const CBigRect box = panel->GetRect();
    const CBigRect bar = panel->GetTitleBar()->GetRect();
    EXPECT_EQ(Shown(box.right - 3, bar.top + 8), 0x202020u);
    EXPECT_EQ(Shown(box.right - 3, bar.bottom), 0x202020u);
    EXPECT_EQ(panel->GetBody()->GetRect().top, bar.bottom);
}

TEST_F(OptionPanelTest, RemoveAllEmptiesTheTitleBarAndTheBody) {
    CGUIOptionPanel* panel = Panel(u"Untitled");
    CGUIElement* held[] = {gLayoutManager->FindElement(u"Plain Title"), gLayoutManager->FindElement(u"Plain Body")};
    panel->RemoveAllChildren();
    EXPECT_EQ(panel->GetChildren().Count(), 2);
    EXPECT_EQ(panel->GetTitleBar()->GetChildren().Count(), 0);
    EXPECT_EQ(panel->GetBody()->GetChildren().Count(), 0);
    for (CGUIElement* element : held) {
        gLayoutManager->UnregisterElement(element);
        delete element;
    }
}

}  // namespace
