// The playback engine as a sync participant (its tempo, the tempo and phase it takes from the
// sync manager, the one-time phase jump), its output value, and the loop-button, jog-wheel and
// knob messages of the deck flavour. Sync calls run on a thread marked real-time.
#include "../support/BusSpy.h"
#include "../support/DeckTestSupport.h"
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "platform/RealtimeGuard.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using decktest::MemoryDeck;

constexpr double kRate = 44100.0;

std::vector<float> Silence(double seconds) { return std::vector<float>(2 * static_cast<size_t>(seconds * kRate), 0.0f); }

template <class Call>
void OnAudioThread(Call&& call) {
    platform::RealtimeThreadScope realtime;
    call();
}

// Holds a lock on another thread until released, as a control or the loader would.
class LockHolder {
public:
    explicit LockHolder(CLock& lock) : mThread([this, &lock] {
        lock.Lock();
        mHeld = true;
        while (!mRelease) std::this_thread::yield();
        lock.Unlock();
    }) {
        while (!mHeld) std::this_thread::yield();
    }
    ~LockHolder() {
        mRelease = true;
        mThread.join();
    }

private:
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mRelease{false};
    std::thread mThread;
};

}  // namespace

TEST(DecoderSync, WithoutASongTheTempoIsMissingAndTheCurrentTempoIs120) {
    CTurntableDecoder d;
    EXPECT_EQ(d.GetTempo(), -1.0);
    EXPECT_EQ(d.GetCurrentTempo(), 120.0);
    MemoryDeck deck(d, Silence(1.0), kRate, false);
    EXPECT_EQ(d.GetTempo(), -1.0);  // a song without a BPM
    deck.song->SetTempo(128.0);
    EXPECT_EQ(d.GetTempo(), 128.0);
    d.SetPitch(1.1);
    EXPECT_DOUBLE_EQ(d.GetCurrentTempo(), 1.1 * 128.0);
    EXPECT_EQ(d.BarPhaseAt(3.3), 0.0);  // no grid while grids are off
    EXPECT_EQ(d.NearestBarPosition(3.3), 3.3);
}

