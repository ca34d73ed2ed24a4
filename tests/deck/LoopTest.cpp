// Cue points, hot cues, loops, saved loops and censor of the playback engine, run block by block as
// the audio callback runs it (32 frames at 44.1 kHz). Renders run inside the real-time guard.
#include "deck/SamplePlayerManager.h"
#include "../support/BusSpy.h"
#include "deck/TurntableDecoder.h"

#include "../support/DeckTestSupport.h"
#include "DeckReference.h"
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr double kBlockS = 32.0 / 44100.0;

using decktest::Bursts;
using decktest::RenderBlocks;

// Renders until the block start reaches `seconds` (playing forward).
void RenderTo(CTurntableDecoder& decoder, double seconds) {
    while (decoder.mPlayPosition < seconds) RenderBlocks(decoder, 1);
}

// The onset within 0.1 s after `seconds` that a loop point snaps to, looked up as the render does, on
// a thread marked real-time.
bool NextOnset(CScratchDynBuffer& buffer, double seconds, double& onset) {
    platform::RealtimeThreadScope realtime;
    return buffer.FindNextTransient(0.1, seconds, onset);
}

// An active loop 500..1000 ms whose last wrap check saw `fromMs`, now at `toMs`.
void ArmLoop(CTurntableDecoder& d, double fromMs, double toMs) {
    d.mLoopIn = d.mPreviousLoopIn = 500.0;
    d.mLoopOut = d.mPreviousLoopOut = 1000.0;
    d.mLoopActive = true;
    d.mLastLoopWrapMs = fromMs;
    d.mPlayPosition = toMs / 1000.0;
    d.mResync = false;
}

struct Deck {
    explicit Deck(std::vector<float> pcm, bool fill = true) : deck(decoder, std::move(pcm), 44100.0, fill) {}
    ~Deck() { DiscardPostedMessages(); }
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck;
};

// A deck of silence whose saved-loop selection is kept by a player manager's table.
struct SlotDeck : Deck {
    SlotDeck(int32_t seconds, int32_t deckId)
        : Deck(std::vector<float>(2 * 44100 * static_cast<size_t>(seconds), 0.0f), false) {
        decoder.mPlayerManager = &slots;
        decoder.mDeckId = deckId;
    }
    CSamplePlayerManager slots;
};

// Counts one bus message id, broadcast or posted.

}  // namespace

TEST(LoopWrap, StepsAcrossTheLoopPoints) {
    struct Case {
        double from, to, expected;
    };
    // Loop 500..1000 ms.
    const Case cases[] = {
        {990.0, 1030.0, 530.0},  // forward across the end
        {510.0, 470.0, 970.0},   // backward across the start
        {510.0, 500.0, 1000.0},  // backward onto the start
        {990.0, 1000.0, 500.0},  // forward onto the end
        {600.0, 640.0, 640.0},   // inside: untouched
        {640.0, 600.0, 600.0},
        {100.0, 140.0, 140.0},  // before the loop: untouched
        {990.0, 2000.0, 500.0},  // a step longer than the loop lands on its start
        {501.0, -200.0, 501.0},  // but never closer than 1 ms to it backwards
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        CTurntableDecoder d;
        ArmLoop(d, c.from, c.to);
        d.WrapLoop(false);
        EXPECT_NEAR(d.mPlayPosition * 1000.0, c.expected, 1e-9);
        EXPECT_EQ(d.mResync, c.expected != c.to);
    }
    {
        // A slot that stops at its loop end pauses there and says so; backwards it only says so.
        CTurntableDecoder slot;
        BusSpy crossed{kSongHasCrossedLoopEndPoint};
        slot.mDeckId = 2;
        slot.mStopAtLoopEnd = true;
        slot.Play();
        ArmLoop(slot, 990.0, 1030.0);
        slot.WrapLoop(false);
        EXPECT_TRUE(slot.IsPaused());
        slot.Play();
        slot.mForwardLatch = false;  // the latch carries a wrap's direction into the next block only
        ArmLoop(slot, 510.0, 470.0);
        slot.WrapLoop(false);
        EXPECT_FALSE(slot.IsPaused());
        DispatchPostedMessages();
        EXPECT_EQ(crossed.Count(kSongHasCrossedLoopEndPoint), 2);
        EXPECT_EQ(crossed.LastP(kSongHasCrossedLoopEndPoint), 2);
    }
    // A jump in the same block, or a loop being set, suspends the wrap.
    CTurntableDecoder d;
    ArmLoop(d, 990.0, 1030.0);
    d.WrapLoop(true);
    EXPECT_EQ(d.mPlayPosition, 1.03);
    d.mLastLoopWrapMs = 990.0;
    d.mLoopSetting = true;
    d.WrapLoop(false);
    EXPECT_EQ(d.mPlayPosition, 1.03);
}

