// The popup menu in a window of its own: opened by a click, its list modal on the popup layer,
// a row chosen by a click or by a press dragged onto it, the UserIO messages and events a choice
// sends, MIDI choices committed after 500 ms, output values, the list kept inside the window and
// scrolled near its edges, and what the open list and the closed menu draw.
#include "PopupRig.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "gui/ColorManager.h"
#include "gui/panels/GUIPopupMenu.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// Every UserIO message of the given ids, in the order sent: id, value and whether it is absolute.
class SendLog : public CUserIOMessageReceiver {
public:
    explicit SendLog(std::initializer_list<int32_t> ids) : mIds(ids) {
        for (int32_t id : mIds) SubscribeUserIOInput(id, this, 0, kDefaultDecks);
    }
    ~SendLog() override {
        for (int32_t id : mIds) UnsubscribeUserIOInput(id, this, 0, kDefaultDecks);
    }
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        sent.emplace_back(id, message->GetInt(), message->set_absolute != 0);
        return true;
    }
    std::vector<int32_t> mIds;
    std::vector<std::tuple<int32_t, int32_t, bool>> sent;
};

using Sent = std::vector<std::tuple<int32_t, int32_t, bool>>;

TEST(PopupMenuAttributes, PaddingAndSizeAreTakenOnlyWithinTheirLimits) {
    struct Case {
        std::vector<std::u16string_view> names, values;
        int32_t padding, width, height;
    } cases[] = {
        {{u"selected_padding"}, {u"19"}, 19, 0, 0},
        {{u"selected_padding"}, {u"20"}, 2, 0, 0},
        {{u"selected_padding"}, {u"-1"}, 2, 0, 0},
        {{u"width"}, {u"50"}, 2, 0, 0},
        {{u"width", u"height"}, {u"50", u"0"}, 2, 0, 0},
        {{u"width", u"height"}, {u"50", u"30"}, 2, 50, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        CGUIPopupMenu menu(static_cast<int32_t>(c.names.size()), c.names.data(), c.values.data());
        EXPECT_EQ(menu.GetSelectedPadding(), c.padding);
        EXPECT_EQ(menu.mRect.right - menu.mRect.left, c.width);
        EXPECT_EQ(menu.mRect.bottom - menu.mRect.top, c.height);
    }
}

class PopupMenuTest : public PopupRig {
protected:
    PopupMenuTest()
        : PopupRig(R"(
            <CGUIHorizontalFlowContainer hpad="100" vpad="100" resizable_h="false" resizable_v="false">
              <CGUIPopupMenu id="Routing" min_width="80" min_height="22" one_only="true" event="kClickedOnInfoDisplay"
                             userio_event="kTwitchDisplayMode">
                <ITEM name="Mix" userio_event="kTwitchMode1" value="0"/>
                <ITEM name="X-F A" default="true" userio_event="kTwitchMode2" value="1"/>
                <ITEM name="X-F B" userio_event="kTwitchMode3" value="7"/>
              </CGUIPopupMenu>
              <CGUIPopupMenu id="Fields" min_width="80" min_height="22" event="kArtDrop" render="true">
                <ITEM name="artist" default="true"/>
                <ITEM name="album"/>
              </CGUIPopupMenu>
              <CGUIPopupMenu id="Narrow" min_width="16" min_height="22" render="true">
                <ITEM name="a long field name" default="true"/>
              </CGUIPopupMenu>
            </CGUIHorizontalFlowContainer>)") {}

    CGUIPopupMenu* Menu(std::u16string_view name) { return Find<CGUIPopupMenu>(name); }
    static int32_t MidX(const CBigRect& r) { return (r.left + r.right) / 2; }
    // The middle of a row of the list as it is shown.
    static int32_t RowY(CGUIPopupMenu* menu, int32_t row) { return menu->GetListRect().top + 16 * row + 8; }
    void ClickMenu(CGUIPopupMenu* menu) { Click(MidX(menu->mRect), (menu->mRect.top + menu->mRect.bottom) / 2); }
    void ClickRow(CGUIPopupMenu* menu, int32_t row) { Click(MidX(menu->GetListRect()), RowY(menu, row)); }
};

TEST_F(PopupMenuTest, ASingleChoiceWithAMenuWideEventSendsZeroOneAndTheValueAndNoCloseMenu) {
    CGUIPopupMenu* menu = Menu(u"Routing");
    ASSERT_EQ(menu->GetItemCount(), 3);
    // The item checked by the layout sent its value at once.
    auto loaded = GetUserIOLastValue(kTwitchDisplayMode, 0, kDefaultDecks, 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetInt(), 1);

    struct Case {
        int32_t row;
        Sent sent;
        std::u16string previous;
    } cases[] = {
        {2, {{kTwitchMode2, 0, true}, {kTwitchMode3, 1, true}, {kTwitchDisplayMode, 7, true}}, u"X-F A"},
        // The row already checked: it is unchecked and checked again.
        {2, {{kTwitchMode3, 0, true}, {kTwitchMode3, 1, true}, {kTwitchDisplayMode, 7, true}}, u"X-F B"},
        {0, {{kTwitchMode3, 0, true}, {kTwitchMode1, 1, true}, {kTwitchDisplayMode, 0, true}}, u"X-F B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row);
        SendLog log({kTwitchMode1, kTwitchMode2, kTwitchMode3, kTwitchDisplayMode});
        BusSpy spy({kCloseMenu, kClickedOnInfoDisplay});
        ClickMenu(menu);
        ASSERT_TRUE(menu->IsOpen());
        EXPECT_EQ(gScratch->mModalElement, &menu->GetPopupWindow());
        EXPECT_TRUE(spy.Ids().empty()) << "opening announces nothing";

        ClickRow(menu, c.row);
        EXPECT_FALSE(menu->IsOpen());
        EXPECT_EQ(gScratch->mModalElement, nullptr);
        EXPECT_EQ(log.sent, c.sent);
        EXPECT_TRUE(spy.Ids().empty()) << "neither kCloseMenu nor the menu's event";
        EXPECT_EQ(menu->GetCheckedIndex(), c.row);
        EXPECT_EQ(menu->GetPreviousCheckedText(), c.previous);
    }
}

TEST_F(PopupMenuTest, AMenuOfCheckBoxesTogglesTheRowAndBroadcastsCloseMenuThenItsEvent) {
    CGUIPopupMenu* menu = Menu(u"Fields");
    BusSpy spy({kCloseMenu, kArtDrop});

    // A click on the checked row unchecks it.
    ClickMenu(menu);
    ClickRow(menu, 0);
    EXPECT_FALSE(menu->IsItemChecked(u"artist"));
    ASSERT_EQ(spy.Ids(), (std::vector<int32_t>{kCloseMenu, kArtDrop}));
    EXPECT_EQ(spy.Entries()[0].p, reinterpret_cast<intptr_t>(menu));
    EXPECT_EQ(spy.Entries()[1].p, kModifierButtonDown);
    EXPECT_EQ(spy.Entries()[1].q, reinterpret_cast<intptr_t>(menu));

    // A press on the menu dragged onto a row and released there chooses it.
    const CBigRect list = menu->GetPlacedListRect();
    HandleMouseDown(MidX(menu->mRect), menu->mRect.top + 5, 0);
    ASSERT_TRUE(menu->IsOpen());
    HandleMouseDrag(MidX(list), list.top + 20);
    HandleMouseUp(MidX(list), list.top + 20);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_TRUE(menu->IsItemChecked(u"album"));
    EXPECT_EQ(spy.Count(kArtDrop), 2);

    // A right-button press leaves the list open; a press outside it, or a key, closes it unchanged.
    ClickMenu(menu);
    HandleMouseDown(MidX(list), list.top + 5, kModifierRightButton);
    HandleMouseUp(MidX(list), list.top + 5);
    EXPECT_TRUE(menu->IsOpen());
    Click(5, 5);
    EXPECT_FALSE(menu->IsOpen());
    ClickMenu(menu);
    EXPECT_TRUE(gScratch->mModalElement->OnKeyDown(1, 0, nullptr)) << "Escape is taken";
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(gScratch->mModalElement, nullptr);
    EXPECT_FALSE(menu->IsItemChecked(u"artist"));
    EXPECT_TRUE(menu->IsItemChecked(u"album"));
    EXPECT_EQ(spy.Count(kArtDrop), 2);
    EXPECT_EQ(spy.Count(kCloseMenu), 2);
}

TEST_F(PopupMenuTest, AMidiChoiceCommitsOnce501MillisecondsAfterTheLastValue) {
    CGUIPopupMenu* menu = Menu(u"Routing");
    BusSpy spy({kClickedOnInfoDisplay});
    menu->OnMidiValue(1.0f, 0, nullptr);
    EXPECT_TRUE(menu->IsItemPending(2));
    EXPECT_EQ(menu->GetUrgency(gNow), 1.0f);
    gNow += 300;
    menu->OnMidiValue(0.2f, 0, nullptr);  // (3 - 1) x 0.2 + 0.5 = 0.9: the first row
    EXPECT_TRUE(menu->IsItemPending(0));
    EXPECT_FALSE(menu->IsItemPending(2));

    const uint32_t last = gNow;
    for (uint32_t at : {last + 100, last + 500}) {
        gNow = at;
        menu->Run();
        DispatchPostedMessages();
        EXPECT_EQ(menu->GetCheckedIndex(), 1) << "not yet at " << at - last << " ms";
    }
    gNow = last + 501;
    menu->Run();
    EXPECT_EQ(menu->GetCheckedIndex(), 0);
    EXPECT_FALSE(menu->IsItemPending(0));
    EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 0) << "posted for the next tick";
    DispatchPostedMessages();
    gNow += 1000;
    menu->Run();
    DispatchPostedMessages();
    ASSERT_EQ(spy.Count(kClickedOnInfoDisplay), 1);
    EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(menu));
    EXPECT_LT(menu->GetUrgency(gNow), 1.0f);

    // Steps move the mark one item per message whatever their count, and stop at the ends; a
    // choice of the item already checked commits without an event.
    struct Step {
        int32_t direction;
        int32_t pendingAfter;
    } steps[] = {{0, 1}, {0, 2}, {0, 2}, {1, 1}, {1, 0}, {1, 0}};
    for (const Step& s : steps) {
        menu->OnMidiRelative(s.direction, 4, 0, 0);
        EXPECT_TRUE(menu->IsItemPending(s.pendingAfter)) << "step " << (&s - steps);
    }
    gNow += 501;
    menu->Run();
    DispatchPostedMessages();
    EXPECT_EQ(menu->GetCheckedIndex(), 0);
    EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 1);

    // A menu of check boxes does not take MIDI.
    Menu(u"Fields")->OnMidiValue(1.0f, 0, nullptr);
    EXPECT_FALSE(Menu(u"Fields")->IsItemPending(1));
}