TEST(DecoderSync, TempoSyncSetsTheSpeedFromTheSyncTempoAndABpmOf0SwitchesSyncOff) {
    struct Case {
        const char* what;
        int32_t multiple;
        bool reverse, quartz;
        double speed;
    };
    const Case cases[] = {
        {"plain", 0, false, false, 126.0 / 120.0},
        {"reverse", 0, true, false, -126.0 / 120.0},
        {"quartz", 0, false, true, 1.0},
        {"quartz in reverse", 0, true, true, -1.0},
        {"half", 1, false, false, 0.5 * 126.0 / 120.0},
        {"double", 2, false, false, 2.0 * 126.0 / 120.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTurntableDecoder d;
        MemoryDeck deck(d, Silence(1.0), kRate, false);
        deck.song->SetTempo(120.0);
        d.SetSyncMode(CSyncableObject::kTempoSync, false);
        d.SetSyncTempo(126.0);
        d.mTempoMultiple = c.multiple;
        d.mVelocity.mReverse = c.reverse;
        d.mVelocity.mQuartz = c.quartz;
        OnAudioThread([&] { d.ApplyTempo(); });
        EXPECT_DOUBLE_EQ(d.GetPitch(), c.speed);
        EXPECT_TRUE(d.IsLocked());
    }
    CTurntableDecoder d;
    MemoryDeck deck(d, Silence(1.0), kRate, false);
    d.SetSyncMode(CSyncableObject::kTempoSync, false);
    d.SetSyncLock(true);
    OnAudioThread([&] { d.ApplyTempo(); });
    EXPECT_EQ(d.GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_FALSE(d.IsLocked());
}

// In beat sync a deck that is not yet locked jumps once by the bar-phase error (4 beats a bar,
// scaled by the multiple) and locks; locked, a remaining error only drops it to tempo sync. While
// another thread holds its main lock the jump waits for a later tick.
TEST(DecoderSync, ABarPhaseErrorMovesAnUnlockedDeckOnceAndLocksIt) {
    struct Case {
        double error;
        int32_t multiple;
        double shift;  // s
    };
    const Case cases[] = {
        {0.01, 0, 4 * 0.01 * 60.0 / 120.0},
        {-0.02, 0, 4 * -0.02 * 60.0 / 120.0},
        {0.01, 1, 2 * 0.01 * 60.0 / 120.0},
        {0.01, 2, 8 * 0.01 * 60.0 / 120.0},
        {0.98, 0, 4 * -0.02 * 60.0 / 120.0},  // wrapped into -0.5..0.5
        {0.0005, 0, 0.0},                     // below 0.001: no jump, but locked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.error << " x" << c.multiple);
        CTurntableDecoder d;
        MemoryDeck deck(d, Silence(10.0), kRate, false);
        deck.song->SetTempo(120.0);
        d.SetPositionMs(5000.0, false);
        d.SetSyncMode(CSyncableObject::kBeatSync, false);
        d.mTempoMultiple = c.multiple;
        d.SetSyncPhase(c.error);
        {
            LockHolder busy(d.mLock);
            OnAudioThread([&] { d.ApplyTempo(); });
            EXPECT_EQ(d.mPlayPosition.load(), 5.0);
            EXPECT_EQ(d.IsLocked(), c.shift == 0.0);
        }
        OnAudioThread([&] { d.ApplyTempo(); });
        EXPECT_NEAR(d.mPlayPosition.load(), 5.0 + c.shift, 1e-12);
        EXPECT_TRUE(d.IsLocked() || d.GetSyncMode() == CSyncableObject::kTempoSync);
        OnAudioThread([&] { d.ApplyTempo(); });  // once only
        EXPECT_NEAR(d.mPlayPosition.load(), 5.0 + c.shift, 1e-12);
    }
}

// The one-time phase jump lines the follower's nearest onset up with the master's: the follower
// ends as far past its onset as the master is past its own. Without an onset near the master's
// position there is nothing to line up with, and the follower stays where it is.
TEST(DecoderSync, ThePhaseJumpLinesUpOnsetsAndLeavesTheDeckAloneWithoutAMasterOnset) {
    for (bool masterHasOnsets : {true, false}) {
        SCOPED_TRACE(masterHasOnsets ? "master with onsets" : "master without onsets");
        CSyncManager manager;
        gSyncManager = &manager;
        CTurntableDecoder master, follower;
        MemoryDeck masterDeck(master, masterHasOnsets ? decktest::Bursts(8.0, {0.5, 1.5, 2.5}) : Silence(8.0), kRate);
        MemoryDeck followerDeck(follower, decktest::Bursts(8.0, {1.0, 2.0, 3.0}), kRate);
        masterDeck.song->SetTempo(120.0);
        followerDeck.song->SetTempo(120.0);
        master.SetPositionMs(1600.0, false);
        follower.SetPositionMs(2300.0, false);
        master.Play();
        follower.Play();
        master.JoinSync();
        follower.JoinSync();
        manager.EngageSync(&master, &follower);
        EXPECT_TRUE(follower.mAlignPhaseOnce);
        OnAudioThread([&] { manager.Tick(); });
        EXPECT_EQ(manager.GetTempoMaster(), &master);
        EXPECT_FALSE(follower.mAlignPhaseOnce);
        if (masterHasOnsets)
            EXPECT_NEAR(follower.mPlayPosition.load(), 2.0 + (1.6 - 1.5), 0.01);
        else
            EXPECT_EQ(follower.mPlayPosition.load(), 2.3);
        master.LeaveSync();
        follower.LeaveSync();
        gSyncManager = nullptr;
    }
}

// A sync press links the follower's speed to the master: at the next audio callback the master
// clock takes the master's tempo (its song's BPM at its rate) and the follower follows the clock, so
// the master tempo read-outs show the master's tempo.
TEST(DecoderSync, EngagingSyncGivesTheMasterClockTheMastersTempo) {
    CSyncManager manager;
    gSyncManager = &manager;
    CTurntableDecoder master, follower;
    MemoryDeck masterDeck(master, Silence(4.0), kRate);
    MemoryDeck followerDeck(follower, Silence(4.0), kRate);
    masterDeck.song->SetTempo(120.0);
    followerDeck.song->SetTempo(100.0);
    master.SetPitch(1.05);
    master.Play();
    follower.Play();
    master.JoinSync();
    follower.JoinSync();
    auto callback = [&] {
        OnAudioThread([&] {
            RunVelocityPassesBeforeRender();
            manager.Tick();
            UpdateVelocityPositionsAfterRender(256, kRate);
        });
    };
    callback();
    CGhostVelocityManager* clock = gMasterVelocityManager.load();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->mCurrentTempo.load(), 0.0) << "no deck in sync";

    manager.EngageSync(&master, &follower);
    callback();
    callback();
    EXPECT_EQ(follower.mVelocity.GetLeader(), clock);
    EXPECT_EQ(master.mVelocity.GetLeader(), &master.mVelocity);
    EXPECT_NEAR(clock->mCurrentTempo.load(), 126.0, 1e-9) << "120 BPM at 1.05";
    EXPECT_NEAR(follower.GetCurrentTempo(), 126.0, 1e-9);

    // Engaged the other way round, both follow the clock.
    manager.EngageSync(&follower, &master);
    callback();
    EXPECT_EQ(master.mVelocity.GetLeader(), clock);
    EXPECT_EQ(follower.mVelocity.GetLeader(), clock);

    master.LeaveSync();
    follower.LeaveSync();
    gSyncManager = nullptr;
}

TEST(DecoderSync, TheOutputValueIsTheSyncMode) {
    CTurntableDecoder d;
    d.mDeckId = 2;
    d.SetSyncMode(CSyncableObject::kTempoSyncStopped, false);
    UserIO_MessageData* value = d.GetOutputValue(nullptr, kDeckSyncState, 2, 0);
    ASSERT_NE(value, nullptr);
    auto* number = static_cast<UserIO_IntMessageData*>(value);
    EXPECT_EQ(number->value, CSyncableObject::kTempoSyncStopped);
    EXPECT_EQ(number->userio_event, kDeckSyncState);
    EXPECT_EQ(number->deck_id, 2);
    EXPECT_EQ(number->deck_set, kDefaultDecks);
    delete value;
    EXPECT_EQ(d.GetOutputValue(nullptr, kDeckSyncState + 1, 2, 0), nullptr);
}

namespace {

// The deck manager's decks A and B, each with a song in memory.
class DeckMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        for (int i = 0; i < 2; ++i) {
            mDecks[i] = std::make_unique<MemoryDeck>(*mManager->GetDecoder(i), Silence(20.0), kRate, false);
            mDecks[i]->song->SetTempo(120.0);
        }
    }
    void TearDown() override {
        for (auto& deck : mDecks) deck.reset();
        gDeckManager = nullptr;
        delete mManager;
        DiscardPostedMessages();
    }
    CTurntableDecoder& Deck(int i) { return *mManager->GetDecoder(i); }

    CDeckManager* mManager = nullptr;
    std::unique_ptr<MemoryDeck> mDecks[2];
};

}  // namespace