TEST(LoopWrap, ARenderedLoopKeepsThePositionInside) {
    Deck deck(std::vector<float>(2 * 44100 * 5, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    d.Play();
    RenderTo(d, 0.5);
    d.RequestLoopIn();
    RenderBlocks(d, 1);
    const double in = d.GetLoopInMs();
    EXPECT_NEAR(in, 500.0, 1.0);
    RenderTo(d, 0.9);
    d.RequestLoopOut();
    RenderBlocks(d, 1);
    const double out = d.GetLoopOutMs();
    EXPECT_NEAR(out, 900.0, 1.0);
    EXPECT_TRUE(d.IsLoopActive());
    RenderBlocks(d, 1);
    // The reader hears of the loop (in frames), so that it can keep the loop's audio at hand.
    EXPECT_TRUE(deck.deck.reader->mLoopOn.load());
    EXPECT_NEAR(deck.deck.reader->mLoopInFrames.load(), in * 44.1, 1e-6);
    EXPECT_NEAR(deck.deck.reader->mLoopOutFrames.load(), out * 44.1, 1e-6);
    for (int32_t b = 0; b < 5000; ++b) {
        RenderBlocks(d, 1);
        ASSERT_GE(d.mPlayPosition * 1000.0, in - 1e-9) << b;
        ASSERT_LE(d.mPlayPosition * 1000.0, out + kBlockS * 1000.0) << b;
    }
    // Played backwards it wraps at the start.
    d.SetTransportButton(-1.0, CTurntableDecoder::kForcedSpeedButton, true);
    for (int32_t b = 0; b < 2000; ++b) {
        RenderBlocks(d, 1);
        ASSERT_GE(d.mPlayPosition * 1000.0, in - kBlockS * 1000.0) << b;
        ASSERT_LE(d.mPlayPosition * 1000.0, out + 1e-9) << b;
    }
    d.SetLoopActive(false, false);
    d.SetTransportButton(0.0, CTurntableDecoder::kForcedSpeedButton, false);
    RenderBlocks(d, 2000);
    EXPECT_GT(d.mPlayPosition * 1000.0, out + 100.0);
}

TEST(LoopPoints, LoopInAndOutSnapToOnsets) {
    Deck deck(Bursts(6.0, {1.0, 2.05, 4.2, 4.28}));
    CTurntableDecoder& d = deck.decoder;
    CScratchDynBuffer& buffer = deck.deck.buffer;
    double onset = 0.0;
    // The buffer's analysis places the bursts' onsets (at its step resolution).
    ASSERT_TRUE(NextOnset(buffer, 0.94, onset));
    const double first = onset;
    ASSERT_NEAR(first, 1.0, 0.02);
    d.Play();
    // A loop in shortly before an onset snaps to it.
    RenderTo(d, 0.94);
    d.RequestLoopIn();
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetLoopInMs(), first * 1000.0, 1e-6);
    // A loop out 50 ms before an onset ends on that onset.
    RenderTo(d, 2.0);
    const double start = d.mPlayPosition;
    ASSERT_TRUE(NextOnset(buffer, start, onset));
    ASSERT_NEAR(onset, 2.05, 0.02);
    d.RequestLoopOut();
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetLoopOutMs(), onset * 1000.0, 1e-6);
    d.ClearLoop();
    EXPECT_FALSE(d.HasLoop());
    // No onset within 0.1 s: the loop ends exactly at the block's start position.
    d.JumpToMs(3000.0);
    d.RequestLoopIn();
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetLoopInMs(), 3000.0, 1e-6);
    RenderTo(d, 3.5);
    double blockStart = d.mPlayPosition;
    ASSERT_FALSE(NextOnset(buffer, blockStart, onset));
    d.RequestLoopOut();
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetLoopOutMs(), blockStart * 1000.0, 1e-6);
    d.ClearLoop();
    // An onset closer than 100 ms to the loop in does not end the loop.
    d.JumpToMs(4150.0);
    d.RequestLoopIn();
    RenderBlocks(d, 1);
    const double in = d.GetLoopInMs();
    ASSERT_NEAR(in, 4200.0, 20.0);
    RenderTo(d, 4.23);
    blockStart = d.mPlayPosition;
    ASSERT_TRUE(NextOnset(buffer, blockStart, onset));
    ASSERT_LT(onset * 1000.0 - in, 100.0);
    ASSERT_GT(onset, blockStart);
    d.RequestLoopOut();
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetLoopOutMs(), blockStart * 1000.0, 1e-6);
}

