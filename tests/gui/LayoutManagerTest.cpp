// The layout manager over small layout descriptions that hold the elements it addresses by name:
// what its construction makes and fills, the side panels, the controller mode, the screens, the
// vinyl-control modes and the setup options it restores from the settings.
#include "../support/BusSpy.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"

#include "controllers/ControllerTable.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIRecordingManager.h"
#include "gui/deck/GUISamplePlayerManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/MessageBox.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A layout whose root holds a button for each name, then the extra elements.
std::string LayoutWithButtons(std::initializer_list<const char*> buttons, const std::string& extra = {}) {
    // The names go into the id attributes unescaped, so they must hold no quote or markup
    // character. The extra text lands after the buttons but still inside the root, as its last
    // children.
    std::string text = R"(<CGUIVerticalFlowContainer id="Base Panel">)";
    for (const char* name : buttons) text += std::string(R"(<CGUIButton id=")") + name + R"("/>)";
    return text + extra + "</CGUIVerticalFlowContainer>";
}

// The menu gives no count here: GetItem returns false past the last item, which ends the loop.
// Each round overwrites the text, so a copy is pushed, and the checked flag is read but not used.
std::vector<std::u16string> MenuItems(const CGUIPopupMenu& menu) {
    std::vector<std::u16string> items;
    std::u16string text;
    bool checked = false;
    for (int32_t i = 0; menu.GetItem(i, text, checked); ++i) items.push_back(text);
    return items;
}

// Holds at most one layout manager at a time. A test builds it with Make and then looks elements
// up by the ids of its own description, so a misspelt id shows as a null element and not as a
// compile error.
class LayoutManagerTest : public ControlFixture {
protected:
    void TearDown() override {
        // The manager goes before the base fixture is torn down, so that its destructor still runs
        // with everything the fixture set up in place.
        mManager.reset();
        ControlFixture::TearDown();
    }

    CGUILayoutManager& Make(const std::string& layout) {
        // Assigning alone would build the new manager while the old one is still alive. Both use
        // the one global gLayoutManager, which deleting a manager clears, so the old one has to be
        // gone first.
        mManager.reset();
        // The first pair of the rectangle is vertical and the second horizontal, as the pixel
        // checks of the drawing test show: 200 high and 300 wide.
        mManager = std::make_unique<CGUILayoutManager>(CBigRect(0, 200, 0, 300), layout);
        return *mManager;
    }
    // Gives null both when the name is unknown and when the element under it is not a button, so
    // the tests that use the result directly rely on the name being in their layout.
    CGUIButton* Button(std::u16string_view name) { return dynamic_cast<CGUIButton*>(mManager->FindElement(name)); }
    // A missing button is reported as a failure and then read as off. Without the report, an
    // EXPECT_FALSE on a misspelt name would pass without testing anything.
    bool On(std::u16string_view name) {
        CGUIButton* button = Button(name);
        EXPECT_NE(button, nullptr) << "no button " << std::string(name.begin(), name.end());
        return button && button->IsOn();
    }

    // Declared ahead of the manager, so it is also destroyed after it, even if the manager were
    // still there when the members go.
    ColorManagerState mColours;
    std::unique_ptr<CGUILayoutManager> mManager;
};

// --- Construction ----------------------------------------------------------------------------------

TEST_F(LayoutManagerTest, ConstructionFillsTheNamedMenusAndHandsTheLibraryItsSearch) {
    // The spy has to listen before Make, because the message it waits for is sent from within the
    // manager's constructor.
    BusSpy spy({kFinishedLoadingLayoutXML});
    CGUILayoutManager& manager = Make(R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUIPopupMenu id="Auto Gain Target"/>
          <CGUIPopupMenu id="Search Menu"/>
          <CGUIEditBox id="Search Edit Box"/>
          <CGUIMessageBox id="Clock"/>
        </CGUIVerticalFlowContainer>)");
    EXPECT_EQ(gLayoutManager, &manager);

    auto* gain = dynamic_cast<CGUIPopupMenu*>(manager.FindElement(u"Auto Gain Target"));
    ASSERT_NE(gain, nullptr);
    EXPECT_TRUE(gain->IsOneOnly());
    // Ten targets from 89 to 98, each with a leading space that is part of the item's text.
    EXPECT_EQ(MenuItems(*gain), (std::vector<std::u16string>{u" 89 dB", u" 90 dB", u" 91 dB", u" 92 dB", u" 93 dB",
                                                             u" 94 dB", u" 95 dB", u" 96 dB", u" 97 dB", u" 98 dB"}));

    // The search menu is renamed but stays registered under the name the description gave it.
    auto* search = dynamic_cast<CGUIPopupMenu*>(manager.FindElement(u"Search Menu"));
    ASSERT_NE(search, nullptr);
    // The element's own name and its key in the registry are separate: the lookup above used the
    // name from the description, while GetName already gives the new one.
    EXPECT_EQ(std::u16string(search->GetName()), u"search_menu");
    EXPECT_EQ(MenuItems(*search),
              (std::vector<std::u16string>{u"filename", u"song", u"artist", u"album", u"genre", u"comment", u"label",
                                           u"remixer", u"grouping", u"composer", u"year", u"key"}));
    // The description names no library, yet the manager has one and registers it as "Main
    // Library". The sample player and recording panels below are found by name in the same way.
    CGUILibraryContainer* library = manager.GetLibraryPanel();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(manager.FindElement(u"Main Library"), library);
    EXPECT_EQ(library->GetSearchMenu(), search);
    EXPECT_EQ(library->GetSearchEditBox(), manager.FindElement(u"Search Edit Box"));

    auto* clock = dynamic_cast<CGUIMessageBox*>(manager.FindElement(u"Clock"));
    ASSERT_NE(clock, nullptr);
    // The text depends on the time of the run, so the test asks just that construction put
    // something there.
    EXPECT_FALSE(clock->GetText().empty());

    EXPECT_EQ(manager.FindElement(u"GUI Sample Player Manager"), manager.GetSamplePlayerPanel());
    EXPECT_EQ(manager.FindElement(u"Recording Manager"), manager.GetRecordingPanel());
    EXPECT_EQ(spy.Count(kFinishedLoadingLayoutXML), 1);
    // The message carries the manager itself in its second parameter, so a receiver can reach it
    // through the message.
    EXPECT_EQ(spy.Entries().back().q, reinterpret_cast<intptr_t>(&manager));

    // Once deleted it is no longer the global manager.
    mManager.reset();
    EXPECT_EQ(gLayoutManager, nullptr);
}

// A name kept for every frame gives what the registry gives now: looked up again once an element
// came or went, and for each new layout manager, never the element of an earlier one.
TEST_F(LayoutManagerTest, ANamedElementFollowsTheRegistryAndTheManager) {
    // Made before any manager exists: the object has to survive that, answer null, and start to
    // find the element once a manager is there.
    CNamedElement named(u"Play");
    EXPECT_EQ(named.Get(), nullptr);  // no layout manager
    Make(LayoutWithButtons({"Play", "Stop"}));
    CGUIButton* play = Button(u"Play");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(named.Get(), play);
    // The second call comes with nothing changed in between and has to give the same element as
    // the first.
    EXPECT_EQ(named.Get(), play);

    // The button is out of the registry but not deleted, since only its registration was removed.
    // A stored pointer would still work here, so the null shows that the change in the registry is
    // noticed.
    mManager->UnregisterElement(play);
    EXPECT_EQ(named.Get(), nullptr);
    CGUIButton* stop = Button(u"Stop");
    mManager->UnregisterElement(stop);
    // Renaming does not move an element within the registry, so the other button is taken out,
    // renamed and registered again. By then the name is free, because the first button was
    // unregistered above.
    stop->SetName(u"Play");
    ASSERT_TRUE(mManager->RegisterElement(stop));
    EXPECT_EQ(named.Get(), stop);

    // A new manager over the same description: its own button, though the name is the same.
    Make(LayoutWithButtons({"Play"}));
    // The old button was deleted with its manager, so an element remembered from before would now
    // be a dangling pointer.
    EXPECT_EQ(named.Get(), Button(u"Play"));
    mManager.reset();
    EXPECT_EQ(named.Get(), nullptr);
}

// The library and recording panels exist before the load, so the description places them; the
// tree then owns them, and the sanitizer's leak and use-after-free checks hold the teardown to
// deleting each exactly once, placed or not.
TEST_F(LayoutManagerTest, TheLibraryAndRecordingPanelsGoWhereTheDescriptionNamesThem) {
    // The description gives the two panels as ordinary elements with the ids the manager uses. The
    // existing panels take those places, which the test sees by their parent being the root.
    CGUILayoutManager& placed = Make(R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUIHorizontalFlowContainer id="Recording Manager"/>
          <CGUILibraryContainer id="Main Library"/>
        </CGUIVerticalFlowContainer>)");
    EXPECT_EQ(placed.GetLibraryPanel()->GetParent(), placed.GetRoot());
    EXPECT_EQ(static_cast<CGUIElement*>(placed.GetRecordingPanel())->GetParent(), placed.GetRoot());
    EXPECT_TRUE(placed.GetLibraryPanel()->IsAttached());
    // Deletes the first manager at this point, with its panels placed in the tree; the second one
    // below is deleted with its panels outside it. Both ways of teardown are thus run.
    mManager.reset();

    // Nothing names the panels here, so they have no parent and are not attached, though the
    // manager still hands out the library.
    CGUILayoutManager& loose = Make(R"(<CGUIVerticalFlowContainer id="Base Panel"/>)");
    EXPECT_EQ(loose.GetLibraryPanel()->GetParent(), nullptr);
    EXPECT_FALSE(loose.GetLibraryPanel()->IsAttached());
}

TEST_F(LayoutManagerTest, TheColourProfileMenuListsTheProfilesAndChoosesTheProfile) {
    // The hook below is a lambda without captures, so it can write only to a variable of static
    // storage. Such a variable keeps its value when the test is run again in one process, hence
    // the separate reset.
    static int32_t hooked = -1;
    hooked = -1;
    CGUILayoutManager& manager = Make(R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <ColorTable name="Night"/><ColorTable name="Day"/>
          <CGUIPopupMenu id="Color Profiles Menu"/>
        </CGUIVerticalFlowContainer>)");
    manager.SetColorProfileHook([](int32_t profile) { hooked = profile; });
    auto* menu = dynamic_cast<CGUIPopupMenu*>(manager.FindElement(u"Color Profiles Menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsOneOnly());
    // The items follow the order of the ColorTable elements, so an item's index is also the
    // profile's number: Night is 0 and Day is 1.
    EXPECT_EQ(MenuItems(*menu), (std::vector<std::u16string>{u"Night", u"Day"}));
    EXPECT_EQ(menu->GetCheckedIndex(), gColorManager.mCurrentProfile);

    // A pick in the menu becomes the profile.
    BusSpy spy({kUpdateColors});
    // Checking an item does not by itself change the profile. The message that follows makes the
    // manager read the checked index and apply it, so the index must be set first.
    menu->SetCheckedIndex(0);
    BroadcastMessage(kColorProfileMenu);
    EXPECT_EQ(gColorManager.mCurrentProfile, 0);
    EXPECT_EQ(hooked, 0);
    EXPECT_EQ(spy.Count(kUpdateColors), 1);
    // A profile chosen in code shows in the menu, so the manager keeps it.
    SetColorProfile(1);
    // The other direction: the profile is set without the menu, and the check mark has to follow.
    // Were it left on 0, a later kColorProfileMenu would read the old index and undo the choice.
    EXPECT_EQ(menu->GetCheckedIndex(), 1);
    EXPECT_EQ(gColorManager.mCurrentProfile, 1);
    EXPECT_EQ(hooked, 1);
}

TEST_F(LayoutManagerTest, SetBoundsLaysTheRootOutAndDrawAllPaintsTheTree) {
    CGUILayoutManager& manager = Make(R"(<CGUIVerticalFlowContainer id="Base Panel"/>)");
    // The rectangle given to the constructor does not count as set bounds; that takes a call of
    // SetBounds.
    EXPECT_FALSE(manager.AreBoundsSet());
    manager.SetBounds(CBigRect(0, 150, 0, 250));
    EXPECT_TRUE(manager.AreBoundsSet());
    EXPECT_FALSE(manager.GetRoot()->GetRect().Differs(CBigRect(0, 150, 0, 250)));
    EXPECT_TRUE(manager.GetRoot()->NeedsRedraw());

    // A new root takes the window rectangle.
    manager.SetRoot(new Probe(10, 20, 30, 40, 0x123456));
    manager.DrawAll();
    // The probe was made with a rectangle whose numbers run from 10 to 40, so a painted pixel at
    // 5, 5 shows that it was resized. The pixel at 249, 149 is the last one inside the 250 by 150
    // window, and 260 lies beyond its right edge.
    EXPECT_EQ(CanvasPixel(5, 5), 0x123456u);
    EXPECT_EQ(CanvasPixel(249, 149), 0x123456u);
    EXPECT_EQ(CanvasPixel(260, 25), 0u);
    // Drawing clears the mark that a redraw is due, so a second DrawAll would find nothing pending
    // on the root.
    EXPECT_FALSE(manager.GetRoot()->NeedsRedraw());
}

// --- Side panels -----------------------------------------------------------------------------------

TEST_F(LayoutManagerTest, OneSidePanelIsOpenAtATimeAndOnlyAnEnabledOneOpens) {
    Make(LayoutWithButtons({"Record Panel Button", "Effects Panel Button", "Mic/Aux Panel Button",
                            "Sample Player Panel Button", "Video Widget Button"}));
    BusSpy spy({kShowRecordPanel, kShowEffectPanel, kShowSamplePlayerPanel, kShowVideoPanel, kWidgetsOpen});
    using Entries = std::vector<std::pair<int32_t, intptr_t>>;
    // Reduces the spy's record to pairs of message and first parameter, so whole sequences can be
    // compared at once. It builds a new list on each call, covering everything since the spy was
    // made.
    auto taken = [&spy] {
        Entries entries;
        for (const BusSpy::Entry& e : spy.Entries()) entries.emplace_back(e.id, e.p);
        return entries;
    };

    // The effect panel opens without being enabled by the test, unlike the sample player and video
    // panels further down.
    BroadcastMessage(kOpenEffectPanel, 1);
    EXPECT_EQ(mManager->GetOpenPanel(), CGUILayoutManager::kEffectPanel);
    EXPECT_TRUE(On(u"Effects Panel Button"));

    // Opening the record panel closes the effect panel first.
    BroadcastMessage(kOpenRecordPanel, 1);
    EXPECT_EQ(mManager->GetOpenPanel(), CGUILayoutManager::kRecordPanel);
    EXPECT_FALSE(On(u"Effects Panel Button"));
    EXPECT_TRUE(On(u"Record Panel Button"));
    // Changing panels sends the old panel's hide message before the new one's show message. There
    // is no kWidgetsOpen with 0 in between, because at the end of the change a panel is still
    // open.
    EXPECT_EQ(taken(), (Entries{{kShowEffectPanel, 1}, {kWidgetsOpen, 1}, {kShowEffectPanel, 0},
                                {kShowRecordPanel, 1}, {kWidgetsOpen, 1}}));

    // Closing a panel that is not the open one, and opening a disabled one, change nothing.
    const size_t before = spy.Entries().size();
    BroadcastMessage(kOpenEffectPanel, 0);
    BroadcastMessage(kOpenSamplePlayerWidget, 1);
    BroadcastMessage(kOpenVideoPanel, 1);
    // The count is compared after all three requests, so none of them may have sent any of the
    // watched messages, not even a hide for a panel that was already closed.
    EXPECT_EQ(spy.Entries().size(), before);
    EXPECT_EQ(mManager->GetOpenPanel(), CGUILayoutManager::kRecordPanel);
    EXPECT_TRUE(On(u"Record Panel Button"));
    EXPECT_FALSE(On(u"Sample Player Panel Button"));

    // Once enabled, the sample player panel opens.
    BroadcastMessage(kEnableSamplePlayer, 1);
    EXPECT_TRUE(mManager->IsPanelEnabled(CGUILayoutManager::kSamplePlayerPanel));
    BroadcastMessage(kOpenSamplePlayerWidget, 1);
    EXPECT_EQ(mManager->GetOpenPanel(), CGUILayoutManager::kSamplePlayerPanel);
    EXPECT_FALSE(On(u"Record Panel Button"));
    EXPECT_TRUE(On(u"Sample Player Panel Button"));

    // Closing the open panel leaves none open.
    BroadcastMessage(kOpenSamplePlayerWidget, 0);
    // No panel is open at -1. Now kWidgetsOpen does go out with 0, after the hide message of the
    // panel.
    EXPECT_EQ(mManager->GetOpenPanel(), -1);
    EXPECT_FALSE(On(u"Sample Player Panel Button"));
    // Kept in a variable because both iterators below must come from the same vector; two calls of
    // the lambda would give two different ones.
    const Entries all = taken();
    EXPECT_EQ(Entries(all.end() - 2, all.end()), (Entries{{kShowSamplePlayerPanel, 0}, {kWidgetsOpen, 0}}));
}

// --- Controller mode -------------------------------------------------------------------------------

// Records which decks kDeckActive reaches.
class DeckActiveRecorder : public CUserIOMessageReceiver {
public:
    // Subscribes the object by its address, which is why copying is deleted: a copy would not be
    // subscribed, yet its destructor would unsubscribe.
    DeckActiveRecorder() { SubscribeUserIOInput(kDeckActive, this, -1, kDefaultDecks); }
    // Uses the same message, deck and group arguments as the subscription, so that exactly this
    // entry is taken out before the object is gone.
    ~DeckActiveRecorder() override { UnsubscribeUserIOInput(kDeckActive, this, -1, kDefaultDecks); }
    DeckActiveRecorder(const DeckActiveRecorder&) = delete;
    DeckActiveRecorder& operator=(const DeckActiveRecorder&) = delete;
    bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
        // Keeps the deck of each activation in the order of arrival. Messages with another value,
        // such as a deactivation with 0, are not recorded.
        if (message->GetInt() == 1) decks.push_back(message->deck_id);
        return true;
    }
    std::vector<int32_t> decks;
};

// Puts a controller table of the test's own in place for its lifetime.
class TestControllerTable {
public:
    // The rows are moved into the member first and the table is then set to point at them. The
    // vector must not grow afterwards, or the table and the pointers from Row would refer to freed
    // memory.
    explicit TestControllerTable(std::vector<ControllerTableRow> rows) : mRows(std::move(rows)) {
        SetControllerTableForTesting(mRows.data(), static_cast<int32_t>(mRows.size()));
    }
    ~TestControllerTable() {
        SetControllerTableForTesting(nullptr, 0);
        // After a request the connected row may point into this object's rows, which are about to
        // be freed, so it is cleared together with the table.
        gConnectedDeviceRow.store(nullptr);
    }
    TestControllerTable(const TestControllerTable&) = delete;
    TestControllerTable& operator=(const TestControllerTable&) = delete;
    const ControllerTableRow* Row(size_t i) const { return &mRows[i]; }

private:
    std::vector<ControllerTableRow> mRows;
};

TEST_F(LayoutManagerTest, ARepeatedModeRequestAnnouncesNoNewConnection) {
    CGUILayoutManager& manager = Make(R"(<CGUIVerticalFlowContainer id="Base Panel"/>)");
    // The first and the last row have the same model on purpose: with a single row for it, the
    // test could not tell which of several matches becomes the connected one.
    TestControllerTable table({{kVCI300Mode}, {kNovationTwitchMode}, {kVCI300Mode}});
    BusSpy spy({kConnectedMode, kVCI300Mode, kNovationTwitchMode, kHorizontalWaveforms, kSetIsControllerPitchRelative});
    // A part of what follows a mode request may be posted and not sent at once, so the queue is
    // emptied before the test looks at counts and state.
    auto request = [](int32_t mode) {
        BroadcastMessage(kChangeModeRequest, mode);
        DispatchPostedMessages();
    };

    request(kVCI300Mode);
    // The controller mode is 2 with a controller connected and 1 after a disconnect, whatever the
    // model; the model itself is what LayoutModeIs tells.
    EXPECT_EQ(manager.GetControllerMode(), 2);
    EXPECT_TRUE(LayoutModeIs(kVCI300Mode));
    EXPECT_EQ(manager.GetFourDeckLayout(), 0);
    // The last row of the model is the connected one.
    EXPECT_EQ(gConnectedDeviceRow.load(), table.Row(2));
    EXPECT_EQ(spy.Count(kConnectedMode, 1), 1);
    EXPECT_EQ(spy.Count(kVCI300Mode, 1), 1);
    EXPECT_EQ(spy.LastP(kSetIsControllerPitchRelative), 0);

    request(kVCI300Mode);
    // The repeat adds neither a connection nor a model message, but the pitch setting goes out
    // again: its count rises from 1 to 2 while the others stay at 1.
    EXPECT_EQ(spy.Count(kConnectedMode), 1);
    EXPECT_EQ(spy.Count(kVCI300Mode), 1);
    EXPECT_EQ(spy.Count(kSetIsControllerPitchRelative), 2);

    // Disconnecting turns the waveforms horizontal and announces no connection; no row is connected.
    BroadcastMessage(kDisconnectedMode);
    DispatchPostedMessages();
    EXPECT_EQ(manager.GetControllerMode(), 1);
    EXPECT_TRUE(LayoutModeIs(kDisconnectedMode));
    EXPECT_EQ(gConnectedDeviceRow.load(), nullptr);
    EXPECT_EQ(spy.Count(kHorizontalWaveforms, 1), 1);
    EXPECT_EQ(spy.Count(kConnectedMode), 1);

    // A controller whose pitch is relative.
    request(kNovationTwitchMode);
    // The same controller mode as at the start, but reached from the disconnected state, so this
    // request does count as a new connection and the total goes from 1 to 2.
    EXPECT_EQ(spy.Count(kConnectedMode), 2);
    EXPECT_EQ(spy.Count(kNovationTwitchMode, 1), 1);
    EXPECT_EQ(spy.LastP(kSetIsControllerPitchRelative), 1);
    EXPECT_EQ(gConnectedDeviceRow.load(), table.Row(1));
}

// Each model is requested twice in a row. The first request is a change and the second a repeat,
// and the decks reached by each are compared with the table, including their order.
TEST_F(LayoutManagerTest, ModelsActivateTheirDecksOnTheirChangeTheNS6AlsoOnARepeat) {
    struct Case {
        int32_t mode;
        std::vector<int32_t> decks;  // activated by the first request
        bool again;                  // and again by a repeated one
        int32_t fourDecks;
    } cases[] = {
        {kAHDXMode, {0, 2}, false, 0},
        {kNS6Mode, {0, 1}, true, 0},
        {kNumarkNS7Mode, {}, false, 1},
        {kVCI300Mode, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new manager for each model, so that its first request is a change and does not depend
        // on the case before it.
        CGUILayoutManager& manager = Make(R"(<CGUIVerticalFlowContainer id="Base Panel"/>)");
        DeckActiveRecorder recorder;
        BroadcastMessage(kChangeModeRequest, c.mode);
        // Read straight after the broadcast, with no dispatch of posted messages, so the
        // activation has to happen within the request itself.
        EXPECT_EQ(recorder.decks, c.decks);
        EXPECT_EQ(manager.GetFourDeckLayout(), c.fourDecks);
        // Emptied so that the next check sees what the repeat alone activated: 0 and 1 again for
        // kNS6Mode, nothing for kAHDXMode.
        recorder.decks.clear();
        BroadcastMessage(kChangeModeRequest, c.mode);
        EXPECT_EQ(recorder.decks, c.again ? c.decks : std::vector<int32_t>{});
        // What the two requests posted is dropped here, so that it does not reach the manager of
        // the next case.
        DiscardPostedMessages();
    }
}

TEST_F(LayoutManagerTest, TheSamplePlayerSwitchShowsAtOnceOnlyOnTheNS7) {
    CGUILayoutManager& manager = Make(R"(<CGUIVerticalFlowContainer id="Base Panel"/>)");
    BusSpy spy({kShowSamplePlayerPanel, kWidgetsOpen});
    manager.SetSamplePlayerEnabled(true);
    EXPECT_TRUE(manager.IsPanelEnabled(CGUILayoutManager::kSamplePlayerPanel));
    // Without the NS7 mode the switch changes just the enabled state and sends neither of the
    // watched messages.
    EXPECT_TRUE(spy.Entries().empty());

    BroadcastMessage(kChangeModeRequest, kNumarkNS7Mode);
    manager.SetSamplePlayerEnabled(false);
    EXPECT_FALSE(manager.IsPanelEnabled(CGUILayoutManager::kSamplePlayerPanel));
    // Two entries in all, so the mode request itself sent neither message. The assertion also
    // guards the access to the first entry below.
    ASSERT_EQ(spy.Entries().size(), 2u);
    EXPECT_EQ(spy.Count(kShowSamplePlayerPanel, 0), 1);
    EXPECT_EQ(spy.Count(kWidgetsOpen, 0), 1);
    EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(&manager));
}

// --- Screens ---------------------------------------------------------------------------------------

TEST_F(LayoutManagerTest, ScreensRememberTheScreenLeftAndAnnounceOnlyAChange) {
    CGUILayoutManager& manager = Make(LayoutWithButtons({"Config Button"}));
    BusSpy spy({kAllScreens});
    // The screen before any request is 4, which the first step then expects as its previous
    // screen.
    EXPECT_EQ(manager.GetCurrentScreen(), 4);
    struct Step {
        int32_t message;
        int32_t current, previous;
        bool configOn;  // after the message; lit before each
        int announced;  // kAllScreens so far
    } steps[] = {
        {kSetupScreen, 2, 4, true, 1},
        // The main screen turns the setup button off.
        {kMainScreen, 1, 2, false, 2},
        // The same screen again only moves the previous screen along.
        {kMainScreen, 1, 1, true, 2},
        {kUpdateToPellanScreen, 8, 1, true, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        // Lit again before each step, so an unlit button afterwards must have been turned off by
        // this very message. The third step shows that a repeated kMainScreen leaves it alone:
        // current and previous are both 1 and the count stays at 2.
        Button(u"Config Button")->SetOn(true);
        BroadcastMessage(step.message);
        EXPECT_EQ(manager.GetCurrentScreen(), step.current);
        EXPECT_EQ(manager.GetPreviousScreen(), step.previous);
        EXPECT_EQ(On(u"Config Button"), step.configOn);
        EXPECT_EQ(spy.Count(kAllScreens, 1), step.announced);
    }
}

// --- Vinyl-control modes ---------------------------------------------------------------------------

class VinylModeTest : public LayoutManagerTest {
protected:
    void SetUp() override {
        LayoutManagerTest::SetUp();
        // Side B gets the mode buttons and the play button but no loop or censor buttons. The mode
        // messages of B are therefore also a check that the manager copes with a layout that lacks
        // them.
        Make(LayoutWithButtons({"Internal Mode Button A", "Relative Mode Button A", "Absolute Mode Button A",
                                "Reloop Button A", "Loop In Adjust Button A", "Loop Out Adjust Button A",
                                "Censor Button A", "Play Forward A", "Internal Mode Button B",
                                "Relative Mode Button B", "Absolute Mode Button B", "Play Forward B"}));
    }
    // The internal, relative and absolute buttons of a side.
    std::vector<bool> Modes(char side) {
        // The side's letter ends each button name, so 'A' gives "Internal Mode Button A" and its
        // two companions.
        const std::u16string s(1, char16_t(side));
        return {On(u"Internal Mode Button " + s), On(u"Relative Mode Button " + s), On(u"Absolute Mode Button " + s)};
    }
};

// The steps build on each other in one layout: each message changes its own side, and the expected
// state of the other side is carried over from the row before. B is all unlit in the first row
// because no message for it has come yet.
TEST_F(VinylModeTest, ExactlyTheModeButtonOfTheSideIsLit) {
    struct Case {
        int32_t message;
        std::vector<bool> a, b;
    } cases[] = {
        {kAbsoluteModeA, {false, false, true}, {false, false, false}},
        {kRelativeModeB, {false, false, true}, {false, true, false}},
        {kRelativeModeA, {false, true, false}, {false, true, false}},
        {kInternalModeA, {true, false, false}, {false, true, false}},
        {kAbsoluteModeB, {true, false, false}, {false, false, true}},
        {kInternalModeB, {true, false, false}, {true, false, false}},
        {kInternalPanicModeA, {true, false, false}, {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        BroadcastMessage(c.message);
        EXPECT_EQ(Modes('A'), c.a);
        EXPECT_EQ(Modes('B'), c.b);
    }
}

TEST_F(VinylModeTest, AbsoluteModeEndsTheLoopButtonsAndRelativeModeTurnsTheCensorOff) {
    Button(u"Reloop Button A")->SetOn(true);
    Button(u"Loop In Adjust Button A")->SetOn(true);
    // Lit and blinking are separate states, so both are set here and both are checked after the
    // mode change.
    Button(u"Loop In Adjust Button A")->SetBlinking(true);
    Button(u"Loop Out Adjust Button A")->SetOn(true);
    Button(u"Loop Out Adjust Button A")->SetBlinking(true);
    Button(u"Censor Button A")->SetOn(true);
    Button(u"Censor Button A")->SetVisible(false);

    BroadcastMessage(kAbsoluteModeA);
    EXPECT_FALSE(On(u"Reloop Button A"));
    EXPECT_FALSE(On(u"Loop In Adjust Button A"));
    EXPECT_FALSE(On(u"Loop Out Adjust Button A"));
    EXPECT_FALSE(Button(u"Loop In Adjust Button A")->IsBlinking());
    EXPECT_FALSE(Button(u"Loop Out Adjust Button A")->IsBlinking());
    // Absolute mode leaves the censor button lit, which also makes sure that it is the relative
    // mode below that turns it off.
    EXPECT_TRUE(On(u"Censor Button A"));

    // Without a song on deck A the censor button goes off but stays hidden.
    BroadcastMessage(kRelativeModeA);
    EXPECT_FALSE(On(u"Censor Button A"));
    EXPECT_FALSE(Button(u"Censor Button A")->IsVisible());
}

TEST_F(VinylModeTest, CtrlWithInternalModeAndThePanicModePlayForwardAtNormalSpeed) {
    BusSpy spy({kRangeOneA, kPlayForwardA, kRangeOneB, kPlayForwardB});
    // Without ctrl nothing more happens.
    BroadcastMessage(kInternalModeA, 1);
    // The parameter 1 is a plain press. It changes the mode, but sends neither the range nor the
    // play message.
    EXPECT_TRUE(spy.Entries().empty());
    EXPECT_FALSE(On(u"Play Forward A"));

    BroadcastMessage(kInternalModeA, kModifierCtrl);
    // The range is set before playing starts, and the comparison of the ids fixes that order.
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kRangeOneA, kPlayForwardA}));
    EXPECT_TRUE(On(u"Play Forward A"));
    EXPECT_FALSE(On(u"Play Forward B"));

    // The panic mode of B: internal mode, speed one, playing forward.
    BusSpy panic({kInternalModeB, kRangeOneB, kPlayForwardB});
    BroadcastMessage(kInternalPanicModeB);
    // The first spy would not show kInternalModeB, hence a second one that listens for it. The
    // panic mode sends it with 1, a plain press, so the range and play messages that follow come
    // once and not a second time through the ctrl path.
    EXPECT_EQ(panic.Ids(), (std::vector<int32_t>{kInternalModeB, kRangeOneB, kPlayForwardB}));
    EXPECT_EQ(panic.LastP(kInternalModeB), 1);
    EXPECT_EQ(Modes('B'), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(On(u"Play Forward B"));
}

// --- Setup options ---------------------------------------------------------------------------------

// The stored values the setup options read, removed before and after each use.
class StoredValues {
public:
    // Clearing at the start keeps values left in the settings from deciding the test; clearing at
    // the end keeps this test's values from the next one. The names are views, so the text behind
    // them must outlive this object.
    explicit StoredValues(std::vector<std::u16string_view> names) : mNames(std::move(names)) { Clear(); }
    ~StoredValues() { Clear(); }
    StoredValues(const StoredValues&) = delete;
    StoredValues& operator=(const StoredValues&) = delete;
    void Clear() {
        for (std::u16string_view name : mNames) DeleteSettingValue(name);
    }

private:
    std::vector<std::u16string_view> mNames;
};

TEST_F(LayoutManagerTest, CueKeysUseShiftIsKeptAcrossARestart) {
    StoredValues stored({kSettingPlaybackKeysUseShift});
    const std::string layout = LayoutWithButtons({"Cue Keys Use Shift Button"});
    // Nothing is stored at this point, so the button shows the option's default, which is on.
    Make(layout).InitSetupOptions();
    EXPECT_TRUE(On(u"Cue Keys Use Shift Button"));

    // Starts with the opposite of the default and then goes back and forth, so both states are
    // written over an earlier one and read back by a new manager.
    for (bool state : {false, true, false}) {
        Button(u"Cue Keys Use Shift Button")->SetOn(state);
        BroadcastMessage(kCueKeysUseShiftButton, state);
        // A value the option does not write, so a read that reported success without filling it in
        // would be noticed.
        uint32_t value = 99;
        ASSERT_TRUE(ReadSettingDword(kSettingPlaybackKeysUseShift, value));
        EXPECT_EQ(value, state ? 1u : 0u);

        // The next start shows the stored state, whatever the option's default.
        Make(layout).InitSetupOptions();
        EXPECT_EQ(On(u"Cue Keys Use Shift Button"), state);
    }
}

TEST_F(LayoutManagerTest, SetupOptionsTakeTheirDefaultsThenTheStoredValues) {
    struct Case {
        const char* button;
        std::u16string_view setting;
        bool byDefault;  // without a stored value
    } cases[] = {
        {"Include Subcrate Tracks Button", kSettingLibraryShowSubcrateTracks, true},
        {"Import AAC Files Button", kSettingLibraryQuicktimeSupport, true},
        {"Use iTunes Button", kSettingLibraryiTunesReadLibrary, false},
        {"Enable Analytics", kSettingAnalyticsEnabled, false},
        {"Instant Doubles Button", kSettingPlaybackInstantDouble, false},
    };
    StoredValues stored({kSettingLibraryShowSubcrateTracks, kSettingLibraryQuicktimeSupport,
                         kSettingLibraryiTunesReadLibrary, kSettingAnalyticsEnabled, kSettingPlaybackInstantDouble});
    std::string layout = LayoutWithButtons(
        {"Include Subcrate Tracks Button", "Import AAC Files Button", "Use iTunes Button", "Enable Analytics",
         "Instant Doubles Button", "Auto Fill Overviews Button", "Protect Library Button", "Track Warning Button"},
        R"(<CGUIKnob id="Coarse Offset Start"/><CGUIKnob id="Fine Offset Start"/>)");

    // The pass with -1 writes nothing and has to come first: the values stored by the later passes
    // stay in the settings until the end of the test, and there would be no defaults left to see.
    for (int32_t storedValue : {-1, 0, 1}) {
        SCOPED_TRACE(storedValue);
        for (const Case& c : cases)
            if (storedValue >= 0) WriteSettingDword(c.setting, uint32_t(storedValue));
        // The values are written before the manager is made, and the spy listens after that, so it
        // counts what InitSetupOptions sends and not what construction sent.
        Make(layout);
        BusSpy spy({kEnableAnalytics, kLoadPreferences});
        mManager->InitSetupOptions();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.button);
            // Widens the name character by character, which is right for the plain ASCII names
            // used here.
            const std::u16string name(c.button, c.button + std::string_view(c.button).size());
            // For "Use iTunes Button" the three passes expect off by default, off for 0 and on for
            // 1; for "Import AAC Files Button" on, off and on. The pair shows that a stored 0 is
            // kept apart from no value.
            EXPECT_EQ(On(name), storedValue < 0 ? c.byDefault : storedValue == 1);
        }
        EXPECT_EQ(spy.LastP(kEnableAnalytics), storedValue < 0 ? 0 : storedValue);
        EXPECT_EQ(spy.Count(kLoadPreferences), 1);
        // These three are not in the table of cases, and their state has to be the same on every
        // pass.
        EXPECT_TRUE(On(u"Auto Fill Overviews Button"));
        EXPECT_FALSE(On(u"Protect Library Button"));
        EXPECT_TRUE(On(u"Track Warning Button"));
    }

    // The start offset knobs: whole seconds up to 10 and steps of 1.8 s up to a minute, both at 0.
    auto* coarse = dynamic_cast<CGUIKnob*>(mManager->FindElement(u"Coarse Offset Start"));
    auto* fine = dynamic_cast<CGUIKnob*>(mManager->FindElement(u"Fine Offset Start"));
    ASSERT_TRUE(coarse && fine);
    EXPECT_FLOAT_EQ(coarse->GetRangeHigh(), 10.0f);
    EXPECT_FLOAT_EQ(coarse->GetScaledValue(), 0.0f);
    // The top of the fine knob is 59.4, which is 33 steps of 1.8; one more step would reach 61.2
    // and pass the minute.
    EXPECT_NEAR(fine->GetRangeHigh(), 59.4f, 1e-4f);
    EXPECT_FLOAT_EQ(fine->GetScaledValue(), 0.0f);
    // 3.7 lies between the steps 3.6 and 5.4 and is taken to the nearer one, two steps of 1.8.
    fine->SetScaledValue(3.7f);
    EXPECT_NEAR(fine->GetScaledValue(), 3.6f, 1e-4f);
}

TEST_F(LayoutManagerTest, DropToAbsAndDropToCueExcludeEachOther) {
    Make(LayoutWithButtons({"Drop to Abs", "Drop to Cue"}));
    // Lights both by hand, a state the two messages do not leave behind, to see how start-up
    // settles it.
    Button(u"Drop to Abs")->SetOn(true);
    Button(u"Drop to Cue")->SetOn(true);
    // At start-up both are announced in turn; the absolute drop wins.
    BusSpy spy({kDropToAbs, kDropToCue});
    mManager->InitSetupOptions();
    // Just kDropToAbs reaches the bus. The cue button ends up off and its message is not sent, so
    // no receiver is told of both.
    EXPECT_EQ(spy.Ids(), std::vector<int32_t>{kDropToAbs});
    EXPECT_TRUE(On(u"Drop to Abs"));
    EXPECT_FALSE(On(u"Drop to Cue"));

    // The button is lit first and the message sent after, so what the message has to do is to turn
    // the other one off.
    Button(u"Drop to Cue")->SetOn(true);
    BroadcastMessage(kDropToCue, 1);
    EXPECT_FALSE(On(u"Drop to Abs"));
    EXPECT_TRUE(On(u"Drop to Cue"));
}

TEST_F(LayoutManagerTest, WaveformAndTabMessagesLightExactlyTheirButton) {
    CGUILayoutManager& manager = Make(LayoutWithButtons(
        {"Vertical Left Waveforms Button", "Vertical Right Waveforms Button", "Vertical Center Waveforms Button",
         "Playback Setup Button", "Display Setup Button", "Library Setup Button"}));
    // Reads the states in the order of the names given, so the place of the true in the expected
    // list tells which button is lit.
    auto lit = [this](std::initializer_list<const char16_t*> names) {
        std::vector<bool> states;
        for (const char16_t* name : names) states.push_back(On(name));
        return states;
    };
    BroadcastMessage(kVerticalWaveformsRight);
    EXPECT_EQ(lit({u"Vertical Left Waveforms Button", u"Vertical Right Waveforms Button",
                   u"Vertical Center Waveforms Button"}),
              (std::vector<bool>{false, true, false}));
    // The right button is still lit from the message before, so this step shows that the old one
    // is turned off as well.
    BroadcastMessage(kVerticalWaveformsLeft);
    EXPECT_EQ(lit({u"Vertical Left Waveforms Button", u"Vertical Right Waveforms Button",
                   u"Vertical Center Waveforms Button"}),
              (std::vector<bool>{true, false, false}));
    BroadcastMessage(kDisplayTab);
    EXPECT_EQ(lit({u"Playback Setup Button", u"Display Setup Button", u"Library Setup Button"}),
              (std::vector<bool>{false, true, false}));

    // The arrangement is passed on only while a controller is connected.
    BusSpy spy({kHorizontalWaveforms});
    BroadcastMessage(kGUIHorizontalWaveforms, 1);
    EXPECT_TRUE(manager.IsHorizontalWaveforms());
    EXPECT_EQ(spy.Count(kHorizontalWaveforms, 1), 1);
    BroadcastMessage(kDisconnectedMode);
    // The redraw message with 0 still changes the manager's own arrangement, but after the
    // disconnect it is not passed on, so the count stays at the 1 from above.
    BroadcastMessage(kRedrawGUI, 0);
    EXPECT_FALSE(manager.IsHorizontalWaveforms());
    EXPECT_EQ(spy.Count(kHorizontalWaveforms), 1);
    // The posted messages were not dispatched, so the count above covers just what was sent at
    // once. They are dropped here so that they do not outlast the test.
    DiscardPostedMessages();
}

}  // namespace
