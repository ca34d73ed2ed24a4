// The tap-tempo buttons of the decks, pressed through the UserIO hub as the window's tap button, the
// keyboard's tap keys and a controller send them, on a clock the test moves. Deck A holds a song held
// in memory, loaded by CDeckManager::LoadSong with its reader thread; its speed comes from blocks
// rendered as the audio thread renders them. The song writer exists but never runs: a song it should
// write is only seen in its queues.
//
// Also the beat-grid lock of the same deck, which ends a tap sequence, and the effect insert's tap
// tempo, whose second tap only chooses the window.
#include "../support/DeckTestSupport.h"
#include "../support/StatusBarRig.h"
#include "OutputValues.h"
#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "audio/TapTempoControl.h"
#include "control/UserIOGridEditControl.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "control/UserIOTapTempoControl.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kSongSeconds = 30.0;
constexpr double kSongBpm = 120.0;

std::atomic<uint32_t> gClock{50000};
uint32_t TestClock() { return gClock.load(); }

class LoadableSong : public decktest::CLoadableMemorySong {
public:
    LoadableSong() : CLoadableMemorySong(std::vector<float>(2 * static_cast<size_t>(kSongSeconds * 44100.0), 0.0f), 44100.0) {}
};

class TapTempoControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        gClock = 50000;
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        gTapTempoDeck = -1;
        gSongWriterManager = new CSongWriterManager;
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        mSong = new LoadableSong;
        mSong->AddRef();
        mSong->SetTempo(kSongBpm);
        mManager->LoadSong(0, mSong, nullptr, true, nullptr);
        ASSERT_EQ(mManager->GetSong(0), mSong);
    }
    void TearDown() override {
        gConnectedDeviceRow.store(nullptr);
        gDeckManager = nullptr;
        delete mManager;
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        mSong->Release();
        gTapTempoDeck = -1;
        DiscardPostedMessages();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
    }

    CTurntableDecoder& Deck() { return *mManager->GetDecoder(0); }
    CUserIOTapTempoControl& Control(int32_t deck = 0) { return *mManager->GetDeck(deck)->mTapTempoControl; }
    static void Send(int32_t id, int32_t value, int32_t deck = 0) {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0), false);
    }
    // One press and release of the tap button, `afterMs` after the clock's time.
    static void TapAfter(uint32_t afterMs, int32_t deck = 0) {
        gClock += afterMs;
        Send(kTapTempo, 1, deck);
        Send(kTapTempo, 0, deck);
    }
    // Arms the deck and taps the first beat, then one tap after each interval.
    static void TapIntervals(const std::vector<uint32_t>& intervals, int32_t deck = 0) {
        TapAfter(0, deck);
        TapAfter(0, deck);
        for (uint32_t interval : intervals) TapAfter(interval, deck);
    }
    // The deck plays at the speed long enough for its stable speed to settle.
    void PlayAtSpeed(double speed) {
        Deck().SetPitch(speed);
        decktest::PlayFrom(Deck(), 1.0);
        decktest::RenderBlocks(Deck(), 200);
    }
    intptr_t Manager() const { return reinterpret_cast<intptr_t>(static_cast<CVirtualPlayerManager*>(mManager)); }
    std::u16string SongBpmText() { return mSong->CopyFieldText(kFieldBpm); }

    CDeckManager* mManager = nullptr;
    LoadableSong* mSong = nullptr;
};

TEST(TapFolding, AnIntervalFoldsIntoTheOctaveWindowOfTheFirstInterval) {
    struct Case {
        double first, interval, folded;
    } cases[] = {
        {200, 200, 400},   // up into 250..500
        {400, 1300, 325},  // down twice
        {500, 375, 750},   // the lower bound itself is out: 375..750
        {700, 1000, 1000}, // the upper bound itself is in
        {1000, 1600, 800},
        {1000, 700, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.interval));
        EXPECT_DOUBLE_EQ(FoldTapInterval(c.interval, ChooseTapWindow(c.first)), c.folded);
    }
    // Without a window nothing folds (and nothing loops for ever).
    EXPECT_DOUBLE_EQ(FoldTapInterval(1600, TapWindow{}), 1600);
}

