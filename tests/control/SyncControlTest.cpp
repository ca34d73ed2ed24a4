// The sync buttons of the decks and of the sample player, pressed through the UserIO hub as the
// window's buttons and a controller's send them. The decks hold WAV songs made by sox whose BPMs are
// set on the songs, loaded by the deck manager; a controller row connected by the test decides how
// many decks the sync buttons choose among. The deck engines join the sync manager of the test when
// the deck manager makes them.
#include "../deck/DeckEndToEnd.h"
#include "../gui/ColorManagerState.h"
#include "../support/BusSpy.h"
#include "../support/StatusBarRig.h"
#include "BuiltInWindow.h"
#include "OutputValues.h"
#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "control/UserIODJExternalDeckControl.h"
#include "control/UserIOSyncControl.h"
#include "controllers/MIDIClock.h"
#include "deck/ExternalClock.h"
#include "controllers/ControllerTable.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SyncManager.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "platform/Registry.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<uint32_t> gClock{20000};
uint32_t TestClock() { return gClock.load(); }

ControllerTableRow RowWithDecks(int32_t decks) {
    ControllerTableRow row;
    row.deckCount = decks;
    return row;
}
const ControllerTableRow kTwoDeckRow = RowWithDecks(2);
const ControllerTableRow kFourDeckRow = RowWithDecks(4);

// What reaches kCuePointMode of one deck: the presses of the button and the settings that end the
// cue point mode (value 0 with set_absolute).
class CueModeProbe : public CUserIOMessageReceiver {
public:
    explicit CueModeProbe(int32_t deck) : mProbeDeck(deck) { SubscribeUserIOInput(kCuePointMode, this, deck, kDefaultDecks); }
    ~CueModeProbe() override { UnsubscribeUserIOInput(kCuePointMode, this, mProbeDeck, kDefaultDecks); }
    bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
        if (message->set_absolute) endings += message->GetInt() == 0 ? 1 : 100;
        return false;
    }
    int32_t mProbeDeck;
    int32_t endings = 0;
};

class SyncControlTest : public decktest::DeckEndToEnd {
protected:
    void SetUp() override {
        // Before the decks: each deck's engine joins it when it is made.
        gSyncManager = &mSync;
        DestroyUserIOHub();
        DeckEndToEnd::SetUp();
        mTone = MakeWave("tone.wav", 1.0, "sine 440");
    }
    void TearDown() override {
        gConnectedDeviceRow.store(nullptr);
        platform::SetMillisecondClockForTesting(nullptr);
        DeckEndToEnd::TearDown();
        gSyncManager = nullptr;
    }

    // A song of the tone file with the BPM set on it, loaded on the deck.
    CTurntableDecoder& Load(int32_t deck, double bpm) {
        CSongInfo* song = Song(mTone);
        song->SetTempo(bpm);
        mManager->LoadSong(deck, song, nullptr, true, nullptr);
        EXPECT_EQ(mManager->GetSong(deck), song);
        return Engine(deck);
    }
    CTurntableDecoder& Engine(int32_t deck) { return *mManager->GetDecoder(deck); }
    // What a button of the window sends: an integer press (1) or release (0) of deck set 0, property 0.
    static bool Press(int32_t id, int32_t deck, bool down, int32_t deckSet = kDefaultDecks) {
        return SendUserIOMessage(id, NewUserIOIntMessage(id, deckSet, deck, down ? 1 : 0, 0), false);
    }
    static void Click(int32_t id, int32_t deck) {
        Press(id, deck, true);
        Press(id, deck, false);
    }
    // The sample player with its four slots' engines, its settings in the test's folder.
    std::unique_ptr<CSamplePlayerManager> SamplePlayer(CTurntableDecoder* (&slots)[4]) {
        gColorManager.mCurrentProfile = 0;  // its three sync-all colours differ
        platform::Registry::Default().SetRootFolder(mDir + "/registry");
        auto player = std::make_unique<CSamplePlayerManager>();
        gSamplePlayerManager = player.get();
        player->Init();
        for (int32_t i = 0; i < 4; ++i) slots[i] = player->GetDecoder(i);
        return player;
    }

    ColorManagerState mColours;
    CSyncManager mSync;
    std::string mTone;
};

// --- The partner a sync press follows ---------------------------------------------------------------

