// The control of the active decks, the waveform view and the performance mode, as the deck manager
// makes it: presses and values sent through the hub as the window's buttons and a controller send
// them, the controller's connection announced on the bus with a table row of two or four decks, the
// outputs read back through the hub's poll. The status bar runs on the test's clock.
#include "../support/HttpsTestServer.h"
#include "../support/StatusBarRig.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "control/UserIOConnectionControl.h"
#include "controllers/ControllerTable.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "gui/GUIElement.h"
#include "online/Analytics.h"
#include "online/ServiceHosts.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputValueReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Nothing sets this back between tests, so a test adds to it and relies on the difference, not on
// an absolute time.
std::atomic<uint32_t> gClock{100000};
uint32_t TestClock() { return gClock.load(); }

ControllerTableRow RowWithDecks(int32_t decks, int32_t vendor = 0, int32_t product = 0) {
    ControllerTableRow row;
    row.deckCount = decks;
    row.usbVendorId = vendor;
    row.usbProductId = product;
    return row;
}
// The rows are constants of the whole program because gConnectedDeviceRow keeps their address, not
// a copy.
const ControllerTableRow kTwoDeckRow = RowWithDecks(2);
const ControllerTableRow kFourDeckRow = RowWithDecks(4);
const ControllerTableRow kExternalDeckRow = RowWithDecks(2, 0x0582, 0x0205);

// Every value the hub's poll delivers for one id, deck and property.
class Deliveries : public CUserOutputValueReceiver {
public:
    // The hub is given a raw pointer to this object, so the destructor must unsubscribe with the
    // same id, deck and deck set; mId and mDeck are kept for that. A local instance goes out of
    // scope before TearDown destroys the hub.
    Deliveries(int32_t id, int32_t deck, int32_t property) : mId(id), mDeck(deck) {
        mUserIOProperty = property;
        SubscribeUserIOOutput(id, this, deck, kDefaultDecks);
    }
    ~Deliveries() override { UnsubscribeUserIOOutput(mId, this, mDeck, kDefaultDecks); }
    // The whole history is kept, not just the last value, so that a test can see the same value
    // being delivered a second time.
    void OnOutputValue(UserIO_MessageData* message) override { values.push_back(message->GetInt()); }
    // The value after a poll; -1 when none was ever delivered.
    int32_t Now() {
        // Values arrive only when the hub is polled. If this poll brings nothing new, the result
        // is the last value of an earlier one.
        PollUserOutputBindings();
        return values.empty() ? -1 : values.back();
    }
    std::vector<int32_t> values;

private:
    int32_t mId;
    int32_t mDeck;
};

// Counts what reaches an id of the external deck set.
class ExternalDeckRecorder : public CUserIOMessageReceiver {
public:
    ExternalDeckRecorder() { SubscribeUserIOInput(kDisconnectExternalDecks, this, -1, kExternalDecks); }
    ~ExternalDeckRecorder() override { UnsubscribeUserIOInput(kDisconnectExternalDecks, this, -1, kExternalDecks); }
    // Returning false reports the message as not handled, so the recorder only counts.
    bool OnUserIOMessage(int32_t, UserIO_MessageData*) override {
        ++count;
        return false;
    }
    int32_t count = 0;
};

class ConnectionControlTest : public ::testing::Test {
protected:
    // Whatever an earlier test left in the hub, the message queue or the stored deck view has to
    // go before the manager is made, because its control applies the stored view at the next
    // connection.
    void SetUp() override {
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        DeleteSettingValue(kSettingDeckView);
        mStatus = std::make_unique<StatusBarRig>();
        MakeManager();
    }
    // The manager goes first, while the hub and the status bar still exist. The row, the layout
    // mode and the beat-grid switch are globals that single tests change, so they are put back
    // here for the next test.
    void TearDown() override {
        DropManager();
        mStatus.reset();
        gConnectedDeviceRow.store(nullptr);
        SetCurrentLayoutMode(-1);
        SetBeatGridsEnabled(false);
        DiscardPostedMessages();
        DestroyUserIOHub();
        DeleteSettingValue(kSettingDeckView);
        platform::SetMillisecondClockForTesting(nullptr);
    }

