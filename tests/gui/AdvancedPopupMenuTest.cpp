// The advanced popup menu in a window of its own, fed by a tree node the way an effect slot feeds
// it: rows from the node's children, chosen by a click, the keys, an absolute MIDI control, relative
// steps and the owner's output value; what a choice announces and sends, the wait of a MIDI choice
// made while the list is closed, a node handed over on another thread, and the list kept inside the
// window.
#include "PopupRig.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "gui/panels/GUIAdvancedPopupMenu.h"
#include "gui/panels/GUIPopupWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The pointer values the menu sends as its choice.
class ChoiceLog : public CUserIOMessageReceiver {
public:
    ChoiceLog() { SubscribeUserIOInput(kEffectMenuSelect, this, 0, kDefaultDecks); }
    ~ChoiceLog() override { UnsubscribeUserIOInput(kEffectMenuSelect, this, 0, kDefaultDecks); }
    bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
        sent.push_back(reinterpret_cast<intptr_t>(message->GetPointer()));
        return true;
    }
    std::vector<intptr_t> sent;
};

class AdvancedPopupMenuTest : public PopupRig {
protected:
    AdvancedPopupMenuTest()
        : PopupRig(R"(
            <CGUIHorizontalFlowContainer hpad="100" vpad="100" resizable_h="false" resizable_v="false">
              <CGUIAdvancedPopupMenu id="Effects" min_width="96" min_height="22" event="kClickedOnInfoDisplay"
                                     deck_id="0" userio_property="1" userio_event="kEffectMenuSelect"
                                     userio_output="kEffectMenuSelect" populate_data_event="kArtDrop"
                                     userio_event_select_relative_data="kEffectMenuSelectRelative"/>
            </CGUIHorizontalFlowContainer>)") {}

    void SetUp() override {
        PopupRig::SetUp();
        menu = Find<CGUIAdvancedPopupMenu>(u"Effects");
        ASSERT_NE(menu, nullptr);
        for (int32_t i = 0; i < 8; ++i) tree.AddChild(i + 1, u"Effect " + std::u16string(1, char16_t(u'A' + i)));
    }

    // The node handed over as the layout names it: the populate message with the node first.
    void Publish() { BroadcastMessage(kArtDrop, reinterpret_cast<intptr_t>(&tree), 0); }
    intptr_t Chosen() {
        intptr_t id = 0;
        std::u16string text;
        return menu->GetSelected(id, text) ? id : 0;
    }
    void ClickMenu() { Click((menu->mRect.left + menu->mRect.right) / 2, (menu->mRect.top + menu->mRect.bottom) / 2); }
    void ClickRow(int32_t row) {
        const CBigRect list = menu->GetListRect();
        Click((list.left + list.right) / 2, list.top + 16 * row + 8);
    }

    CGUIAdvancedPopupMenu* menu = nullptr;
    CGUIAdvancedPopupMenuTreeAtom tree{0, u""};
};

TEST_F(AdvancedPopupMenuTest, RowsComeFromTheNodeAndAClickChoosesAnnouncesAndSendsAtOnce) {
    EXPECT_EQ(menu->GetRowCount(), 0);
    ClickMenu();
    EXPECT_TRUE(menu->IsOpen()) << "an empty menu still opens";
    EXPECT_EQ(gScratch->mModalElement, menu);
    ClickMenu();
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(gScratch->mModalElement, nullptr);

    Publish();
    ASSERT_EQ(menu->GetRowCount(), 8);
    EXPECT_EQ(menu->GetRow(3)->mText, u"Effect D");

    ChoiceLog log;
    BusSpy spy({kClickedOnInfoDisplay});
    ClickMenu();
    ASSERT_TRUE(menu->IsOpen());
    ClickRow(2);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(gScratch->mModalElement, nullptr);
    EXPECT_EQ(Chosen(), 3);
    ASSERT_EQ(spy.Count(kClickedOnInfoDisplay), 1);
    EXPECT_EQ(spy.Entries()[0].p, 3) << "the event carries the row's id";
    EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(menu));
    EXPECT_EQ(log.sent, (std::vector<intptr_t>{3}));
    EXPECT_TRUE(menu->GetRow(2)->mChecked);

    // The owner's output naming the chosen id changes nothing; another id chooses its row.
    auto* same = static_cast<UserIO_VoidPtrMessageData*>(
        InitUserIOVoidPtrMessage(nullptr, kEffectMenuSelect, 0, 0, reinterpret_cast<void*>(3), 1));
    menu->OnOutputValue(same);
    delete same;
    EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 1);
    auto* other = static_cast<UserIO_VoidPtrMessageData*>(
        InitUserIOVoidPtrMessage(nullptr, kEffectMenuSelect, 0, 0, reinterpret_cast<void*>(6), 1));
    menu->OnOutputValue(other);
    delete other;
    EXPECT_EQ(Chosen(), 6);

    // A new tree keeps the id the output chose last.
    tree.Clear();
    for (int32_t id : {9, 6, 4}) tree.AddChild(id, u"Other");
    Publish();
    EXPECT_EQ(menu->GetRowCount(), 3);
    EXPECT_EQ(Chosen(), 6);
    EXPECT_TRUE(menu->GetRow(1)->mChecked);
}