TEST_F(PopupMenuTest, OutputValuesCheckTheItemTheyName) {
    CGUIPopupMenu* menu = Menu(u"Routing");
    menu->mOutputId = kTwitchDisplayMode;
    struct Case {
        int32_t id, value;
        int32_t checkedBefore, checkedAfter;
    } cases[] = {
        {kTwitchDisplayMode, 7, 0, 2},  // the menu's own output: the item of that value
        {kTwitchDisplayMode, 5, 1, 1},  // no item has it
        {kTwitchMode2, 1, 0, 1},        // an item's own output turned on
        {kTwitchMode2, 0, 1, 0},        // turned off while checked: the first item
        {kTwitchMode3, 0, 1, 1},        // turned off while unchecked: nothing
        {kTwitchDisplayMode + 1, 0, 2, 0},  // an output no item has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "output " << c.id << " = " << c.value);
        menu->SetCheckedIndex(c.checkedBefore);
        UserIO_IntMessageData message;
        message.userio_event = c.id;
        message.value = c.value;
        menu->OnOutputValue(&message);
        EXPECT_EQ(menu->GetCheckedIndex(), c.checkedAfter);
    }
    menu->mOutputId = -1;
}

TEST_F(PopupMenuTest, ALongListIsKeptInsideTheWindowAndScrollsNearItsEdges) {
    CGUIPopupMenu* menu = Menu(u"Fields");
    for (int32_t i = 0; i < 60; ++i) menu->AddItem(u"item " + std::u16string(1, char16_t(u'A' + i % 26)), false);
    ClickMenu(menu);
    ASSERT_TRUE(menu->IsOpen());
    EXPECT_EQ(menu->GetListRect().bottom, 700) << "pulled up to the back buffer's bottom";
    EXPECT_EQ(menu->GetListRect().top, 700 - 62 * 16);

    window.cursorX = MidX(menu->GetListRect());
    struct Step {
        int32_t y;
        uint32_t after;  // ms since the last step
        int32_t scroll;
    } steps[] = {
        {5, 3, 4}, {5, 2, 4}, {5, 3, 8}, {19, 3, 12}, {20, 3, 12},  // within 20 pixels of the top
        {661, 3, 8}, {661, 3, 4}, {661, 3, 0}, {661, 3, 0},            // more than 40 above the bottom
        {600, 3, 0},
    };
    for (const Step& s : steps) {
        window.cursorY = s.y;
        gNow += s.after;
        menu->Tick();
        EXPECT_EQ(menu->GetScrollOffset(), s.scroll) << "step " << (&s - steps);
        EXPECT_EQ(menu->GetHighlightedRow(), (s.y - menu->GetListRect().top) / 16);
    }
    window.cursorY = 699;
    gNow += 3;
    menu->Tick();
    EXPECT_EQ(menu->GetHighlightedRow(), 61);
    Click(5, 5);
    EXPECT_EQ(menu->GetScrollOffset(), 0);
    menu->Tick();
    EXPECT_EQ(menu->GetHighlightedRow(), -1);
}