    // A program start (and, with DropManager, its exit): the manager makes the control.
    void MakeManager() { gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks); }
    // The global is cleared before the delete, so code that runs during the destruction finds no
    // half-destroyed manager through it. Deleting the manager is also what makes the control send
    // its usage event.
    void DropManager() {
        gDeckManager = nullptr;
        delete mManager;
        mManager = nullptr;
    }
    // The reference is good only until DropManager. Tests that restart the manager call this again
    // instead of keeping the result.
    CUserIOConnectionControl& Control() { return *mManager->GetConnectionControl(); }

    // A controller with this row connects (null: none).
    static void Connect(const ControllerTableRow* row) {
        // The row is stored before the broadcast so that it is in place when the listeners look at
        // it. With a null row the connection is still announced.
        gConnectedDeviceRow.store(row);
        BroadcastMessage(kConnectedMode, 1);
    }
    // What a button or a controller sends: an integer value of deck set 0.
    static bool Send(int32_t id, int32_t value, int32_t property = 0, int32_t deck = 0, bool absolute = false) {
        // The message is handed to the hub and not released here. On the test's own thread it has
        // taken effect by the time this returns, and the result says whether a receiver handled
        // it; from another thread it waits for DrainUserIOQueue.
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, property);
        message->set_absolute = absolute ? 1 : 0;
        return SendUserIOMessage(id, message, false);
    }
    static int32_t StoredDeckView() {
        // -1 means that no setting is stored, which keeps that case apart from a stored horizontal
        // view, 0.
        uint32_t value = 0;
        return ReadSettingDword(kSettingDeckView, value) ? static_cast<int32_t>(value) : -1;
    }
    std::u16string StatusText() { return mStatus->Element()->GetText(); }

    std::unique_ptr<StatusBarRig> mStatus;
    // Owned by the fixture and the same object as gDeckManager; null between DropManager and
    // MakeManager.
    CDeckManager* mManager = nullptr;
};

// --- Layout options -----------------------------------------------------------------------------------

struct OptionCase {
    const char* name;
    const ControllerTableRow* row;
    // The index of the layout option: 0 is the performance mode, the one whose range depends on
    // the connected decks.
    int32_t property;
    int32_t value;
    int32_t expected;
};

// A value out of range becomes 0, not the nearest allowed one: mode 4 gives 0 rather than 3. Mode
// 2 also needs a row of four decks, while the library view, 3, is open to two. Option 1 takes 0 or
// 1, and option 2 keeps what it is sent, such as 9.
const OptionCase kOptionCases[] = {
    {"FourDeckViewWithTwoDecksIsHorizontal", &kTwoDeckRow, 0, 2, 0},
    {"FourDeckViewWithoutControllerIsHorizontal", nullptr, 0, 2, 0},
    {"FourDeckViewWithFourDecks", &kFourDeckRow, 0, 2, 2},
    {"TwoDeckVertical", &kTwoDeckRow, 0, 1, 1},
    {"LibraryView", &kTwoDeckRow, 0, 3, 3},
    {"ModeAboveRangeIsHorizontal", &kFourDeckRow, 0, 4, 0},
    {"NegativeModeIsHorizontal", &kFourDeckRow, 0, -1, 0},
    {"OptionOneTakesOne", &kTwoDeckRow, 1, 1, 1},
    {"OptionOneAboveRangeIsZero", &kTwoDeckRow, 1, 2, 0},
    {"OptionTwoKeepsAnyValue", &kTwoDeckRow, 2, 9, 9},
};