TEST_F(DeckMessagesTest, NextAndPreviousLoopStepThroughTheSlotsAndWrapAfter9) {
    struct Case {
        int32_t id, from, to;
    };
    const Case cases[] = {
        {kNextLoopA, 9, 0},
        {kNextLoopA, 3, 4},
        {kPreviousLoopA, 4, 3},
    };
    for (const Case& c : cases) {
        mManager->SelectLoopPanelSlot(0, c.from);
        BroadcastMessage(c.id, 0, 0);
        EXPECT_EQ(mManager->GetLoopPanelSelection(0), c.to);
        EXPECT_EQ(mManager->GetLoopPanelSelection(1), CDeck::kLoopPanelClosed);  // deck B ignores A's
    }
    mManager->SelectLoopPanelSlot(1, 9);
    BroadcastMessage(kNextLoopB, 0, 0);
    EXPECT_EQ(mManager->GetLoopPanelSelection(1), 0);
}

// Only one of decks A and B edits a loop point with the jog wheel at a time.
TEST_F(DeckMessagesTest, AJogWheelTakingALoopPointOnOneDeckEndsTheOthersEdit) {
    CTurntableDecoder& a = Deck(0);
    CTurntableDecoder& b = Deck(1);
    a.SetLoopInEditMode(true);
    EXPECT_TRUE(a.mLoopInEdit);
    b.SetLoopInEditMode(true);  // deck B's jog wheel takes its loop in (kJogWheelInB with 1)
    EXPECT_TRUE(b.mLoopInEdit);
    EXPECT_FALSE(a.mLoopInEdit);
    a.SetLoopOutEditMode(true);
    EXPECT_FALSE(b.mLoopInEdit);
    EXPECT_FALSE(b.mLoopOutEdit);
    EXPECT_TRUE(a.mLoopOutEdit);
    // The knobs of each deck.
    float value = 2.0f;
    BroadcastMessage(kStartTimeKnobB, reinterpret_cast<intptr_t>(&value), 0);
    BroadcastMessage(kBrakingKnobA, reinterpret_cast<intptr_t>(&value), 0);
    EXPECT_DOUBLE_EQ(b.mStartTime.load(), 2.0 * 0.05);
    EXPECT_DOUBLE_EQ(a.mStartTime.load(), 0.0);
    EXPECT_DOUBLE_EQ(a.mBrakeTime.load(), static_cast<double>(2.0f) * 0.085);
}