// The same presses give the same loop whether or not another thread (a reader storing blocks, an
// analysis reading them) holds the deck's buffer when they come: the points snap at a later block,
// from where they were asked for, and a loop end the deck ran past meanwhile wraps it as far into
// the loop as it had run on.
TEST(LoopPoints, ALoopSetWhileAWorkerHoldsTheBufferLandsWhereOneSetWhileItIsFree) {
    struct Case {
        const char* what;
        double inAt;   // s: the loop in, or the auto loop, is asked for at the first block from here
        double outAt;  // s: the loop out is asked for here; 0 for an auto loop
        double beats;
        bool bpmKnown;
        double onset;  // s: where the loop in snaps to
    };
    const Case cases[] = {
        {"by hand, each end 50 ms before an onset", 0.95, 2.0, 0.0, false, 1.0},
        {"one beat at an unknown BPM, its end snapped", 0.95, 0.0, 1.0, false, 1.0},
        {"a sixteenth of a beat, shorter than the wait", 2.97, 0.0, 1.0 / 16.0, true, 3.0},
    };
    constexpr int32_t kHeldBlocks = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Result {
            double in, out, after;
        };
        const auto run = [&](bool held) {
            Deck deck(Bursts(6.0, {1.0, 1.52, 2.05, 3.0, 3.04}));
            CTurntableDecoder& d = deck.decoder;
            deck.deck.song->mTempo = 120.0;
            deck.deck.song->mBpmKnown = c.bpmKnown;
            d.Play();
            // A press, then 100 blocks during which a worker holds the buffer, or nobody does, and one more.
            const auto press = [&](double at, auto action) {
                RenderTo(d, at);
                std::atomic<int32_t> state{0};  // 1: the worker holds the buffer; 2: it may let go
                std::thread worker;
                if (held) {
                    worker = std::thread([&] {
                        CLockGuard hold(deck.deck.buffer.GetLock());
                        state = 1;
                        while (state != 2) std::this_thread::yield();
                    });
                    while (state != 1) std::this_thread::yield();
                }
                action();
                RenderBlocks(d, kHeldBlocks);
                state = 2;
                if (worker.joinable()) worker.join();
                RenderBlocks(d, 1);
            };
            if (c.beats > 0.0) {
                press(c.inAt, [&] { d.AutoLoop(c.beats); });
            } else {
                press(c.inAt, [&] { d.RequestLoopIn(); });
                press(c.outAt, [&] { d.RequestLoopOut(); });
            }
            Result result{d.GetLoopInMs(), d.GetLoopOutMs(), 0.0};
            EXPECT_TRUE(d.IsLoopActive());
            RenderBlocks(d, 1000);
            result.after = d.mPlayPosition;
            return result;
        };
        const Result free = run(false), held = run(true);
        EXPECT_NEAR(free.in, c.onset * 1000.0, 20.0);
        EXPECT_GT(free.out - free.in, 10.0);
        EXPECT_EQ(held.in, free.in);
        EXPECT_EQ(held.out, free.out);
        EXPECT_NEAR(held.after, free.after, 1e-9);
    }
}