TEST_F(TapTempoControlTest, TapsMeasureTheSongsOwnTempoAtTheDecksSpeed) {
    struct Case {
        const char* name;
        double speed;  // 0: the deck stands
        std::vector<uint32_t> intervals;
        double tempo;
        int32_t state;
    } cases[] = {
        {"TapsOf200MsFoldTo400", 1.0, {200, 200}, 150.0, CUserIOTapTempoControl::kMeasured},
        {"TheMeanOfAFirstSecondAndAFoldedOne", 1.0, {1000, 1600}, (60.0 + 75.0) / 2.0, CUserIOTapTempoControl::kMeasured},
        // 128 BPM on the whole-millisecond clock: three intervals of 469 ms and one of 468 average
        // 128.0002, played 8 % fast.
        {"AtSpeed108TheTapsAreTheSongs128Over108", 1.08, {469, 469, 469, 468}, 128.0002 / 1.08,
         CUserIOTapTempoControl::kApplying},
        // A standing deck's speed is 0: the taps are the song's own tempo, not an endless one.
        {"OnAStandingDeckTheTapsAreTheSongsTempo", 0.0, {500, 500, 500}, 120.0, CUserIOTapTempoControl::kApplying},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(kTapTempoCancel, 1);
        if (c.speed > 0.0) {
            PlayAtSpeed(c.speed);
            ASSERT_NEAR(Deck().GetStableSpeed(), c.speed, 1e-6);
        } else {
            decktest::StandAt(Deck(), 1.0);
            ASSERT_LT(Deck().GetStableSpeed(), CUserIOTapTempoControl::kSlowestSpeed);
        }
        TapAfter(0);
        EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kArmed);
        EXPECT_EQ(gTapTempoDeck.load(), 0);
        TapAfter(0);
        EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kFirstBeat);
        for (uint32_t interval : c.intervals) TapAfter(interval);
        EXPECT_NEAR(Control().GetTappedTempo(), c.tempo, 0.001);
        EXPECT_EQ(Control().GetState(), c.state);
    }
}

TEST_F(TapTempoControlTest, FiveSilentBeatsAfterThreeIntervalsWriteTheTempoToTheSong) {
    PlayAtSpeed(1.08);
    TapIntervals({469, 469, 469, 468});
    ASSERT_EQ(Control().GetState(), CUserIOTapTempoControl::kApplying);
    ASSERT_TRUE(Control().IsActive());
    EXPECT_FALSE(IsSongQueuedForWriting(mSong));

    // Five beats at 118.52 BPM are 2531 ms.
    gClock += 2500;
    Control().Run();
    EXPECT_EQ(SongBpmText(), u"120.00");
    EXPECT_TRUE(Control().IsActive());

    gClock += 40;
    Control().Run();
    EXPECT_EQ(SongBpmText(), u"118.52");
    EXPECT_TRUE(IsSongQueuedForWriting(mSong));
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);
    EXPECT_EQ(gTapTempoDeck.load(), -1);
    EXPECT_FALSE(Control().IsActive());
}

TEST_F(TapTempoControlTest, TheSetKeyAppliesAndEverySequenceEndsThere) {
    // Two intervals do not apply by themselves; the set key writes them.
    decktest::StandAt(Deck(), 1.0);
    TapIntervals({400, 400});
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kMeasured);
    Send(kTapTempoSet, 1);
    EXPECT_EQ(SongBpmText(), u"150.00");
    EXPECT_TRUE(IsSongQueuedForWriting(mSong));
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);

    // Armed only: nothing measured, nothing written, the sequence still ends.
    TapAfter(0);
    Send(kTapTempoSet, 1);
    EXPECT_EQ(SongBpmText(), u"150.00");
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);
    EXPECT_EQ(gTapTempoDeck.load(), -1);
}

TEST_F(TapTempoControlTest, DoubleAndHalfStepByOctavesWithinTheirLimits) {
    struct Case {
        const char* name;
        std::vector<uint32_t> intervals;  // empty: nothing tapped, the song's BPM is the base
        std::vector<int32_t> presses;
        double tempo;
    } cases[] = {
        // The control's tapped tempo lives on after a sequence ends: the cases follow each other.
        {"WithoutTapsTheSongsBpmDoubles", {}, {kTapTempoDouble}, 240.0},
        {"HalfStopsAt30", {}, {kTapTempoHalf, kTapTempoHalf, kTapTempoHalf, kTapTempoHalf}, 30.0},
        {"DoubleOf160Is320AndStaysThere", {375, 375}, {kTapTempoDouble, kTapTempoDouble}, 320.0},
        {"HalfOf160Is80", {375, 375}, {kTapTempoHalf}, 80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mSong->SetTempo(kSongBpm);
        if (!c.intervals.empty()) TapIntervals(c.intervals);
        for (int32_t id : c.presses) Send(id, 1);
        EXPECT_DOUBLE_EQ(Control().GetTappedTempo(), c.tempo);
        EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kMeasured);
        // A doubled or halved value is applied even without a history.
        Send(kTapTempoSet, 1);
        EXPECT_EQ(mSong->mTempo.load(), c.tempo);
    }
}