// Each case runs with a fresh fixture, so the options it does not set are still 0; the check of
// the stored view relies on that.
class LayoutOptionTest : public ConnectionControlTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(LayoutOptionTest, TheValueIsClampedStoredAndShown) {
    const OptionCase& test = GetParam();
    Connect(test.row);
    Deliveries shown(kLayoutOptions, 0, test.property);
    EXPECT_TRUE(Send(kLayoutOptions, test.value, test.property));
    EXPECT_EQ(Control().GetLayoutOption(test.property), test.expected);
    EXPECT_EQ(shown.Now(), test.expected);
    // The setting holds the performance mode whichever option changed.
    EXPECT_EQ(StoredDeckView(), test.property == 0 ? test.expected : 0);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// The valid options are 0 to 3. The value 1 would be accepted by option 0 or 1, so a stray index
// that was wrapped or clamped onto one of them would show up in the loop.
TEST_F(ConnectionControlTest, AnOptionBeyondTheFourIsIgnored) {
    Connect(&kFourDeckRow);
    Send(kLayoutOptions, 1, 7);
    Send(kToggleLayoutOptions, 1, 5);
    for (int32_t option = 0; option < CUserIOConnectionControl::kLayoutOptionCount; ++option)
        EXPECT_EQ(Control().GetLayoutOption(option), 0);
}

TEST_F(ConnectionControlTest, TheToggleStepsThroughTheModesTheControllerAllows) {
    struct Case {
        const ControllerTableRow* row;
        std::vector<int32_t> modes;
    };
    // From mode 0, four decks go 1, 2, 3 and back to 0. With two decks the toggle alternates
    // between 1 and 0 and never reaches the library view, although that view can be set directly.
    const Case cases[] = {{&kFourDeckRow, {1, 2, 3, 0}}, {&kTwoDeckRow, {1, 0, 1, 0}}};
    for (const Case& test : cases) {
        Connect(test.row);
        // Puts the mode back to 0, since the control lives on from the previous case.
        Send(kLayoutOptions, 0);
        Deliveries held(kToggleLayoutOptions, 0, 0);
        std::vector<int32_t> seen;
        for (size_t i = 0; i < test.modes.size(); ++i) {
            // A press and its release together move one step, so each pair adds one entry to the
            // list.
            Send(kToggleLayoutOptions, 1);
            EXPECT_EQ(held.Now(), 1) << "lit while held";
            Send(kToggleLayoutOptions, 0);
            EXPECT_EQ(held.Now(), 0);
            seen.push_back(Control().GetLayoutOption(0));
        }
        EXPECT_EQ(seen, test.modes) << test.row->deckCount << " decks";
    }
}

TEST_F(ConnectionControlTest, TheLibraryToggleReturnsToTheViewBeforeIt) {
    Connect(&kFourDeckRow);
    // These are the views other than the library view, and the four-deck row keeps each as sent.
    // For view 2 the mode goes 2, 3, 3 and back to 2.
    for (int32_t view : {0, 1, 2}) {
        Send(kLayoutOptions, view);
        Send(kToggleLibraryMode, 1);
        EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kLibraryView);
        // Another way into the library view meanwhile does not lose the view to return to.
        Send(kLayoutOptions, CUserIOConnectionControl::kLibraryView);
        Send(kToggleLibraryMode, 0);  // a release toggles too
        EXPECT_EQ(Control().GetLayoutOption(0), view);
    }
}

TEST_F(ConnectionControlTest, OpenWidgetsOnAFourDeckControllerMoveToTheLibraryViewAndHoldIt) {
    Connect(&kFourDeckRow);
    // The value 2 counts as widgets open, while 1, sent further down, ends the hold.
    BroadcastMessage(kWidgetsOpen, 2);
    EXPECT_TRUE(Control().AreWidgetsOpen());
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kLibraryView);

    // Horizontal is refused with the reason, shown for three seconds.
    Send(kLayoutOptions, CUserIOConnectionControl::kHorizontal);
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kLibraryView);
    // The clock has not moved since the refusal, so the three seconds start at the same instant
    // whether the sending or this first run begins them.
    gStatusBarManager->Run();
    EXPECT_EQ(StatusText(), u"You need to close some widgets to change to this performance mode");
    gClock += 2500;
    gStatusBarManager->Run();
    EXPECT_EQ(StatusText(), u"You need to close some widgets to change to this performance mode");
    // 2500 + 600 = 3100 ms, just past the 3000 the text is shown for.
    gClock += 600;
    gStatusBarManager->Run();
    EXPECT_EQ(StatusText(), u"");
    // The vertical views stay open to the DJ.
    Send(kLayoutOptions, CUserIOConnectionControl::kTwoDeckVertical);
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kTwoDeckVertical);

    BroadcastMessage(kWidgetsOpen, 1);
    EXPECT_FALSE(Control().AreWidgetsOpen());
    Send(kLayoutOptions, CUserIOConnectionControl::kHorizontal);
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kHorizontal);
}