TEST(LoopPoints, ALoopOutBeforeTheLoopInIsIgnoredAndLockedLoopsDoNotChange) {
    Deck deck(std::vector<float>(2 * 44100 * 3, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    d.RequestLoopOut();  // no loop in
    EXPECT_FALSE(d.IsLoopActive());
    d.mLoopIn = 2000.0;
    d.JumpToMs(1000.0);
    d.RequestLoopOut();  // loop in after the position
    EXPECT_FALSE(d.IsLoopActive());
    d.mLoopIn = 500.0;
    d.mLoopOut = 800.0;
    d.mLoopLocked = true;
    d.RequestLoopIn();
    d.RequestLoopOut();
    d.ClearLoop();
    EXPECT_FALSE(d.mLoopInRequest.load());
    EXPECT_FALSE(d.mLoopOutRequest.load());
    EXPECT_EQ(d.GetLoopInMs(), 500.0);
    EXPECT_EQ(d.GetLoopOutMs(), 800.0);
}

TEST(LoopPoints, AutoLoopsFollowTheBpm) {
    Deck deck(std::vector<float>(2 * 44100 * 10, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    d.Play();
    // Without a BPM nothing is set.
    d.AutoLoop(4.0);
    RenderBlocks(d, 1);
    EXPECT_FALSE(d.IsLoopActive());
    EXPECT_FALSE(d.mLoopSetting.load());
    deck.deck.song->mTempo = 120.0;
    deck.deck.song->mBpmKnown = true;
    RenderTo(d, 1.0);
    const double start = d.mPlayPosition;
    BusSpy panel{kUpdateLoopPanel};
    d.AutoLoop(4.0);
    RenderBlocks(d, 1);
    DispatchPostedMessages();
    EXPECT_TRUE(d.IsLoopActive());
    EXPECT_EQ(d.GetLoopBeats(), 4.0);
    EXPECT_NEAR(d.GetLoopInMs(), start * 1000.0, 1e-9);
    EXPECT_NEAR(d.GetLoopOutMs() - d.GetLoopInMs(), 2000.0, 1e-9);
    EXPECT_GE(panel.Count(kUpdateLoopPanel), 1);
    EXPECT_NEAR(d.GetLoopTempo(), 120.0, 1e-9);
    // A new length while looping keeps the loop in.
    d.AutoLoop(0.5);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetLoopInMs(), start * 1000.0, 1e-9);
    EXPECT_NEAR(d.GetLoopOutMs() - d.GetLoopInMs(), 250.0, 1e-9);
    // 0.3 beats rounds to whole eighths of a beat (0.25 beats).
    d.AutoLoop(0.3);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetLoopOutMs() - d.GetLoopInMs(), 125.0, 1e-9);

    // Another deck with a BPM takes the auto loop over from its loop in.
    Deck other(std::vector<float>(2 * 44100 * 10, 0.0f), false);
    other.deck.song->mTempo = 100.0;
    other.deck.song->mBpmKnown = true;
    other.decoder.CarryAutoLoop(d);
    other.decoder.JumpToMs(5000.0);
    RenderBlocks(other.decoder, 1);
    EXPECT_TRUE(other.decoder.IsLoopActive());
    EXPECT_NEAR(other.decoder.GetLoopInMs(), start * 1000.0, 1e-9);
    EXPECT_NEAR(other.decoder.GetLoopOutMs() - other.decoder.GetLoopInMs(), 0.25 * 600.0, 1e-9);
}

TEST(LoopPoints, ExitAndReloop) {
    Deck deck(std::vector<float>(2 * 44100 * 5, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    d.mLoopIn = 1000.0;
    d.mLoopOut = 1500.0;
    d.Play();
    d.Reloop(true, 0, false);
    EXPECT_TRUE(d.IsLoopActive());
    EXPECT_EQ(d.GetPositionSeconds(), 1.0);
    RenderBlocks(d, 1000);
    EXPECT_LE(d.mPlayPosition, 1.5);
    d.ExitLoop();
    EXPECT_FALSE(d.IsLoopActive());
    EXPECT_TRUE(d.HasLoop());  // the points stay for a reloop
    RenderBlocks(d, 1000);
    EXPECT_GT(d.mPlayPosition, 1.5);
    d.Reloop(true, 0, false);
    EXPECT_EQ(d.GetPositionSeconds(), 1.0);
    // An invalid loop is cleared instead of switched on.
    d.mLoopIn = 2000.0;
    d.mLoopOut = 1000.0;
    d.SetLoopActive(true, true);
    EXPECT_FALSE(d.HasLoop());
    EXPECT_EQ(d.GetLoopInMs(), -1.0);
}

TEST(LoopPoints, DoubleHalveAndShift) {
    SlotDeck deck(3, 0);
    CTurntableDecoder& d = deck.decoder;
    CSamplePlayerManager& slots = deck.slots;
    struct Case {
        double in, out;
        int op;  // 0 double, 1 halve, 2 shift forward, 3 shift backward
        double newIn, newOut;
    };
    const Case cases[] = {
        {500.0, 1000.0, 0, 500.0, 1500.0},
        {500.0, 2000.0, 0, 500.0, 2000.0},  // 3500 would pass the song's end
        {500.0, 1000.0, 1, 500.0, 750.0},
        {500.0, 508.0, 1, 500.0, 508.0},  // 4 ms is not above 5 ms
        {500.0, 512.0, 1, 500.0, 506.0},
        {500.0, 1000.0, 2, 1000.0, 1500.0},
        {500.0, 1000.0, 3, 0.0, 500.0},
        {-1.0, -1.0, 0, -1.0, -1.0},  // no loop: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << ".." << c.out << " op " << c.op);
        slots.SelectLoopPanelSlot(d.mDeckId, 10);  // a cue slot: not written back by the loop changes
        d.LoadSelectedSavedLoop();
        d.mLoopIn = c.in;
        d.mLoopOut = c.out;
        switch (c.op) {
            case 0: d.DoubleLoop(); break;
            case 1: d.HalveLoop(); break;
            case 2: d.ShiftLoop(true); break;
            default: d.ShiftLoop(false); break;
        }
        EXPECT_EQ(d.GetLoopInMs(), c.newIn);
        EXPECT_EQ(d.GetLoopOutMs(), c.newOut);
    }
}

TEST(LoopPoints, JogEditsKeepTenMillisecondsAndALockedSlotKeepsItsPoints) {
    SlotDeck deck(5, 0);
    CTurntableDecoder& d = deck.decoder;
    CSongMarker* record = deck.deck.song->GetMarker(2);
    record->mStart = 1000;
    record->mEnd = 2000;
    d.SelectSavedLoop(2);
    EXPECT_TRUE(d.IsLoopActive());
    EXPECT_EQ(d.GetPositionSeconds(), 1.0);  // the selection jumps into the loop
    d.SetLoopOutEditMode(true);
    d.AddJogLoopDelta(-5000.0);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetLoopOutMs(), 1010.0);
    EXPECT_EQ(record->mEnd, 1010);  // moved by more than 500 ms: the record follows
    d.SetLoopInEditMode(true);
    EXPECT_FALSE(d.mLoopOutEdit.load());
    d.AddJogLoopDelta(100.0);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetLoopInMs(), 1000.0);  // at most loop out - 10 ms
    d.AddJogLoopDelta(-300.0);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetLoopInMs(), 700.0);
    // Locked: the live loop moves, the record keeps its points.
    d.SetLoopHold(true);
    EXPECT_EQ(record->mLoopLocked, 1);
    const int32_t savedStart = record->mStart;
    d.AddJogLoopDelta(-600.0);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetLoopInMs(), 100.0);
    EXPECT_EQ(record->mStart, savedStart);
    d.SetLoopHold(false);
    EXPECT_EQ(record->mLoopLocked, 0);
}