TEST_F(AdvancedPopupMenuTest, KeysMoveTheHighlightWithoutWrappingAndEnterChooses) {
    Publish();
    BusSpy spy({kClickedOnInfoDisplay});
    ClickMenu();
    const auto key = [&](uint32_t code) { gScratch->mModalElement->OnKeyDown(code, 0, nullptr); };
    key(CGUIAdvancedPopupMenu::kDownKey);
    EXPECT_EQ(menu->GetHighlightedIndex(), 0) << "the first row is highlighted first";
    key(CGUIAdvancedPopupMenu::kUpKey);
    EXPECT_EQ(menu->GetHighlightedIndex(), 0);
    for (int32_t i = 0; i < 10; ++i) key(CGUIAdvancedPopupMenu::kDownKey);
    EXPECT_EQ(menu->GetHighlightedIndex(), 7);
    key(CGUIAdvancedPopupMenu::kUpKey);
    key(CGUIAdvancedPopupMenu::kEnterKey);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(Chosen(), 7);
    EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 1);

    // Escape closes without a choice.
    ClickMenu();
    key(CGUIAdvancedPopupMenu::kDownKey);
    key(CGUIAdvancedPopupMenu::kEscapeKey);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(gScratch->mModalElement, nullptr);
    EXPECT_EQ(Chosen(), 7);
    EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 1);
}

TEST_F(AdvancedPopupMenuTest, AnAbsoluteControlSpansEveryRowAndStepsStopAtTheEnds) {
    Publish();
    // The menu is out of the layout here: a MIDI choice is made and posted at once.
    menu->DetachFromContainer(nullptr);
    struct Case {
        float value;
        intptr_t id;
    } cases[] = {{0.0f, 1}, {0.5f, 5}, {0.99f, 8}, {1.0f, 8}, {0.124f, 1}, {0.126f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        menu->OnMidiValue(c.value, 0, nullptr);
        EXPECT_EQ(Chosen(), c.id);
    }

    // From the first row one step on is the second; steps past either end choose nothing.
    menu->OnMidiValue(0.0f, 0, nullptr);
    menu->OnMidiRelative(0, 1, 0, 0);
    EXPECT_EQ(Chosen(), 2);
    menu->OnMidiRelative(0, 20, 0, 0);
    EXPECT_EQ(Chosen(), 2);
    menu->OnMidiRelative(1, 1, 0, 0);
    EXPECT_EQ(Chosen(), 1);
    // A relative UserIO message of the menu's property: 127 of 127 is one step back, 2 two on.
    const auto relative = [](int32_t value) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(kEffectMenuSelectRelative, kDefaultDecks, 0, value, 1);
        message->range = 127;
        SendUserIOMessage(kEffectMenuSelectRelative, message, false);
    };
    relative(2);
    EXPECT_EQ(Chosen(), 3);
    relative(127);
    EXPECT_EQ(Chosen(), 2);
}

TEST_F(AdvancedPopupMenuTest, AMidiChoiceOfAClosedListWaits500MillisecondsAndSendsNothing) {
    Publish();
    ChoiceLog log;
    BusSpy spy({kClickedOnInfoDisplay});
    menu->OnMidiValue(0.5f, 0, nullptr);
    EXPECT_TRUE(menu->IsChoicePending());
    EXPECT_EQ(Chosen(), 5);
    for (uint32_t step : {100u, 400u}) {
        gNow += step;
        menu->Run();
        EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 0) << "announced too early";
    }
    gNow += 1;
    menu->Run();
    EXPECT_FALSE(menu->IsChoicePending());
    ASSERT_EQ(spy.Count(kClickedOnInfoDisplay), 1);
    EXPECT_EQ(spy.LastP(kClickedOnInfoDisplay), 5);
    EXPECT_TRUE(log.sent.empty()) << "a MIDI choice sends no UserIO message";

    // Opening the list announces a choice still waiting at once.
    menu->OnMidiValue(0.0f, 0, nullptr);
    ClickMenu();
    EXPECT_EQ(spy.Count(kClickedOnInfoDisplay), 2);
    EXPECT_EQ(spy.LastP(kClickedOnInfoDisplay), 1);
    EXPECT_FALSE(menu->IsChoicePending());
}

TEST_F(AdvancedPopupMenuTest, ANodeHandedOverOnAnotherThreadBecomesRowsAtTheNextTick) {
    std::thread other([&] { Publish(); });
    other.join();
    EXPECT_EQ(menu->GetRowCount(), 0) << "no rows are made off the GUI thread";
    EXPECT_GT(menu->GetUrgency(gNow), 0.0f);
    menu->Run();
    ASSERT_EQ(menu->GetRowCount(), 8);
    EXPECT_EQ(menu->GetRow(7)->mText, u"Effect H");
    // The node may change after the hand-over: the rows are the children it had then.
    tree.Clear();
    EXPECT_EQ(menu->GetRowCount(), 8);
}

TEST_F(AdvancedPopupMenuTest, AListAtTheWindowsRightEdgeIsPulledBackIntoIt) {
    ThemeColorOverride colours[] = {{kRGBDropdownMenuBG, 0x808080, 0}, {kRGBDropdownMenuBorder, 0x999999, 0},
                                    {kRGBDropdownMenuText, 0x000000, 0}};
    tree.AddChild(99, u"An effect with a very long name indeed, longer than the menu");
    Publish();
    // The menu at the right edge, as a narrow window places it.
    menu->MoveTo(mRect.right - 40, 300);
    menu->Open();
    ASSERT_TRUE(menu->IsOpen());
    const CBigRect list = menu->GetListRect();
    EXPECT_LE(list.right, mRect.right);
    EXPECT_GE(list.left, 0);
    EXPECT_EQ(list.bottom - list.top, 9 * 16);
    // The list shows on the popup layer over the window, with the longest row whole.
    EXPECT_GT(list.right - list.left, 96);
    EXPECT_EQ(Shown(list.left + 2, list.top + 2), 0x808080u);
    EXPECT_EQ(Shown(list.right - 1, list.top + 2), 0x999999u);
    ClickRow(8);
    EXPECT_EQ(Chosen(), 99);
}

}  // namespace