TEST_F(ConnectionControlTest, WidgetsOnATwoDeckControllerChangeNothing) {
    Connect(&kTwoDeckRow);
    BroadcastMessage(kWidgetsOpen, 2);
    EXPECT_FALSE(Control().AreWidgetsOpen());
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kHorizontal);
}

TEST_F(ConnectionControlTest, ThePadsTakeTheModesHeight) {
    // The layout's pad: the modes' sizes scale it, 110 being its own.
    auto* pad = new CGUIElement();
    pad->SetName(u"Pad A");
    pad->mMinHeight = 72;
    // Registration lets the control reach the pad through the layout manager. The test still owns
    // it and has to unregister it before the delete, or the manager would be left with a dangling
    // pointer.
    gLayoutManager->RegisterElement(pad);
    struct Case {
        const ControllerTableRow* row;
        int32_t mode;
        int32_t height;
    };
    // Only the two-deck vertical view with fewer than four decks gives 130; the same view on a
    // four-deck controller stays at 110.
    const Case cases[] = {{&kTwoDeckRow, 1, 130}, {&kTwoDeckRow, 0, 110}, {nullptr, 1, 130},
                          {&kFourDeckRow, 2, 110}, {&kFourDeckRow, 1, 110}, {&kTwoDeckRow, 3, 110}};
    for (const Case& test : cases) {
        Connect(test.row);
        Send(kLayoutOptions, test.mode);
        EXPECT_EQ(Control().GetPadHeight(), test.height) << "mode " << test.mode;
        // The size is worked out from the original 72 each time: 72 * 130 / 110 is 85 in whole
        // numbers, and 110 gives 72 again. Scaling the current size instead would turn 85 into 71
        // on the way back.
        EXPECT_EQ(pad->mMinHeight, 72 * test.height / 110) << "mode " << test.mode;
    }
    gLayoutManager->UnregisterElement(pad);
    delete pad;
}

TEST_F(ConnectionControlTest, TheAnalyticsScreenNamesTheViewAndTheOpenPanel) {
    Connect(&kFourDeckRow);
    struct Case {
        int32_t mode;
        int32_t panelMessage;  // 0: none open
        // The view's name, followed by a colon and the panel's name if one is open. The library
        // view gives an empty name even with a panel open.
        std::u16string name;
    };
    const Case cases[] = {{0, 0, u"Horizontal"},
                          {1, kOpenEffectPanel, u"2 Deck Vertical: Effects Panel"},
                          {2, kOpenSamplePlayerWidget, u"4 Deck Vertical: Sampler Player"},
                          {3, kOpenRecordPanel, u""}};
    gLayoutManager->SetSamplePlayerEnabled(true);
    for (const Case& test : cases) {
        Send(kLayoutOptions, test.mode);
        if (test.panelMessage) BroadcastMessage(test.panelMessage, 1);
        EXPECT_EQ(Control().GetAnalyticsScreenName(), test.name);
        // The same message with 0 closes the panel, so it does not carry over into the next case's
        // name.
        if (test.panelMessage) BroadcastMessage(test.panelMessage, 0);
    }
}

// --- Connection and restart ---------------------------------------------------------------------------