// Holds a decoder's marker lock on a thread of its own, as a control thread writing the records
// does, until released.
class MarkerLockHolder {
public:
    explicit MarkerLockHolder(CLock& lock)
        : mThread([this, &lock] {
              lock.Lock();
              mHeld = true;
              while (!mRelease) std::this_thread::yield();
              lock.Unlock();
          }) {
        while (!mHeld) std::this_thread::yield();
    }
    ~MarkerLockHolder() { Release(); }
    void Release() {
        mRelease = true;
        if (mThread.joinable()) mThread.join();
    }

private:
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mRelease{false};
    std::thread mThread;
};

TEST(SavedLoops, TheRenderWritesTheRecordOnlyWithBothMarkerLocksAndAnnouncesItByPlayerIndex) {
    struct Case {
        const char* what;
        // Selects slot 2 and makes the next block owe the record a write.
        void (*act)(CTurntableDecoder&, CSamplePlayerManager&);
        int32_t start, end;
    };
    const Case cases[] = {
        {"jog edit of the loop end",
         [](CTurntableDecoder& d, CSamplePlayerManager&) {
             d.SelectSavedLoop(2);
             d.SetLoopOutEditMode(true);
             d.AddJogLoopDelta(-700.0);
         },
         1000, 1300},
        {"loop out set by hand",
         [](CTurntableDecoder& d, CSamplePlayerManager& slots) {
             slots.SelectLoopPanelSlot(3, 2);
             d.LoadSelectedSavedLoop();
             d.JumpToMs(500.0);
             d.Play();
             d.RequestLoopIn();
             RenderBlocks(d, 1);
             RenderTo(d, 0.8);
             d.RequestLoopOut();
         },
         500, -2},
    };
    // The engine's own marker lock, or the song's, which another deck holding the song takes.
    for (const bool songLock : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (songLock ? ", song's lock held" : ", engine's lock held"));
            SlotDeck deck(5, 3);
            CTurntableDecoder& d = deck.decoder;
            CSongMarker* record = deck.deck.song->GetMarker(2);
            record->mStart = 1000;
            record->mEnd = 2000;
            DiscardPostedMessages();
            BusSpy spy{kSongSimpleLoopMarkerChanged};
            c.act(d, deck.slots);
            const int32_t before[2] = {record->mStart, record->mEnd};
            {
                // A control thread holds the lock: the render neither waits for it nor writes.
                MarkerLockHolder holder(songLock ? deck.deck.song->GetMarkerLock() : d.mMarkerLock);
                RenderBlocks(d, 3);
                EXPECT_EQ(record->mStart, before[0]);
                EXPECT_EQ(record->mEnd, before[1]);
            }
            RenderBlocks(d, 1);
            EXPECT_EQ(record->mStart, c.start);
            // -2: the loop end as the render set it.
            EXPECT_EQ(record->mEnd, c.end == -2 ? static_cast<int32_t>(d.GetLoopOutMs()) : c.end);
            EXPECT_GT(d.GetLoopOutMs(), 790.0);
            DispatchPostedMessages();
            ASSERT_EQ(spy.Count(kSongSimpleLoopMarkerChanged), 1);
            EXPECT_EQ(spy.Entries()[0].p, 3);
            EXPECT_EQ(spy.Entries()[0].q, CTurntableDecoder::kDeckPlayer);
        }
    }
}