struct DeckState {
    double bpm = 0.0;  // 0: no song
    bool running = false;
    bool synced = false;
};

struct PartnerCase {
    const char* name;
    const ControllerTableRow* row;  // null: no controller connected
    bool externalDeck;
    bool rightSideShowsB;
    int32_t presser;
    std::array<DeckState, 4> decks;
    int32_t partner;  // -1: the press is refused
};

const PartnerCase kPartnerCases[] = {
    {"TwoDecksAFollowsB", &kTwoDeckRow, false, true, 0, {{{120, false, false}, {126, false, false}}}, 1},
    {"TwoDecksBFollowsA", &kTwoDeckRow, false, true, 1, {{{120, false, false}, {126, false, false}}}, 0},
    {"TwoDecksEveryOtherDeckFollowsA", &kTwoDeckRow, false, true, 3,
     {{{120, false, false}, {126, true, false}, {}, {128, false, false}}}, 0},
    // With two decks the partner is fixed: a partner without a tempo is refused.
    {"TwoDecksAWithBWithoutTempo", &kTwoDeckRow, false, true, 0,
     {{{120, false, false}, {}, {124, true, false}, {128, true, false}}}, -1},
    // Without a controller the window's decks A and B pair as on a two-deck controller.
    {"NoControllerWindowDecksPair", nullptr, false, true, 1, {{{120, true, false}, {126, false, false}}}, 0},
    {"NoControllerDeckAWithBWithoutTempo", nullptr, false, true, 0, {{{120, false, false}}}, -1},
    {"FourDecksRunningSyncedBeatsRunning", &kFourDeckRow, false, true, 0,
     {{{120, false, false}, {126, true, false}, {}, {128, true, true}}}, 3},
    {"FourDecksRunningSyncedBeatsStoppedSynced", &kFourDeckRow, false, true, 0,
     {{{120, false, false}, {126, false, true}, {}, {128, true, true}}}, 3},
    {"FourDecksStoppedSyncedBeatsRunning", &kFourDeckRow, false, true, 0,
     {{{120, false, false}, {126, true, false}, {}, {128, false, true}}}, 3},
    {"FourDecksRunningBeatsStopped", &kFourDeckRow, false, true, 0,
     {{{120, false, false}, {126, false, false}, {}, {128, true, false}}}, 3},
    {"FourDecksActiveDeckFirstAtEqualRank", &kFourDeckRow, false, true, 0,
     {{{120, false, false}, {126, false, false}, {}, {128, false, false}}}, 1},
    {"FourDecksRunningLayerPartnerBeatsStoppedOtherSide", &kFourDeckRow, false, true, 1,
     {{{120, false, false}, {126, false, false}, {}, {128, true, false}}}, 3},
    {"FourDecksOwnSidesOtherDeck", &kFourDeckRow, false, true, 0, {{{120, false, false}, {}, {124, false, false}}}, 2},
    {"FourDecksNoneUsable", &kFourDeckRow, false, true, 0, {{{120, true, false}}}, -1},
    // An external deck makes three: the other side's active deck, which the side flag names.
    {"ExternalDeckOtherSidesActiveDeck", &kTwoDeckRow, true, true, 0,
     {{{120, false, false}, {126, false, false}, {}, {128, true, false}}}, 1},
    {"ExternalDeckRightSideShowsD", &kTwoDeckRow, true, false, 0,
     {{{120, false, false}, {126, true, false}, {}, {128, false, false}}}, 3},
};

void PrintTo(const PartnerCase& test, std::ostream* out) { *out << test.name; }

class SyncPartnerTest : public SyncControlTest, public ::testing::WithParamInterface<PartnerCase> {};