TEST_F(ConnectionControlTest, TheDeckViewSurvivesARestartAndIsClampedForASmallerController) {
    Connect(&kFourDeckRow);
    Send(kLayoutOptions, CUserIOConnectionControl::kFourDeckVertical);
    EXPECT_EQ(StoredDeckView(), 2);

    // The setting store outlives the manager, so a new manager finds the view its predecessor
    // saved.
    DropManager();
    MakeManager();
    EXPECT_EQ(Control().GetLayoutOption(0), 0) << "applied when a controller connects";
    Deliveries shown(kLayoutOptions, 0, 0);
    EXPECT_EQ(shown.Now(), 0);
    Connect(&kFourDeckRow);
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kFourDeckVertical);
    EXPECT_EQ(shown.Now(), 2);

    // The stored 2 is cut to 0 for two decks and the 0 is written back, so the four-deck view is
    // no longer remembered after this connection.
    DropManager();
    MakeManager();
    Connect(&kTwoDeckRow);
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kHorizontal);
    EXPECT_EQ(StoredDeckView(), 0);
}

TEST_F(ConnectionControlTest, AConnectionShowsTheModeEvenWhenItDidNotChange) {
    Deliveries shown(kLayoutOptions, 0, 0);
    EXPECT_EQ(shown.Now(), 0);
    // The mode is 0 before and after, so only a growing number of deliveries can show that the
    // connection sent it again.
    const size_t before = shown.values.size();
    Connect(&kTwoDeckRow);
    PollUserOutputBindings();
    ASSERT_GT(shown.values.size(), before);
    EXPECT_EQ(shown.values.back(), 0);
}

TEST_F(ConnectionControlTest, ControllerOutputsFollowTheConnectedDecks) {
    struct Case {
        const ControllerTableRow* row;
        int32_t count;
    };
    for (const Case& test : {Case{nullptr, 1}, Case{&kTwoDeckRow, 2}, Case{&kFourDeckRow, 4}}) {
        // The row is stored without a broadcast: these outputs are worked out from the current row
        // when polled. With no controller the count is 1, so deck A alone reads as connected.
        gConnectedDeviceRow.store(test.row);
        for (int32_t deck = 0; deck < 4; ++deck) {
            Deliveries connected(kDeckConnected, deck, 0);
            Deliveries count(kDeckCount, deck, 0);
            EXPECT_EQ(connected.Now(), deck < test.count ? 1 : 0) << "deck " << deck;
            EXPECT_EQ(count.Now(), test.count);
        }
    }
}

TEST_F(ConnectionControlTest, TheDeckSlotsFollowTheControllersOrder) {
    struct Case {
        int32_t modeMessage;
        int32_t decks[4];  // the deck shown in slots 0..3
    };
    const Case cases[] = {{kConnectedMode, {0, 1, 2, 3}}, {kAHDXMode, {0, 3, 1, 2}}, {kNS6Mode, {0, 3, 2, 1}}};
    for (const Case& test : cases) {
        // The layout mode is the message's distance from kConnectedMode, which is itself mode 0.
        SetCurrentLayoutMode(test.modeMessage - kConnectedMode);
        for (int32_t slot = 0; slot < 4; ++slot) {
            for (int32_t deck = 0; deck < 4; ++deck) {
                // The slot travels as the property. With kAHDXMode slot 1 belongs to deck 3, so
                // among the four decks only deck 3 reads 1 there.
                Deliveries shown(kDeckSlot, deck, slot);
                EXPECT_EQ(shown.Now(), deck == test.decks[slot] ? 1 : 0) << "slot " << slot << " deck " << deck;
            }
        }
    }
}