TEST(SavedLoops, TenSlotsSelectQueueAndDelete) {
    SlotDeck deck(20, 1);
    CTurntableDecoder& d = deck.decoder;
    CSamplePlayerManager& slots = deck.slots;
    for (int32_t slot = 0; slot < 10; ++slot) {
        CSongMarker* record = deck.deck.song->GetMarker(slot);
        record->mStart = 1000 * (slot + 1);
        record->mEnd = 1000 * (slot + 1) + 500;
    }
    for (int32_t slot = 0; slot < 10; ++slot) EXPECT_TRUE(d.IsSavedLoopSet(slot)) << slot;
    EXPECT_FALSE(d.IsSavedLoopSet(10));  // cue slot 0 holds no loop
    d.Play();
    d.SelectSavedLoop(3);
    EXPECT_EQ(slots.GetLoopPanelSelection(1), 3);
    EXPECT_EQ(d.GetLoopInMs(), 4000.0);
    EXPECT_EQ(d.GetLoopOutMs(), 4500.0);
    EXPECT_TRUE(d.IsLoopSaved());
    RenderBlocks(d, 100);
    EXPECT_GE(d.mPlayPosition, 4.0);
    // Another slot while looping waits for the loop end.
    d.SelectSavedLoop(7);
    EXPECT_EQ(slots.GetLoopPanelSelection(1), 3);
    while (d.GetLoopInMs() == 4000.0 && d.mPlayPosition < 5.0) RenderBlocks(d, 1);
    EXPECT_EQ(slots.GetLoopPanelSelection(1), 7);
    EXPECT_EQ(d.GetLoopInMs(), 8000.0);
    RenderBlocks(d, 2);
    EXPECT_GE(d.mPlayPosition, 8.0);
    EXPECT_LE(d.mPlayPosition, 8.5);
    // The selected slot again: the loop goes off.
    d.SelectSavedLoop(7);
    EXPECT_FALSE(d.IsLoopActive());
    // Delete: the song's record is gone and the loop cleared.
    d.DeleteSelectedSavedLoop();
    EXPECT_FALSE(d.IsSavedLoopSet(7));
    EXPECT_FALSE(d.HasLoop());
    EXPECT_TRUE(d.IsSavedLoopSet(6));
    // A locked slot cannot be deleted.
    slots.SelectLoopPanelSlot(1, 5);
    d.LoadSelectedSavedLoop();
    d.SetLoopHold(true);
    d.DeleteSelectedSavedLoop();
    EXPECT_TRUE(d.IsSavedLoopSet(5));
}