TEST_P(SyncPartnerTest, TheSyncPressEngagesTempoSyncWithTheChosenPartner) {
    const PartnerCase& test = GetParam();
    StatusBarRig status;
    gConnectedDeviceRow.store(test.row);
    if (test.externalDeck) Press(kConnectExternalDecks, 0, true, kExternalDecks);
    mManager->mSideFlags[1] = test.rightSideShowsB ? 1 : 0;
    for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck) {
        const DeckState& state = test.decks[static_cast<size_t>(deck)];
        if (state.bpm == 0.0) continue;
        CTurntableDecoder& engine = Load(deck, state.bpm);
        if (state.running) engine.SetPlaying(true, false, true);
        if (state.synced) engine.SetSyncMode(CSyncableObject::kTempoSync, false);
    }

    Click(kBeatSync, test.presser);
    gStatusBarManager->Run();
    CTurntableDecoder& presser = Engine(test.presser);
    if (test.partner < 0) {
        EXPECT_EQ(status.Element()->GetText(), u"Sync requires tracks with bpm on both decks.");
        EXPECT_EQ(mSync.GetEngagedMaster(), nullptr);
        EXPECT_EQ(presser.GetSyncMode(), CSyncableObject::kSyncOff);
        return;
    }
    EXPECT_EQ(status.Element()->GetText(), u"");
    EXPECT_EQ(mSync.GetEngagedMaster(), static_cast<CSyncableObject*>(&Engine(test.partner)));
    EXPECT_EQ(presser.GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_EQ(Engine(test.partner).GetSyncMode(), CSyncableObject::kTempoSync);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncPartnerTest, ::testing::ValuesIn(kPartnerCases),
                         [](const ::testing::TestParamInfo<PartnerCase>& info) { return info.param.name; });

// --- Sync off, the cue point mode and the lamps --------------------------------------------------------