// A deck's engine joins the sync manager while it exists and leaves both lists when it goes; a
// tick after the deletion of a deck that never got merged touches nothing of it.
TEST(DeckSyncMembership, ADeletedDeckIsInNeitherListOfTheSyncManager) {
    CSyncManager manager;
    gSyncManager = &manager;
    auto* decks = new CDeckManager(CDeckManager::kMaxDecks);
    CTurntableDecoder* a = decks->GetDecoder(0);
    EXPECT_TRUE(manager.IsPending(a));
    OnAudioThread([&] { manager.Tick(); });
    EXPECT_TRUE(manager.IsActive(a));
    delete decks;
    auto* again = new CDeckManager(CDeckManager::kMaxDecks);
    delete again;  // joined and deleted between two ticks
    EXPECT_EQ(manager.GetActiveList().Count(), 0);
    OnAudioThread([&] { manager.Tick(); });
    gSyncManager = nullptr;
}

// The loop buttons of deck A: save into the first free slot (and select it), lock, clear only while
// unlocked, loop-in edit on and off, reloop.
TEST_F(DeckMessagesTest, TheLoopButtonsSaveLockClearEditAndReloopTheDecksLoop) {
    CTurntableDecoder& a = Deck(0);
    CSongInfo& song = *mDecks[0]->song;
    BusSpy spy({kSetCurrentLoopDeckA});
    a.mLoopIn = 1000.0;
    a.mLoopOut = 2000.0;
    BroadcastMessage(kSaveLoopA, 0, 0);
    EXPECT_EQ(song.GetMarker(0)->mStart, 1000);
    EXPECT_EQ(song.GetMarker(0)->mEnd, 2000);
    EXPECT_EQ(mManager->GetLoopPanelSelection(0), 0);
    EXPECT_EQ(spy.LastP(kSetCurrentLoopDeckA), 0);
    a.mLoopIn = 3000.0;
    a.mLoopOut = 3500.0;
    BroadcastMessage(kSaveLoopA, 0, 0);  // slot 0 holds a loop: the next free one
    EXPECT_EQ(mManager->GetLoopPanelSelection(0), 1);
    EXPECT_EQ(song.GetMarker(1)->mStart, 3000);
    EXPECT_EQ(song.GetMarker(0)->mStart, 1000);
    EXPECT_EQ(spy.LastP(kSetCurrentLoopDeckA), 1);

    BroadcastMessage(kLockLoopA, 0, 0);
    EXPECT_TRUE(a.IsLoopLocked());
    BroadcastMessage(kClearLoopA, 0, 0);  // locked: kept
    EXPECT_TRUE(a.IsSavedLoopSet(1));
    BroadcastMessage(kLockLoopA, 0, 0);
    EXPECT_FALSE(a.IsLoopLocked());
    BroadcastMessage(kClearLoopA, 0, 0);
    EXPECT_FALSE(a.IsSavedLoopSet(1));
    EXPECT_TRUE(a.IsSavedLoopSet(0));

    a.mLoopIn = 1000.0;
    a.mLoopOut = 2000.0;
    BroadcastMessage(kReloopButtonA, 0, 0);
    EXPECT_TRUE(a.IsLoopActive());
    BroadcastMessage(kInAdjustButtonA, 0, 0);
    EXPECT_TRUE(a.mLoopInEdit);
    BroadcastMessage(kInAdjustButtonA, 0, 0);
    EXPECT_FALSE(a.mLoopInEdit);
    BroadcastMessage(kInAdjustButtonB, 0, 0);  // deck B's button: deck A's edit stays off
    EXPECT_FALSE(a.mLoopInEdit);
}