TEST_F(PopupMenuTest, TheOpenListDrawsItsRowsTicksAndHighlightAboveTheWindow) {
    CGUIPopupMenu* menu = Menu(u"Fields");
    menu->AddItem(u"genre", true);
    const uint32_t background = 0x808080, border = 0x999999, arrowBackground = 0x111111;
    ThemeColorOverride colours[] = {{kRGBDropdownMenuBG, background, 0}, {kRGBDropdownMenuBorder, border, 0},
                                    {kRGBDropdownMenuText, 0x000000, 0}, {kRGBBackground, arrowBackground, 0}};
    FillRectWithColour(CBigRect(0, 700, 0, 1024), 0x000040);

    // Closed and rendered: the menu's own background, and its arrow's at the right edge.
    menu->SetNeedsRedraw(true);
    menu->Run();
    const int32_t middle = (menu->mRect.top + menu->mRect.bottom) / 2;
    EXPECT_EQ(Shown(menu->mRect.left + 1, menu->mRect.top + 1), background);
    EXPECT_EQ(Shown(menu->mRect.right - 1, middle), arrowBackground);
    EXPECT_EQ(Shown(menu->mRect.right - 17, middle), background);

    ClickMenu(menu);
    const CBigRect list = menu->GetListRect();
    EXPECT_EQ(list.top, menu->mRect.bottom);
    EXPECT_EQ(Shown(list.left, list.top + 20), border);
    EXPECT_EQ(Shown(list.right - 1, list.top + 20), border);
    EXPECT_EQ(Shown(list.left + 2, list.top + 20), background);
    // The tick marks the checked rows only (0 and 2), between 4 and 16 pixels from the left.
    auto ticked = [&](int32_t row) {
        int32_t marked = 0;
        for (int32_t y = list.top + 16 * row + 2; y < list.top + 16 * row + 14; ++y)
            for (int32_t x = list.left + 4; x < list.left + 16; ++x) marked += Shown(x, y) != background;
        return marked;
    };
    EXPECT_GT(ticked(0), 0);
    EXPECT_EQ(ticked(1), 0);
    EXPECT_GT(ticked(2), 0);

    // The row under the cursor is shown inverted, and only that row.
    window.cursorX = list.left + 10;
    window.cursorY = list.top + 16 + 8;
    menu->Tick();
    EXPECT_EQ(menu->GetHighlightedRow(), 1);
    EXPECT_EQ(Shown(list.left + 2, list.top + 16 + 3), 0xFFFFFFu - background);
    EXPECT_EQ(Shown(list.left + 2, list.top + 3), background);
    window.cursorY = list.top + 8;
    menu->Tick();
    EXPECT_EQ(Shown(list.left + 2, list.top + 16 + 3), background);
    EXPECT_EQ(Shown(list.left + 2, list.top + 3), 0xFFFFFFu - background);

    // Closed again, the window shows the back buffer where the list was.
    Click(5, 5);
    EXPECT_EQ(Shown(list.left + 2, list.top + 20), 0x000040u);
}