TEST_F(ConnectionControlTest, TheLayoutIdsSentFromAControllersThreadWaitForTheFrameTick) {
    Connect(&kFourDeckRow);
    // The join guarantees that both messages have been sent before the checks, so the unchanged
    // state shows that they are waiting and not merely late.
    std::thread driver([] {
        Send(kLayoutOptions, CUserIOConnectionControl::kTwoDeckVertical);
        Send(kDeckActive, 1, 0, 2);
    });
    driver.join();
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kHorizontal);
    EXPECT_FALSE(Control().IsDeckActive(2));
    DrainUserIOQueue();
    EXPECT_EQ(Control().GetLayoutOption(0), CUserIOConnectionControl::kTwoDeckVertical);
    EXPECT_TRUE(Control().IsDeckActive(2));
}

// --- Active decks -------------------------------------------------------------------------------------

TEST_F(ConnectionControlTest, ActivatingDeckThreeOnALayeredControllerDeactivatesDeckOne) {
    Connect(&kFourDeckRow);
    Deliveries deckA(kDeckActive, 0, 0);
    Deliveries deckC(kDeckActive, 2, 0);
    EXPECT_EQ(Control().GetDecksThreeOrFourUsedLabel(), std::u16string(u"False"));

    EXPECT_TRUE(Send(kDeckActive, 1, 0, 2));
    EXPECT_FALSE(Send(kDeckActive, 0, 0, 2)) << "a release is not handled";
    EXPECT_EQ(deckA.Now(), 0);
    EXPECT_EQ(deckC.Now(), 1);
    // Decks 0 and 2 share side 0, decks 1 and 3 side 1. Deck C takes over its own side and leaves
    // deck B alone.
    EXPECT_EQ(mManager->GetActiveDeckOfSide(0), 2);
    EXPECT_EQ(mManager->GetActiveDeckOfSide(1), 1);
    EXPECT_EQ(Control().GetDecksThreeOrFourUsedLabel(), std::u16string(u"True"));

    // An absolute value makes the deck active whatever it was.
    Send(kDeckActive, 1, 0, 0, true);
    // Sent twice on purpose: a toggle would switch the deck off again the second time.
    Send(kDeckActive, 1, 0, 0, true);
    EXPECT_EQ(deckA.Now(), 1);
    EXPECT_EQ(deckC.Now(), 0);
    EXPECT_EQ(mManager->GetActiveDeckOfSide(0), 0);
    EXPECT_EQ(Control().GetDecksThreeOrFourUsedLabel(), std::u16string(u"True")) << "for the whole session";
}

// The usage event the control sends as the program ends, read back from the figures' own store: the
// DJ agreed to them, and the collection service is a port where nothing listens, so the hits stay.
TEST_F(ConnectionControlTest, TheExitsUsageEventSaysWhetherDeckThreeOrFourWasUsed) {
    const std::string folder = testfiles::ScratchPath("connection-usage");
    SetServiceAddressForTesting(EWebService::kAnalytics, {"127.0.0.1", std::to_string(testhttps::ClosedPort())});
    for (const bool used : {false, true}) {
        SCOPED_TRACE(used);
        // Each round starts with an empty store, so the hit of the previous round cannot be
        // counted again.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        StartAnalyticsSession("Velmar DJ nuvel", "1.0.0", (folder + "/DJ").c_str(), "UA-1234-1", false);
        GAI::Analytics* analytics = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
        ASSERT_NE(analytics, nullptr);
        Connect(&kFourDeckRow);
        if (used) {
            Send(kDeckActive, 1, 0, 2);
            Send(kDeckActive, 1, 0, 0);  // back to deck A: the session still used deck C
        }
        // The event is sent while the manager is destroyed, so the hits are read after this and
        // before the analytics instance goes.
        DropManager();
        std::vector<std::string> labels;
        for (const GAI::StoredHit& stored : analytics->GetStore().FetchHits(100, 0)) {
            const std::string& text = stored.hit.parameters;
            // The parameters are percent-encoded, with ec, ea and el holding the category, action
            // and label. Hits of other categories are skipped.
            if (text.find("&ec=4%20Decks&") == std::string::npos) continue;
            EXPECT_NE(text.find("&ea=Deck%203%20or%204%20Used%20in%20Session&"), std::string::npos) << text;
            const size_t at = text.find("&el=");
            // The label starts 4 characters after the match, past "&el=", and runs to the next
            // ampersand. If it is the last parameter, the oversized length makes substr take the
            // rest. A missing label is recorded as an empty string, which fails the comparison
            // below.
            labels.push_back(at == std::string::npos ? "" : text.substr(at + 4, text.find('&', at + 4) - at - 4));
        }
        // Comparing the whole list also checks that the event was sent exactly once.
        EXPECT_EQ(labels, std::vector<std::string>{used ? "True" : "False"});
        GAI::Analytics::DestroyInstanceForTesting();
        MakeManager();
    }
    SetServiceAddressForTesting(EWebService::kAnalytics, {});
    std::filesystem::remove_all(folder);
}