// Sync off on the master takes it out of sync, stops it leading, resets its pitch and ends the cue
// point mode; its lamp is lit while the button is held.
TEST_F(SyncControlTest, SyncOffLeavesSyncClearsTheMasterAndResetsThePitch) {
    gConnectedDeviceRow.store(&kTwoDeckRow);
    Load(0, 120.0);
    Load(1, 126.0);
    Click(kBeatSync, 1);
    ASSERT_EQ(mSync.GetEngagedMaster(), static_cast<CSyncableObject*>(&Engine(0)));
    OutputValues lamps({kSyncOff, kBeatSync}, 0, kDefaultDecks);
    EXPECT_EQ(lamps.Int(kBeatSync), 1);
    CueModeProbe cueMode(0);
    BusSpy bus({kResetPitch});

    EXPECT_FALSE(Press(kSyncOff, 0, true));
    EXPECT_EQ(lamps.Int(kSyncOff), 1);
    EXPECT_EQ(Engine(0).GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_EQ(mSync.GetEngagedMaster(), nullptr);
    EXPECT_EQ(bus.Count(kResetPitch, 0), 1);
    EXPECT_EQ(cueMode.endings, 1);
    EXPECT_EQ(lamps.Int(kBeatSync), 0);
    EXPECT_EQ(Engine(1).GetSyncMode(), CSyncableObject::kTempoSync);  // the follower is left as it is

    Press(kSyncOff, 0, false);
    EXPECT_EQ(lamps.Int(kSyncOff), 0);
    EXPECT_EQ(bus.Count(kResetPitch), 1);
    EXPECT_EQ(cueMode.endings, 1);

    // The sync press linked the follower's speed to its master; its sync off gives it its own back.
    EXPECT_EQ(Engine(1).mVelocity.GetLeader(), &Engine(0).mVelocity);
    Press(kSyncOff, 1, true);
    Press(kSyncOff, 1, false);
    EXPECT_EQ(Engine(1).mVelocity.GetLeader(), &Engine(1).mVelocity);
}

// A sync press ends the cue point mode at once, or, while the cue-mode button is held, when that
// button is let go; the mode button alone ends nothing.
TEST_F(SyncControlTest, ASyncPressEndsTheCuePointModeNowOrWhenTheModeButtonIsLetGo) {
    struct Case {
        const char* name;
        bool holdMode;
        int32_t syncId;  // 0: no sync press
        int32_t endingsWhileHeld;
    };
    for (const Case& test : {Case{"sync", false, kBeatSync, 1}, Case{"sync off", false, kSyncOff, 1},
                             Case{"sync while held", true, kBeatSync, 0}, Case{"sync off while held", true, kSyncOff, 0},
                             Case{"mode button alone", true, 0, 0}}) {
        SCOPED_TRACE(test.name);
        CueModeProbe cueMode(0);
        if (test.holdMode) {
            EXPECT_FALSE(Press(kCuePointMode, 0, true));
        }
        if (test.syncId) Click(test.syncId, 0);
        EXPECT_EQ(cueMode.endings, test.endingsWhileHeld);
        if (!test.holdMode) continue;
        EXPECT_TRUE(Press(kCuePointMode, 0, false));
        EXPECT_EQ(cueMode.endings, test.syncId ? 1 : 0);
        // A second release has nothing left to end.
        EXPECT_TRUE(Press(kCuePointMode, 0, false));
        EXPECT_EQ(cueMode.endings, test.syncId ? 1 : 0);
    }
}

// The sync button is lit in tempo and beat sync; the controller's sync lamp is steady in tempo sync
// and blinks at 2 Hz in beat sync (lit for the first 250 ms of each 500).
TEST_F(SyncControlTest, TheSyncLampIsSteadyInTempoSyncAndBlinksInBeatSync) {
    platform::SetMillisecondClockForTesting(&TestClock);
    CTurntableDecoder& engine = Load(0, 120.0);
    OutputValues lamps({kBeatSync, kHardwareBeatSync}, 0, kDefaultDecks);
    struct Case {
        int32_t mode;
        uint32_t clock;
        int32_t button, lamp;
    };
    for (const Case& test : {Case{CSyncableObject::kSyncNoTempo, 20000, 0, 0}, Case{CSyncableObject::kSyncOff, 20000, 0, 0},
                             Case{CSyncableObject::kTempoSyncStopped, 20300, 1, 1}, Case{CSyncableObject::kTempoSync, 20300, 1, 1},
                             Case{CSyncableObject::kBeatSync, 20000, 1, 1}, Case{CSyncableObject::kBeatSync, 20249, 1, 1},
                             Case{CSyncableObject::kBeatSync, 20250, 1, 0}, Case{CSyncableObject::kBeatSync, 20499, 1, 0},
                             Case{CSyncableObject::kBeatSyncStopped, 20500, 1, 1},
                             Case{CSyncableObject::kBeatSyncStopped, 20750, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "mode " << test.mode << " at " << test.clock);
        gClock = test.clock;
        engine.SetSyncMode(test.mode, true);
        EXPECT_EQ(lamps.Int(kBeatSync), test.button);
        EXPECT_EQ(lamps.Int(kHardwareBeatSync), test.lamp);
    }
}

// --- The sample player's sync-all buttons --------------------------------------------------------------

// Sync-all puts every slot that took part in sync into beat sync (its stopped form for a stopped
// slot) and leaves a slot whose press found no tempo alone; its lamp and colour follow, and the
// window is told to show the off button. Sync-all off takes them out again.
TEST_F(SyncControlTest, SyncAllDrivesTheSlotsThatTookPartAndColoursItsButton) {
    CTurntableDecoder* slots[4];
    auto player = SamplePlayer(slots);
    slots[0]->SetSyncMode(CSyncableObject::kSyncNoTempo, true);
    slots[1]->SetSyncMode(CSyncableObject::kSyncOff, true);
    slots[2]->SetSyncMode(CSyncableObject::kTempoSync, true);
    slots[2]->Play();  // running; the slots hold no song, so a play press would leave them standing
    slots[3]->SetSyncMode(CSyncableObject::kTempoSyncStopped, true);
    OutputValues lamp({kBeatSyncAll}, 0, kSamplePlayerDecks);
    BusSpy bus({kShowTQ7AllOffButton});
    EXPECT_EQ(lamp.Int(kBeatSyncAll), 0);  // slot 1 is off
    EXPECT_EQ(bus.Count(kShowTQ7AllOffButton), 0);

    EXPECT_FALSE(Press(kBeatSyncAll, 0, true, kSamplePlayerDecks));
    EXPECT_EQ(slots[0]->GetSyncMode(), CSyncableObject::kSyncNoTempo);
    EXPECT_EQ(slots[1]->GetSyncMode(), CSyncableObject::kBeatSyncStopped);
    EXPECT_EQ(slots[2]->GetSyncMode(), CSyncableObject::kBeatSync);
    EXPECT_EQ(slots[3]->GetSyncMode(), CSyncableObject::kBeatSyncStopped);
    EXPECT_EQ(slots[1]->mPhaseRing[0], CSyncableObject::kNoDeviation);  // its phase history starts afresh
    EXPECT_EQ(lamp.Int(kBeatSyncAll), 1);
    auto colour = [] {
        const std::shared_ptr<UserIO_MessageData> sent = GetUserIOLastValue(kBeatSyncAllBackground, 0, kSamplePlayerDecks, 0);
        return sent ? static_cast<uint32_t>(sent->GetValue()) : 0xFFFFFFFFu;
    };
    EXPECT_EQ(colour(), GetThemeColor(kRGBFullSyncButton));
    EXPECT_EQ(bus.Count(kShowTQ7AllOffButton, 1), 1);

    // No slot runs in beat sync: all in sync, the armed colour.
    slots[2]->SetSyncMode(CSyncableObject::kTempoSync, true);
    EXPECT_EQ(lamp.Int(kBeatSyncAll), 1);
    EXPECT_EQ(colour(), GetThemeColor(kRGBArmedSyncButton));
    EXPECT_EQ(bus.Count(kShowTQ7AllOffButton, 1), 2);

    Press(kBeatSyncAllOff, 0, true, kSamplePlayerDecks);
    EXPECT_EQ(slots[0]->GetSyncMode(), CSyncableObject::kSyncNoTempo);
    for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(slots[i]->GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_EQ(lamp.Int(kBeatSyncAll), 0);
    EXPECT_EQ(colour(), GetThemeColor(kRGBInfoDisplay));
    EXPECT_EQ(bus.Count(kShowTQ7AllOffButton, 0), 1);
    // An unchanged state sends nothing more.
    EXPECT_EQ(lamp.Int(kBeatSyncAll), 0);
    EXPECT_EQ(bus.Count(kShowTQ7AllOffButton), 3);

    player.reset();
    platform::Registry::Default().SetRootFolder(mDir + "/gone");
}

// The button's colour and the off button follow the slots at every poll though nothing shows the
// sync-all lamp: asking for its value is what sends them.
TEST_F(SyncControlTest, SyncAllColoursItsButtonThoughNothingShowsItsLamp) {
    CTurntableDecoder* slots[4];
    auto player = SamplePlayer(slots);
    for (CTurntableDecoder* slot : slots) slot->SetSyncMode(CSyncableObject::kTempoSync, true);
    BusSpy bus({kShowTQ7AllOffButton});
    PollUserOutputBindings();
    const std::shared_ptr<UserIO_MessageData> sent = GetUserIOLastValue(kBeatSyncAllBackground, 0, kSamplePlayerDecks, 0);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(sent->GetValue()), GetThemeColor(kRGBArmedSyncButton));
    EXPECT_EQ(bus.Count(kShowTQ7AllOffButton, 1), 1);
    player.reset();
    platform::Registry::Default().SetRootFolder(mDir + "/gone");
}

// --- The window's sync buttons on real songs -------------------------------------------------------------

// Two songs of different tempo on decks A and B, both playing, on a two-deck controller: a click on
// the window's SYNC button of deck B makes B follow A, so that B plays at A's tempo from the next
// sync tick on; a click on deck A's then makes A follow B, which now plays at A's tempo.
TEST_F(SyncControlTest, ClickingSyncOfDeckBMatchesItsTempoToDeckAs) {
    BuiltInWindow window;
    gConnectedDeviceRow.store(&kTwoDeckRow);
    CSongInfo* songA = Song(MakeWave("a.wav", 4.0, "sine 330"));
    CSongInfo* songB = Song(MakeWave("b.wav", 4.0, "sine 550"));
    songA->SetTempo(120.0);
    songB->SetTempo(126.0);
    mManager->LoadSong(0, songA, nullptr, false, nullptr);
    mManager->LoadSong(1, songB, nullptr, false, nullptr);
    ASSERT_TRUE(WaitForBlocks(0, 1 << 20));
    ASSERT_TRUE(WaitForBlocks(1, 1 << 20));
    CTurntableDecoder& a = Engine(0);
    CTurntableDecoder& b = Engine(1);
    a.Play();
    b.Play();
    // How far a deck moves in one second of its audio, after a sync tick. The first block after a
    // tempo change ramps its step from the old speed, which the tolerance below allows for.
    auto secondOfPlay = [this](CTurntableDecoder& deck) {
        {
            platform::RealtimeThreadScope realtime;
            mSync.Tick();
        }
        const double before = deck.GetPositionSeconds();
        Render(deck, static_cast<int32_t>(kRate));
        return deck.GetPositionSeconds() - before;
    };
    constexpr double kRampAllowance = 1e-4;
    EXPECT_NEAR(secondOfPlay(a), 1.0, kRampAllowance);
    EXPECT_NEAR(secondOfPlay(b), 1.0, kRampAllowance);

    ASSERT_TRUE(BuiltInWindow::Click(u"Sync B"));
    EXPECT_EQ(b.GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_EQ(mSync.GetEngagedMaster(), static_cast<CSyncableObject*>(&a));
    EXPECT_NEAR(secondOfPlay(a), 1.0, kRampAllowance);
    EXPECT_NEAR(secondOfPlay(b), 120.0 / 126.0, kRampAllowance);
    EXPECT_NEAR(b.GetCurrentTempo(), 120.0, 1e-9);
    EXPECT_NEAR(a.GetCurrentTempo(), 120.0, 1e-9);
    PollUserOutputBindings();
    EXPECT_TRUE(BuiltInWindow::Button(u"Sync B")->IsOn());

    // Deck A's button makes A follow B, which already plays at A's tempo: nothing moves differently.
    ASSERT_TRUE(BuiltInWindow::Click(u"Sync A"));
    EXPECT_EQ(mSync.GetEngagedMaster(), static_cast<CSyncableObject*>(&b));
    EXPECT_NEAR(secondOfPlay(a), 1.0, kRampAllowance);
    EXPECT_NEAR(secondOfPlay(b), 120.0 / 126.0, kRampAllowance);
    PollUserOutputBindings();
    EXPECT_TRUE(BuiltInWindow::Button(u"Sync A")->IsOn());
}

}  // namespace

// --- The external deck -----------------------------------------------------------------------------

namespace {

// The clock's tempo as the external deck's kPitchedBPM output gives it; -1 for no value.
double PitchedBpm(CUserIODJExternalDeckControl& control) {
    std::unique_ptr<UserIO_MessageData> value(control.GetOutputValue(nullptr, kPitchedBPM, 0, 0));
    return value ? value->GetValue() : -1.0;
}

bool SendBpm(float bpm) {
    return SendUserIOMessage(kPitchedBPM, NewUserIOFloatMessage(kPitchedBPM, kExternalDecks, 0, bpm), false);
}

}  // namespace

// Play, tempo and the MIDI clock the external deck drives, block by block as the audio callback
// advances it.
TEST_F(SyncControlTest, TheExternalDeckPlaysFromZeroAndDrivesTheMIDIClockByItsTempo) {
    auto midi = std::make_shared<CMIDIClock>(nullptr);
    CUserIODJExternalDeckControl control(0, mManager, midi);
    ExternalClock& clock = control.GetClock();
    EXPECT_DOUBLE_EQ(PitchedBpm(control), 120.0);
    EXPECT_TRUE(SendBpm(124.0f));
    EXPECT_DOUBLE_EQ(PitchedBpm(control), 124.0);
    EXPECT_FALSE(midi->IsRunning());

    EXPECT_TRUE(Press(kPlay, 0, true, kExternalDecks));
    EXPECT_TRUE(midi->IsRunning());
    control.OnAudioBlock(44100, 44100.0);
    // One second at 124 BPM: 124/60 beats, the clock's units being half beats.
    EXPECT_NEAR(clock.GetPosition(), 124.0 / 120.0, 1e-9);
    EXPECT_EQ(midi->GetCurrentBeat(), CMIDIClock::BeatOfPhase(static_cast<float>(clock.GetBarPhase())));
    EXPECT_EQ(midi->GetCurrentBeat(), 3);
    {
        // 2.0667 beats in: beat 4 comes 0.9333 beats (0.4516 s at 124 BPM) after the block, and its
        // message goes out ahead of it, stamped with that time.
        const double before = CMIDIClock::NowMicroseconds();
        control.OnAudioBlock(0, 0.0);
        const double after = CMIDIClock::NowMicroseconds();
        constexpr double kToBeat4 = (3.0 - 124.0 / 60.0) * 60.0 / 124.0 * 1e6;
        midi->CollectDueMessages(after);  // beat 3, seen by the block before
        MIDIOutRecordList due = midi->CollectDueMessages(after, kToBeat4 + (after - before) + 1000.0);
        ASSERT_FALSE(due.empty());
        EXPECT_EQ(due[0].bytes[2], 4);
        EXPECT_GE(due[0].dueMicroseconds, before + kToBeat4 - 1.0);
        EXPECT_LE(due[0].dueMicroseconds, after + kToBeat4 + 1.0);
    }

    // A release stops both and keeps the position; a press starts from 0 with the next block.
    EXPECT_TRUE(Press(kPlay, 0, false, kExternalDecks));
    EXPECT_FALSE(midi->IsRunning());
    control.OnAudioBlock(4410, 44100.0);
    EXPECT_NEAR(clock.GetPosition(), 124.0 / 120.0, 1e-9);
    Press(kPlay, 0, true, kExternalDecks);
    control.OnAudioBlock(4800, 48000.0);
    EXPECT_NEAR(clock.GetPosition(), 0.1 * 124.0 / 120.0, 1e-9);

    // A tempo of 0: no tempo output at once, the MIDI clock stops with the next block.
    EXPECT_TRUE(SendBpm(0.0f));
    EXPECT_DOUBLE_EQ(PitchedBpm(control), -1.0);
    EXPECT_TRUE(midi->IsRunning());
    control.OnAudioBlock(256, 44100.0);
    EXPECT_FALSE(midi->IsRunning());

    // A released sync-off changes nothing and is still taken.
    SendBpm(126.0f);
    clock.SetSyncMode(CSyncableObject::kTempoSync, false);
    EXPECT_TRUE(Press(kSyncOff, 0, false, kExternalDecks));
    EXPECT_EQ(clock.GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_TRUE(Press(kSyncOff, 0, true, kExternalDecks));
    EXPECT_EQ(clock.GetSyncMode(), CSyncableObject::kSyncOff);
}

// Its sync press follows the controller's running deck, or is refused without a controller; sync
// off ends its lead.
TEST_F(SyncControlTest, TheExternalDeckSyncsToTheControllersRunningDeckAndSyncOffEndsItsLead) {
    StatusBarRig status;
    CUserIODJExternalDeckControl control(0, mManager, nullptr);
    ExternalClock& clock = control.GetClock();
    CTurntableDecoder& deckA = Load(0, 124.0);
    deckA.SetPlaying(true, false, true);
    Load(1, 126.0);

    EXPECT_TRUE(Press(kBeatSync, 0, true, kExternalDecks));
    gStatusBarManager->Run();
    EXPECT_EQ(status.Element()->GetText(), u"Sync requires tracks with bpm on both decks.");
    EXPECT_EQ(clock.GetSyncMode(), CSyncableObject::kSyncOff);

    gConnectedDeviceRow.store(&kTwoDeckRow);
    EXPECT_FALSE(Press(kBeatSync, 0, false, kExternalDecks));
    EXPECT_TRUE(Press(kBeatSync, 0, true, kExternalDecks));
    EXPECT_EQ(mSync.GetEngagedMaster(), static_cast<CSyncableObject*>(&deckA));
    EXPECT_EQ(clock.GetSyncMode(), CSyncableObject::kTempoSync);
    for (int i = 0; i < 4; ++i) mSync.Tick();
    EXPECT_NEAR(clock.GetSyncTempo(), 124.0, 1e-6);
    OutputValues lamps({kBeatSync}, 0, kExternalDecks);
    EXPECT_EQ(lamps.Int(kBeatSync), 1);

    // Leading deck B, sync off takes the clock out and leaves no master.
    mSync.EngageSync(&clock, &Engine(1));
    ASSERT_EQ(mSync.GetEngagedMaster(), static_cast<CSyncableObject*>(&clock));
    Press(kSyncOff, 0, true, kExternalDecks);
    EXPECT_EQ(mSync.GetEngagedMaster(), nullptr);
    EXPECT_EQ(lamps.Int(kBeatSync), 0);
}

// Synced to a playing deck, the clock's position moves so that the beat of its own nearest to it
// comes exactly when the master plays its next onset: as far ahead of the clock's new position as
// the onset lies ahead of the master's. Without an onset near the master the clock keeps its place.
// The master plays a 124 BPM song, so a second of it holds 124/120 of the clock's units (half beats
// at 120 BPM), however fast the master plays it. The onsets are found to about 10 ms.
TEST_F(SyncControlTest, SyncedToADeckTheClocksBeatComesWithTheMastersNextOnset) {
    struct Case {
        const char* name;
        bool onsets;
        double pitch;
        double master;  // s
        double clock;   // the clock's units before it aligns
        double aligned;
    };
    constexpr double kUnitsPerSecond = 124.0 / 120.0;
    const Case cases[] = {
        // The onset at 1.5 s is 0.2 s ahead; the clock's nearest beat, 7.0, comes 0.2 s from now.
        {"OnsetSoon", true, 1.0, 1.3, 7.1, 7.0 - 0.2 * kUnitsPerSecond},
        // The onset at 2.5 s is almost two beats ahead; so is the clock's nearest beat, 7.5.
        {"OnsetTwoBeatsAhead", true, 1.0, 1.6, 7.4, 7.5 - 0.9 * kUnitsPerSecond},
        // Played a quarter faster, the onset comes sooner and the clock runs as much faster: the same
        // beats.
        {"MasterPitchedUp", true, 1.25, 1.3, 7.1, 7.0 - 0.2 * kUnitsPerSecond},
        {"NoOnsetNearTheMaster", false, 1.0, 1.3, 7.1, 7.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUserIODJExternalDeckControl control(0, mManager, nullptr);
        ExternalClock& clock = control.GetClock();
        CTurntableDecoder master;
        decktest::MemoryDeck deck(master,
                                  c.onsets ? decktest::Bursts(8.0, {0.5, 1.5, 2.5, 3.5})
                                           : std::vector<float>(2 * 8 * 44100, 0.0f),
                                  44100.0);
        deck.song->SetTempo(124.0);
        master.JoinSync();
        master.SetPitch(c.pitch);
        master.SetPositionMs(c.master * 1000.0, false);
        master.Play();
        Press(kPlay, 0, true, kExternalDecks);
        control.OnAudioBlock(static_cast<int32_t>(std::lround(c.clock * 44100.0)), 44100.0);
        ASSERT_NEAR(clock.GetPosition(), c.clock, 1e-6);

        mSync.EngageSync(&master, &clock);
        for (int i = 0; i < 4; ++i) {
            platform::RealtimeThreadScope realtime;
            mSync.Tick();
        }
        ASSERT_EQ(clock.GetMaster(), static_cast<CSyncableObject*>(&master));
        EXPECT_NEAR(clock.GetSyncTempo(), 124.0 * c.pitch, 1e-6);
        EXPECT_NEAR(clock.GetPosition(), c.aligned, 0.012);
        mSync.ClearEngagedMaster(&master);
        master.LeaveSync();
    }
}

// Connected through the deck manager, the audio callback's block advances it at the device's rate;
// once disconnected it hears no input and is out of sync, even while a block still holds it.
TEST_F(SyncControlTest, TheConnectedExternalDeckRunsWithTheAudioBlocksAndGoesWhenDisconnected) {
    Press(kConnectExternalDecks, 0, true, kExternalDecks);
    std::shared_ptr<CUserIODJExternalDeckControl> control = mManager->GetExternalDeckControlShared();
    ASSERT_NE(control, nullptr);
    ExternalClock& clock = control->GetClock();
    EXPECT_TRUE(mSync.IsActive(&clock) || mSync.IsPending(&clock));
    Press(kPlay, 0, true, kExternalDecks);
    mManager->AdvanceExternalDeck(48000, 48000.0);
    EXPECT_NEAR(clock.GetPosition(), 1.0, 1e-9);

    {
        CExternalDeckBlock block(*mManager);
        Press(kDisconnectExternalDecks, 0, true, kExternalDecks);
        EXPECT_FALSE(mSync.IsActive(&clock) || mSync.IsPending(&clock));
        EXPECT_FALSE(Press(kPlay, 0, false, kExternalDecks));
        EXPECT_TRUE(clock.IsRunning());
        block.get()->OnAudioBlock(256, 48000.0);
    }
    EXPECT_EQ(mManager->GetExternalDeckControlShared(), nullptr);
    mManager->AdvanceExternalDeck(48000, 48000.0);
    EXPECT_NEAR(clock.GetPosition(), 1.0 + 256.0 / 48000.0, 1e-9);
}