TEST_F(PopupMenuTest, ARenderedMenuDrawsItsTextOnlyInsideItselfAndLeftOfItsArrow) {
    const uint32_t background = 0x808080;
    ThemeColorOverride colours[] = {{kRGBDropdownMenuBG, background, 0}, {kRGBDropdownMenuText, 0xFFFFFF, 0}};
    const uint32_t outside = 0x000040;
    // The narrow menu is as wide as its arrow: its long text has no room at all. The wide one's
    // text stops where its arrow starts.
    for (std::u16string_view name : {u"Narrow", u"Fields"}) {
        CGUIPopupMenu* menu = Menu(name);
        FillRectWithColour(CBigRect(0, 700, 0, 1024), outside);
        menu->SetNeedsRedraw(true);
        menu->Run();
        int32_t spilled = 0, text = 0;
        for (int32_t y = menu->mRect.top; y < menu->mRect.bottom; ++y) {
            for (int32_t x = menu->mRect.right; x < menu->mRect.right + 6; ++x) spilled += Shown(x, y) != outside;
            for (int32_t x = menu->mRect.left; x < menu->mRect.right - 16; ++x) text += Shown(x, y) == 0xFFFFFF;
        }
        EXPECT_EQ(spilled, 0) << std::string(name.begin(), name.end());
        EXPECT_EQ(text > 0, name == u"Fields") << std::string(name.begin(), name.end());
    }
}

}  // namespace