TEST_F(TapTempoControlTest, ResetCancelANewSongAndALockedBpmEndOrRefuseTheSequence) {
    TapIntervals({500});
    Send(kTapTempoReset, 1);
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kArmed);
    Send(kTapTempoReset, 1);
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);
    EXPECT_EQ(gTapTempoDeck.load(), -1);

    TapIntervals({500});
    Send(kTapTempoCancel, 1);
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);

    TapIntervals({500});
    BroadcastMessage(kChangedSongDeck, 1, Manager());  // another deck's song
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kMeasured);
    BroadcastMessage(kChangedSongDeck, 0, 0);  // a sample-player slot's song
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kMeasured);
    BroadcastMessage(kChangedSongDeck, 0, Manager());
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);
    EXPECT_EQ(gTapTempoDeck.load(), -1);

    StatusBarRig status;
    mSong->SetBpmLock(true, false);
    TapIntervals({500, 500, 500});
    gStatusBarManager->Run();
    EXPECT_EQ(status.Element()->GetText(), u"Error: Cannot edit the bpm, bpm is locked.");
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);
    EXPECT_EQ(gTapTempoDeck.load(), -1);
    EXPECT_EQ(SongBpmText(), u"120.00");
}

TEST_F(TapTempoControlTest, ADeckChangeArmsTheNextDeckOfTheController) {
    static ControllerTableRow fourDecks;
    fourDecks.deckCount = 4;
    struct Case {
        const ControllerTableRow* row;
        int32_t from;
        int32_t to;
    } cases[] = {{nullptr, -1, 0}, {nullptr, 0, 0}, {&fourDecks, 0, 1}, {&fourDecks, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        gConnectedDeviceRow.store(c.row);
        for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck) Send(kTapTempoCancel, 1, deck);
        gTapTempoDeck = c.from;
        // The keyboard sends the change to the tap deck (none: the hub's deck 0).
        Send(kTapTempoDeckChange, 1, c.from < 0 ? 0 : c.from);
        EXPECT_EQ(gTapTempoDeck.load(), c.to);
        EXPECT_EQ(Control(c.to).GetState(), CUserIOTapTempoControl::kArmed);
    }
}

// Taps arrive on a controller's thread while the window's task and the output poll read the same
// sequence: the sanitizers see every field cross under the control's lock. A reset every fourth
// press keeps the sequence from applying itself (that hands the task to the window's thread).
TEST_F(TapTempoControlTest, TapsFromAnotherThreadMeetTheTaskAndThePoll) {
    std::atomic<bool> done{false};
    std::thread controller([&] {
        for (int32_t i = 0; i < 400; ++i) {
            if (i % 4 == 3)
                Send(kTapTempoReset, 1);
            else
                TapAfter(300);
        }
        done = true;
    });
    while (!done) {
        Control().Run();
        PollUserOutputBindings();
        std::this_thread::yield();
    }
    controller.join();
    EXPECT_DOUBLE_EQ(Control().GetTappedTempo(), 200.0);
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kArmed);
}