TEST(Cues, MainCueAndHotCues) {
    Deck deck(std::vector<float>(2 * 44100 * 10, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    d.JumpToMs(3000.0);
    d.RequestCueSet();
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetCuePointMs(), 3000.0);
    EXPECT_EQ(deck.deck.reader->mCuePointMs.load(), 3000.0);
    // Held cue plays from the cue point at full speed; the release returns and pauses.
    d.SetStartKnob(10.0);
    d.Cue(true);
    EXPECT_FALSE(d.IsPaused());
    RenderBlocks(d, 10);
    EXPECT_EQ(d.GetSpeed(), 1.0);
    EXPECT_NEAR(d.mPlayPosition, 3.0 + 10 * kBlockS, 1e-9);
    d.Cue(false);
    EXPECT_TRUE(d.IsPaused());
    EXPECT_EQ(d.GetPositionSeconds(), 3.0);
    // Hot cue on a stopped deck: plays while held, returns when released.
    d.SetStartKnob(0.0);
    d.HotCue(true, 6000);
    EXPECT_FALSE(d.IsPaused());
    RenderBlocks(d, 100);
    EXPECT_NEAR(d.mPlayPosition, 6.0 + 100 * kBlockS, 1e-9);
    d.HotCue(false, 6000);
    EXPECT_TRUE(d.IsPaused());
    EXPECT_EQ(d.GetPositionSeconds(), 6.0);
    // On a playing deck it jumps and the deck plays on after the release.
    d.Play();
    d.HotCue(true, 2000);
    RenderBlocks(d, 10);
    d.HotCue(false, 2000);
    EXPECT_FALSE(d.IsPaused());
    EXPECT_NEAR(d.mPlayPosition, 2.0 + 10 * kBlockS, 1e-9);
    // With fader start the cue point follows a hot cue.
    d.mFaderStartEnabled = 1;
    d.HotCue(true, 4000);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetCuePointMs(), 4000.0);
    d.HotCue(false, 4000);
    // A pause is ignored while the main cue is held.
    d.Pause();
    d.Cue(true);
    d.SetPlaying(false, true, false);
    EXPECT_FALSE(d.IsPaused());
    d.Cue(false);
}