TEST_F(ConnectionControlTest, WithoutLayersAPressTogglesOnlyItsDeck) {
    Connect(&kTwoDeckRow);
    Send(kDeckActive, 1, 0, 0);
    EXPECT_FALSE(Control().IsDeckActive(0));
    EXPECT_FALSE(Control().IsDeckActive(2));
    // The side keeps deck A although that deck has just been switched off.
    EXPECT_EQ(mManager->GetActiveDeckOfSide(0), 0) << "deck C never takes the side";
    EXPECT_EQ(Control().GetDecksThreeOrFourUsedLabel(), std::u16string(u"False"));
}

TEST_F(ConnectionControlTest, ADisconnectionMakesDecksAAndBActiveAndLetsTheExternalDeckGo) {
    ExternalDeckRecorder external;
    Connect(&kFourDeckRow);
    Send(kDeckActive, 1, 0, 3);
    ASSERT_EQ(mManager->GetActiveDeckOfSide(1), 3);
    gConnectedDeviceRow.store(nullptr);
    BroadcastMessage(kDisconnectedMode, 1);
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(Control().IsDeckActive(deck), deck < 2);
    EXPECT_EQ(mManager->GetActiveDeckOfSide(1), 1);
    EXPECT_EQ(external.count, 0) << "only the controller with an external deck lets it go";

    Connect(&kExternalDeckRow);
    gConnectedDeviceRow.store(nullptr);  // the row is gone by the time the disconnection is heard
    BroadcastMessage(kDisconnectedMode, 1);
    // The control can only have learned from the earlier connection that this controller has an
    // external deck.
    EXPECT_EQ(external.count, 1);
}

// --- Waveform view ------------------------------------------------------------------------------------

TEST_F(ConnectionControlTest, TheWaveformViewCyclesAndSkipsTheGridViewWhileGridsAreOff) {
    struct Case {
        bool grids;
        std::vector<int32_t> views;
    };
    for (const Case& test : {Case{false, {0, 1, 0, 1}}, Case{true, {2, 0, 1, 2}}}) {
        // The grid switch is set while no manager exists, so the new control starts with it
        // already in place.
        DropManager();
        SetBeatGridsEnabled(test.grids);
        MakeManager();
        Deliveries waveforms(kViewWaveforms, 0, 0);
        Deliveries grid(kViewBeatgrid, 0, 0);
        EXPECT_EQ(Control().GetWaveformView(), 1);
        std::vector<int32_t> seen;
        for (size_t i = 0; i < test.views.size(); ++i) {
            EXPECT_TRUE(Send(kViewWaveforms, 1));
            EXPECT_FALSE(Send(kViewWaveforms, 0));
            const int32_t view = Control().GetWaveformView();
            seen.push_back(view);
            // The waveform output is lit in views 1 and 2, the grid output in view 1 alone. From
            // the starting view 1 the presses give 2, 0, 1, 2 with grids on; with them off, view 2
            // is left out.
            EXPECT_EQ(waveforms.Now(), view != 0 ? 1 : 0);
            EXPECT_EQ(grid.Now(), view == 1 ? 1 : 0);
        }
        EXPECT_EQ(seen, test.views) << (test.grids ? "grids on" : "grids off");
    }
}

}  // namespace