// The state and the tapped tempo the window and the controllers show follow every change at the
// next poll, whoever makes it; what changes neither leaves the deck's count of their changes where
// it stood, so that the poll does not ask for them again.
TEST_F(TapTempoControlTest, TheShownStateAndTempoFollowEveryWriterAndOnlyThem) {
    OutputValues shown({kTapTempoState, kTapTempoBPM}, 0);
    const std::atomic<uint32_t>* changes = Control().OutputChangeCount(kTapTempoState, 0);
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(Control().OutputChangeCount(kTapTempoBPM, 0), changes);
    EXPECT_EQ(shown.Int(kTapTempoState), CUserIOTapTempoControl::kIdle);
    const struct {
        const char* name;
        std::function<void()> write;
        int32_t state;
        int32_t bpm;
    } writers[] = {
        {"a tap from the window arms", [] { TapAfter(0); }, CUserIOTapTempoControl::kArmed, 0},
        {"the controller's taps measure", [] { TapAfter(0), TapAfter(400), TapAfter(400); },
         CUserIOTapTempoControl::kMeasured, 150},
        {"the keyboard doubles", [] { Send(kTapTempoDouble, 1); }, CUserIOTapTempoControl::kMeasured, 300},
        {"a reset re-arms", [] { Send(kTapTempoReset, 1); }, CUserIOTapTempoControl::kArmed, 300},
        {"a new song on the deck ends it", [this] { BroadcastMessage(kChangedSongDeck, 0, Manager()); },
         CUserIOTapTempoControl::kIdle, 300},
        {"three intervals apply by themselves", [] { TapIntervals({500, 500, 500}); },
         CUserIOTapTempoControl::kApplying, 120},
        {"the time-out applies", [this] { gClock += 10000, Control().Run(); }, CUserIOTapTempoControl::kIdle, 120},
        {"the taps halve", [] { Send(kTapTempoHalf, 1); }, CUserIOTapTempoControl::kMeasured, 60},
        {"the set key applies", [] { Send(kTapTempoSet, 1); }, CUserIOTapTempoControl::kIdle, 60},
        {"a deck change arms the next deck", [] { Send(kTapTempoDeckChange, 1); }, CUserIOTapTempoControl::kArmed, 60},
        {"a cancel ends it", [] { Send(kTapTempoCancel, 1); }, CUserIOTapTempoControl::kIdle, 60},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        w.write();
        EXPECT_EQ(shown.Int(kTapTempoState), w.state);
        EXPECT_EQ(shown.Int(kTapTempoBPM), w.bpm);
        // Neither the polls nor what another deck or the sample player's slot does moves the count.
        const uint32_t standing = changes->load();
        PollUserOutputBindings();
        TapIntervals({500}, 1);
        BroadcastMessage(kChangedSongDeck, 1, Manager());
        BroadcastMessage(kChangedSongDeck, 0, 0);
        PollUserOutputBindings();
        EXPECT_EQ(changes->load(), standing);
    }
    // The engine's lamp follows the deck's engine, which counts nothing: it is asked at every poll.
    EXPECT_EQ(Control().OutputChangeCount(kTapTempo, 0), nullptr);
}

// The beat-grid buttons of the same deck: a locked grid refuses the edits with its status text, the
// lock toggle unlocks it, and locking ends the deck's tap sequence.
TEST_F(TapTempoControlTest, ALockedGridRefusesEditsAndLockingItEndsTheTapSequence) {
    StatusBarRig status;
    TapIntervals({500});
    ASSERT_EQ(Control().GetState(), CUserIOTapTempoControl::kMeasured);
    Send(kGridLockToggle, 1);
    EXPECT_TRUE(mSong->IsGridLocked());
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);
    EXPECT_TRUE(IsSongQueuedForWriting(mSong));

    EXPECT_TRUE(SendUserIOMessage(kGridSet, NewUserIOIntMessage(kGridSet, kDefaultDecks, 0, 1, 0), false));
    gStatusBarManager->Run();
    EXPECT_EQ(status.Element()->GetText(), CUserIOGridEditControl::kLockedText);
    // The anchor is refused without a word.
    status.Element()->SetText(u"");
    EXPECT_TRUE(SendUserIOMessage(kGridAdjustAnchor, NewUserIOIntMessage(kGridAdjustAnchor, kDefaultDecks, 0, 1, 0), false));
    gStatusBarManager->Run();
    EXPECT_EQ(status.Element()->GetText(), u"");

    // The grid lock is the BPM lock: no tap counts while it holds. Only a press toggles it.
    TapIntervals({500});
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kIdle);
    Send(kGridLockToggle, 1);
    Send(kGridLockToggle, 0);
    EXPECT_FALSE(mSong->IsGridLocked());
    TapIntervals({500});
    EXPECT_EQ(Control().GetState(), CUserIOTapTempoControl::kMeasured);
    EXPECT_FALSE(SendUserIOMessage(kGridSet, NewUserIOIntMessage(kGridSet, kDefaultDecks, 0, 1, 0), false));
}

TEST(InsertTapTempo, TheSecondTapChoosesTheWindowAndTheThirdGivesTheFirstTempo) {
    gClock = 1000;
    platform::SetMillisecondClockForTesting(&TestClock);
    CTapTempoControl tap;
    tap.Tap();
    gClock += 600;
    tap.Tap();
    EXPECT_EQ(tap.mState, 2);
    EXPECT_EQ(tap.mTempo, 0.0);
    gClock += 1200;
    tap.Tap();
    EXPECT_DOUBLE_EQ(tap.mTempo, 100.0);  // 1200 folds to 600 in 500..1000
    // Five beats at 100 BPM without a tap end the sequence.
    gClock += 3000;
    tap.Run();
    EXPECT_EQ(tap.mState, 2);
    gClock += 1;
    tap.Run();
    EXPECT_EQ(tap.mState, 0);
    platform::SetMillisecondClockForTesting(nullptr);
}

}  // namespace