TEST(Cues, HotCuesAreSetJumpedToAndDeletedThroughTheCopies) {
    Deck deck(std::vector<float>(2 * 44100 * 5, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    CSongInfo& song = *deck.deck.song;
    // A copy: the song's marker change is announced, and the engine reloads its copies then.
    song.SetCuePoint(1234, 0xFF0000, 0, 2);
    song.GetCueRecord(2)->mStart = 2345;
    EXPECT_EQ(d.GetCueRecordCopy(2).mStart, 1234);
    song.SetCuePoint(1234, 0xFF0000, 0, 2);
    d.ReloadCueRecords();
    EXPECT_EQ(d.GetCueRecordCopy(2).mStart, 1234);
    EXPECT_EQ(d.GetCueRecordCopy(1).mStart, -1);
    // Jump: the playing deck goes on from the hot cue.
    d.Play();
    d.HotCue(true, d.GetCueRecordCopy(2).mStart);
    d.HotCue(false, d.GetCueRecordCopy(2).mStart);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.mPlayPosition, 1.234 + kBlockS, 1e-9);
    // Delete: the copy empties at the next reload.
    song.ResetCue(2);
    d.ReloadCueRecords();
    EXPECT_EQ(d.GetCueRecordCopy(2).mStart, -1);
    // Unbinding the song drops its cues.
    song.SetCuePoint(500, 0xFF0000, 0, 2);
    d.ReloadCueRecords();
    ASSERT_EQ(d.GetCueRecordCopy(2).mStart, 500);
    d.SetSong(nullptr, nullptr, nullptr);
    EXPECT_EQ(d.GetCueRecordCopy(2).mStart, -1);
    DiscardPostedMessages();
}

TEST(Censor, ContinuesWhereTheTrackWouldHaveBeen) {
    Deck deck(std::vector<float>(2 * 44100 * 20, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    d.JumpToMs(10000.0);
    d.Play();
    d.SetTransportButton(0.0, CTurntableDecoder::kCensorButton, true);
    const int32_t twoSeconds = static_cast<int32_t>(std::lround(2.0 / kBlockS));
    RenderBlocks(d, twoSeconds);
    EXPECT_EQ(d.mCensorReferenceMs.load(), 10000.0);
    EXPECT_NEAR(d.mPlayPosition, 8.0, 2 * kBlockS);
    d.SetTransportButton(0.0, CTurntableDecoder::kCensorButton, false);
    const double reversed = d.mPlayPosition;
    RenderBlocks(d, 1);
    // The block after the release starts at 2 x reference - position and plays forward.
    EXPECT_NEAR(d.mPlayPosition, 20.0 - reversed + kBlockS, 1e-9);
    EXPECT_NEAR(d.mPlayPosition, 12.0, 3 * kBlockS);
    EXPECT_EQ(d.GetSpeed(), 1.0);
}

TEST(Censor, ARunThroughALoopEndsWhereTheLoopWouldHaveTakenTheTrack) {
    Deck deck(std::vector<float>(2 * 44100 * 5, 0.0f), false);
    CTurntableDecoder& d = deck.decoder;
    d.mLoopIn = 500.0;
    d.mLoopOut = 1000.0;
    d.mLoopActive = true;
    d.JumpToMs(900.0);
    d.Play();
    d.SetTransportButton(0.0, CTurntableDecoder::kCensorButton, true);
    RenderBlocks(d, 413);  // 0.3 s backwards
    const double reversed = d.mPlayPosition * 1000.0;
    EXPECT_NEAR(reversed, 600.0, 1.0);
    d.SetTransportButton(0.0, CTurntableDecoder::kCensorButton, false);
    RenderBlocks(d, 1);
    // Forward from 900 ms for 0.3 s would have passed the loop end at 1000 ms and gone on at 500 ms.
    EXPECT_NEAR(d.mPlayPosition * 1000.0, 1800.0 - reversed - 500.0 + kBlockS * 1000.0, 1e-6);
}

TEST(LoopWrap, ARepeatingSlotWrapsALoopThatRunsPastTheSongsEnd) {
    CSamplePlayerDecoder slot(0);
    decktest::MemoryDeck deck(slot, std::vector<float>(2 * 44100, 0.0f), 44100.0, false);
    slot.mRepeat = true;
    slot.mLoopIn = 800.0;
    slot.mLoopOut = 1500.0;  // past the 1 s song
    slot.mLoopActive = true;
    slot.JumpToMs(990.0);
    slot.Play();
    RenderBlocks(slot, 20);  // 14.5 ms: crosses the song's end inside the loop
    EXPECT_GE(slot.mPlayPosition, 0.8);
    EXPECT_LT(slot.mPlayPosition, 0.8 + 20 * kBlockS);
    DiscardPostedMessages();
}

namespace {

// Deterministic white noise: every window of it names one place in the song.
std::vector<float> Noise(double seconds) {
    std::vector<float> pcm(2 * static_cast<size_t>(seconds * 44100.0));
    uint32_t seed = 987654321u;
    for (float& v : pcm) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return pcm;
}

}  // namespace

// The cubic resampler returns source frames exactly at whole positions, so the output names the
// song frame the position was on (the windowed sinc reads one frame behind).
TEST(LoopWrap, JumpsLandOnTheirFrameAndEveryLoopPassStartsAtTheLoopIn) {
    const std::vector<float> pcm = Noise(6.0);
    Deck deck(pcm);
    CTurntableDecoder& d = deck.decoder;
    d.mResampler.mMode.store(CResampler::kCubic);
    // From standstill the first block's step ramps from 0 to 1 frame: it covers 16.5 source frames,
    // and the song stays 15.5 frames behind the output from then on.
    RenderBlocks(d, 1);  // paused: the jump of binding the song is behind
    d.Play();
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.mPlayPosition * 44100.0, 16.5, 1e-6);
    RenderBlocks(d, 300);
    // A jump starts its block at full step on the target frame.
    d.SetPositionMs(3000.0, false);
    std::vector<float> out = decktest::RenderFrames(d, 100 * 32);
    for (int64_t at : {0, 64, 256, 2048}) {
        const decktest::Located found = decktest::LocateInSong(out, at, pcm, 132300 + at, 200);
        EXPECT_EQ(found.frame, 132300 + at) << at;
        EXPECT_GT(found.correlation, 0.9) << at;
    }
    // A loop of 22050 frames entered by a jump: every pass starts on the loop in, the wraps carry
    // the block's overshoot over to the loop in.
    d.mLoopIn = 4000.0;
    d.mLoopOut = 4500.0;
    d.SetLoopActive(true, true);
    constexpr int64_t kLoopIn = 176400, kLoopFrames = 22050;
    out = decktest::RenderFrames(d, static_cast<int32_t>(5 * kLoopFrames));
    for (int64_t pass = 0; pass < 4; ++pass) {
        for (int64_t into : {int64_t{0}, int64_t{256}, kLoopFrames - 1000}) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", frame " << into);
            const decktest::Located found = decktest::LocateInSong(out, pass * kLoopFrames + into, pcm, kLoopIn + into, 2000);
            EXPECT_EQ(found.frame, kLoopIn + into);
            EXPECT_GT(found.correlation, 0.9);
        }
    }
}
