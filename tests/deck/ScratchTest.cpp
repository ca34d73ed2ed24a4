// The platter hold of the playback engine against the render loop run block by block (32 frames at
// 44.1 kHz, as the audio callback passes them): the speed a moving hold position gives, the
// positions a scratch lands on, the overrides of a held cue, a timed hold and a release, a
// controller platter's reader, resyncs and drift, the control modes and the speed read-outs. Every
// render runs inside the real-time guard.
#include "deck/TurntableDecoder.h"

#include "../support/DeckTestSupport.h"
#include "MessageIds.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double kBlockMs = 32.0 / 44.1;
constexpr double kBlockS = kBlockMs / 1000.0;
// The hold's two averaging stages have taken in a movement after this many blocks.
constexpr int32_t kSettleBlocks = 2 * CTurntableDecoder::kHoldRingSize;

using decktest::RenderBlocks;

// A paused deck of 10 s of silence (the source window stays unfilled: positions and speeds are what
// these tests read).
struct Deck {
    Deck() : deck(decoder, std::vector<float>(2 * 44100 * 10, 0.0f), 44100.0, false) { RenderBlocks(decoder, 2); }
    ~Deck() {
        DiscardPostedMessages();
        SetCurrentLayoutMode(-1);
    }
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck;
};

// Moves the hold position by `ms` before each of `blocks` blocks, as a wheel turning evenly does.
void TurnHold(CTurntableDecoder& d, double ms, int32_t blocks) {
    for (int32_t b = 0; b < blocks; ++b) {
        d.mHoldPosition = d.mHoldPosition + ms;
        RenderBlocks(d, 1);
    }
}

}  // namespace

TEST(PlatterHold, AHoldTurningEvenlyGivesItsSpeed) {
    struct Case {
        double msPerBlock;
        double speed;
    };
    const Case cases[] = {{0.0, 0.0}, {kBlockMs, 1.0}, {-kBlockMs, -1.0}, {2.5 * kBlockMs, 2.5}, {0.1 * kBlockMs, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msPerBlock);
        Deck deck;
        CTurntableDecoder& d = deck.decoder;
        d.SetPositionMs(4000.0, false);
        d.BeginScratchHold(false);
        EXPECT_TRUE(d.IsPlatterHeld());
        EXPECT_EQ(d.mHoldPosition.load(), 4000.0);
        TurnHold(d, c.msPerBlock, kSettleBlocks);
        EXPECT_NEAR(d.GetSpeed(), c.speed, 1e-9);
        // The averaging follows a turning hold from its first block.
        if (c.msPerBlock != 0.0) {
            EXPECT_NE(d.mPlayPosition.load(), 4.0);
        }
    }
    // A playing deck touched and held still stops in the first block.
    Deck deck;
    CTurntableDecoder& d = deck.decoder;
    d.Play();
    RenderBlocks(d, 10);
    ASSERT_EQ(d.GetSpeed(), 1.0);
    d.BeginScratchHold(false);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetSpeed(), 0.0);
    EXPECT_FALSE(d.IsPlaying());
    EXPECT_FALSE(d.CanLeadPhase());
    d.ReleasePlatter(0.0, 1.0, false);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetSpeed(), 1.0);
    EXPECT_TRUE(d.IsPlaying());
}

// Whatever way the wheel went, once it rests the deck rests where the hold position is: the speed
// is the movement of the hold's mean, so the deck's advance adds up to the hold's.
TEST(PlatterHold, AMovementTableLandsOnTheHoldsPositions) {
    struct Move {
        double msPerBlock;
        int32_t blocks;
    };
    struct Case {
        const char* name;
        double startMs;
        std::vector<Move> moves;
    };
    const Case cases[] = {
        {"forward at unit speed", 2000.0, {{kBlockMs, 1378}}},
        {"backward at double speed", 5000.0, {{-2.0 * kBlockMs, 689}}},
        {"a quick flick forward", 4000.0, {{12.0 * kBlockMs, 20}}},
        {"forward, then back through zero speed", 3000.0, {{1.5 * kBlockMs, 400}, {-1.5 * kBlockMs, 700}}},
        {"back past the song's start, then forward", 200.0, {{-kBlockMs, 600}, {2.0 * kBlockMs, 400}}},
        {"back and forth without resting", 6000.0,
         {{3.0 * kBlockMs, 30}, {-3.0 * kBlockMs, 45}, {2.0 * kBlockMs, 25}, {-0.5 * kBlockMs, 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck;
        CTurntableDecoder& d = deck.decoder;
        d.SetPositionMs(c.startMs, false);
        RenderBlocks(d, 2);
        d.BeginScratchHold(false);
        double expectedMs = c.startMs;
        for (const Move& move : c.moves) {
            TurnHold(d, move.msPerBlock, move.blocks);
            expectedMs += move.msPerBlock * move.blocks;
        }
        TurnHold(d, 0.0, kSettleBlocks);
        EXPECT_EQ(d.GetSpeed(), 0.0);
        EXPECT_NEAR(d.mPlayPosition * 1000.0, expectedMs, 1e-6);
        EXPECT_NEAR(d.mHoldPosition.load(), expectedMs, 1e-6);
    }
}

// A jump of the hold position far from the older entries makes the newest average count only the
// newest 33 entries, so that the deck follows a jump sooner.
TEST(PlatterHold, AFarJumpAveragesTheNewest33Entries) {
    struct Case {
        double jumpMs;
        int32_t entries;
    };
    for (const Case& c : {Case{40.0, 64}, Case{100.0, 33}, Case{-60.0, 33}}) {
        SCOPED_TRACE(c.jumpMs);
        Deck deck;
        CTurntableDecoder& d = deck.decoder;
        d.SetPositionMs(3000.0, false);
        d.BeginScratchHold(false);
        TurnHold(d, 0.0, 3);
        TurnHold(d, c.jumpMs, 1);
        // One average of 64 moved by jump / entries: the mean of the averages by 1/64 of that.
        EXPECT_NEAR(d.GetSpeed(), c.jumpMs / c.entries / 64.0 / kBlockMs, 1e-9);
    }
}

TEST(PlatterHold, TheHoldPathsOverrides) {
    struct Case {
        const char* name;
        std::function<void(CTurntableDecoder&)> setUp;
        double msPerBlock;
        int32_t blocks;
        double speed;
        std::function<void(CTurntableDecoder&)> check;
    };
    const Case cases[] = {
        {"a resting touch keeps a held cue playing",
         [](CTurntableDecoder& d) {
             d.Cue(true);
             d.BeginScratchHold(false);
         },
         0.0, 10, 1.0, [](CTurntableDecoder& d) { EXPECT_TRUE(d.mCueHeld.load()); }},
        {"a scratch takes a held cue's deck over, paused",
         [](CTurntableDecoder& d) {
             d.Cue(true);
             d.BeginScratchHold(false);
         },
         2.0 * kBlockMs, kSettleBlocks, 2.0,
         [](CTurntableDecoder& d) {
             EXPECT_FALSE(d.mCueHeld.load());
             EXPECT_TRUE(d.IsPaused());
         }},
        {"a timed hold plays a held deck at its own speed",
         [](CTurntableDecoder& d) {
             d.Play();
             d.BeginScratchHold(false);
             d.MarkRingTimestamp(60000.0, true);
         },
         3.0 * kBlockMs, kSettleBlocks, 1.0, nullptr},
        {"a timed hold keeps a paused deck still",
         [](CTurntableDecoder& d) {
             d.BeginScratchHold(false);
             d.MarkRingTimestamp(60000.0, true);
         },
         3.0 * kBlockMs, kSettleBlocks, 0.0, nullptr},
        {"a timed hold without platter movement is not taken",
         [](CTurntableDecoder& d) {
             d.BeginScratchHold(false);
             d.MarkRingTimestamp(60000.0, false);
         },
         3.0 * kBlockMs, kSettleBlocks, 3.0, nullptr},
        {"a held platter keeps no brake and no search",
         [](CTurntableDecoder& d) {
             d.Play();
             d.SetPlaying(false, true, false);
             d.SetTransportButton(0.0, CTurntableDecoder::kFastForwardButton, true);
             d.BeginScratchHold(false);
         },
         0.5 * kBlockMs, kSettleBlocks, 0.5, [](CTurntableDecoder& d) { EXPECT_EQ(d.GetBrakeFraction(), 0.0); }},
        {"a play with its ramp lets go of the hold",
         [](CTurntableDecoder& d) {
             d.BeginScratchHold(false);
             d.SetPlaying(true, true, false);
         },
         3.0 * kBlockMs, 10, 1.0, [](CTurntableDecoder& d) { EXPECT_FALSE(d.IsPlatterHeld()); }},
        {"a pending release hands a slower platter to a start ramp",
         [](CTurntableDecoder& d) {
             d.Play();
             d.BeginScratchHold(false);
             TurnHold(d, 0.5 * kBlockMs, kSettleBlocks);
             d.mReleasePending = true;
             TurnHold(d, 0.5 * kBlockMs, 1);
             EXPECT_FALSE(d.IsPlatterHeld());
             EXPECT_NEAR(d.GetStartRampDeficit(), 0.5, 1e-9);
         },
         0.0, 28, 1.0, nullptr},
        {"a release spins the deck up from the fraction it names",
         [](CTurntableDecoder& d) {
             d.Play();
             d.BeginScratchHold(false);
             RenderBlocks(d, 10);
             d.ReleasePlatter(0.1, 0.25, false);
         },
         0.0, 1, 0.25 + kBlockMs / 100.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck;
        CTurntableDecoder& d = deck.decoder;
        d.SetPositionMs(3000.0, false);
        RenderBlocks(d, 2);
        c.setUp(d);
        TurnHold(d, c.msPerBlock, c.blocks);
        EXPECT_NEAR(d.GetSpeed(), c.speed, 1e-9);
        if (c.check) c.check(d);
    }
}

// A touch on the waveform with censor start: the touch position becomes the censor reference, the
// deck's own advance is counted while it is held, and a resume continues where the deck would be.
TEST(PlatterHold, AResumeContinuesWhereTheDeckWouldHaveBeen) {
    Deck deck;
    CTurntableDecoder& d = deck.decoder;
    d.SetPositionMs(3000.0, false);
    d.Play();
    d.BeginScratchHold(true);
    TurnHold(d, -2.0 * kBlockMs, 100);
    EXPECT_EQ(d.mCensorReferenceMs.load(), 3000.0);
    EXPECT_NEAR(d.mVirtualAdvance.load(), 100 * kBlockMs, 1e-9);
    d.ReleasePlatter(0.0, 1.0, false);
    d.mResumeRequest = true;
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.mPlayPosition.load(), 3.0 + 101 * kBlockS, 1e-9);
}

// A motorised platter reports its own speeds through a ring; the reader starts 8 entries behind the
// writer and, when it falls further behind than the speed allows (64 entries at a crawl), jumps back
// to 8 behind.
TEST(ControllerPlatter, TheReaderFollowsTheRingAndJumpsBackWhenFarBehind) {
    Deck deck;
    CTurntableDecoder& d = deck.decoder;
    SetCurrentLayoutMode(kNumarkNS7Mode - kConnectedMode);
    d.BeginScratchHoldAlt();
    int32_t written = 0;
    // The element's writes: entry i holds the speed 0.001 x (i + 1).
    const auto write = [&](int32_t count) {
        for (int32_t i = 0; i < count; ++i, ++written) {
            d.mPlatterSpeeds[written % CTurntableDecoder::kPlatterRingSize] = 0.001f * static_cast<float>(written + 1);
            d.mPlatterWriteIndex.store((written + 1) % CTurntableDecoder::kPlatterRingSize);
        }
    };
    const auto speedOf = [](int32_t entry) { return static_cast<double>(0.001f * static_cast<float>(entry + 1)); };
    write(20);
    RenderBlocks(d, 1);  // the indices were reset by the touch: the reader starts at the writer
    write(20);
    // For 8 blocks the reader settles 8 entries behind the writer, then reads on one per block.
    for (int32_t b = 0; b < 8; ++b) {
        RenderBlocks(d, 1);
        EXPECT_NEAR(d.GetSpeed(), speedOf(written - 8), 1e-9) << b;
    }
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetSpeed(), speedOf(written - 7), 1e-9);
    // 64 entries behind at a crawl is as far as the reader may lag; 65 sends it back to 8 behind.
    write(58);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetSpeed(), speedOf(written - 64), 1e-9);
    write(2);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetSpeed(), speedOf(written - 8), 1e-9);
    write(32);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetSpeed(), speedOf(written - 39), 1e-9);
    // Without new entries the element's speed input stands in.
    d.mPlatterReadIndex = d.mPlatterWriteIndex.load();
    d.mPlatterSpeedInput = 0.75f;
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.GetSpeed(), 0.75, 1e-9);
}

// After a pause with the platter still turning, the deck stands until the platter has rested for
// 100 blocks; then the hold drives it again.
TEST(ControllerPlatter, APauseWithThePlatterTurningWaitsFor100RestingBlocks) {
    Deck deck;
    CTurntableDecoder& d = deck.decoder;
    d.Play();
    d.mPlatterSpeedInput = 1.0f;
    d.BeginScratchHoldAlt();
    TurnHold(d, kBlockMs, kSettleBlocks);
    ASSERT_NEAR(d.GetSpeed(), 1.0, 1e-9);
    d.Pause();
    EXPECT_TRUE(d.mPauseResync.load());
    TurnHold(d, kBlockMs, 300);
    EXPECT_EQ(d.GetSpeed(), 0.0);
    // The averages come to rest, then 100 resting blocks pass in silence.
    int32_t blocks = 0;
    while (d.mPauseResync && blocks < 1000) {
        TurnHold(d, 0.0, 1);
        EXPECT_EQ(d.GetSpeed(), 0.0);
        ++blocks;
    }
    EXPECT_FALSE(d.mPauseResync.load());
    EXPECT_GT(blocks, 100);
    TurnHold(d, kBlockMs, kSettleBlocks);
    EXPECT_NEAR(d.GetSpeed(), 1.0, 1e-9);
    // Disconnected, the controller platter's hold drives nothing.
    SetCurrentLayoutMode(kDisconnectedMode - kConnectedMode);
    d.Play();
    TurnHold(d, 3.0 * kBlockMs, 10);
    EXPECT_EQ(d.GetSpeed(), 1.0);
}

// A controller platter that stalls while the deck ran on leaves a drift, and the deck is pulled
// back by at most 5 ms towards it; a reset forgets the drift and suspends the correction.
TEST(ControllerPlatter, AStalledPlatterPullsTheDeckBackUnlessTheDriftWasReset) {
    struct Run {
        double drift = 0.0;
        double position = 0.0;
    };
    const auto run = [](bool reset) {
        Deck deck;
        CTurntableDecoder& d = deck.decoder;
        SetCurrentLayoutMode(kNumarkNS7Mode - kConnectedMode);
        d.BeginScratchHoldAlt();
        d.mPlatterWriteIndex = 0;
        RenderBlocks(d, 1);
        // The ring says the platter turns at 1 while its hold position stays: the deck runs away.
        for (int32_t i = 0; i < 100; ++i) {
            d.mPlatterSpeeds[i] = 1.0f;
            d.mPlatterWriteIndex = i + 1;
            RenderBlocks(d, 1);
        }
        Run result;
        result.drift = d.mDrift.load();
        if (reset) BroadcastMessage(kResetHIDStickerSlip, 0, 0);
        // Then its reports stall while it turns on slowly: its speed input stands in.
        d.mPlatterSpeedInput = 0.1f;
        TurnHold(d, 0.1 * kBlockMs, 60);
        EXPECT_GT(d.GetSpeed(), 0.0);
        result.position = d.mPlayPosition.load();
        if (reset) {
            EXPECT_EQ(d.mDrift.load(), 0.0);
        }
        return result;
    };
    const Run corrected = run(false);
    const Run suspended = run(true);
    EXPECT_GT(corrected.drift, 50.0);
    EXPECT_EQ(corrected.drift, suspended.drift);
    // Both decks ran at the same speeds; the one whose drift was kept went back in steps of 5 ms (each
    // jump forgets the drift, which then grows anew).
    const double steps = (suspended.position - corrected.position) / 0.005;
    EXPECT_GE(steps, 1.0 - 1e-4);
    EXPECT_NEAR(steps, std::round(steps), 1e-4);
}

TEST(ControlModes, TimecodeProfilesByKind) {
    struct Case {
        int32_t kind;
        int32_t first, second, third;
        double leadIn;
    };
    const Case cases[] = {{0, 963, 900, 1018, 3.0}, {1, 963, 900, 1018, 3.0}, {2, 620, 617, 685, 17.0},
                          {3, 985, 922, 1105, 22.0}, {4, 985, 922, 1105, 22.0}};
    CTurntableDecoder d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        d.mTimecodeKind = c.kind;
        d.ApplyTimecodeProfile();
        EXPECT_EQ(d.mTimecodeThresholds[0].load(), c.first);
        EXPECT_EQ(d.mTimecodeThresholds[1].load(), c.second);
        EXPECT_EQ(d.mTimecodeThresholds[2].load(), c.third);
        EXPECT_EQ(d.mLeadIn.load(), c.leadIn);
    }
}

// Outside the software transport the stable speed is the history's mean, taken only while the
// history is steady; back in internal mode a still platter leaves the deck paused.
TEST(ControlModes, TheSpeedReadOutsAndTheReturnToTheSoftwareTransport) {
    Deck deck;
    CTurntableDecoder& d = deck.decoder;
    d.Play();
    RenderBlocks(d, CTurntableDecoder::kSpeedHistorySize);
    EXPECT_EQ(d.GetStableSpeed(), 1.0);
    EXPECT_EQ(d.GetMeanPlaybackSpeed(), 1.0);
    d.SetPitch(0.75);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetDisplaySpeed(), 0.75);
    EXPECT_EQ(d.GetStableSpeed(), 0.75);

    d.SetInternalMode(false);
    EXPECT_FALSE(d.mInternalMode.load());
    d.SetPitch(1.0);
    RenderBlocks(d, CTurntableDecoder::kSpeedHistorySize);
    EXPECT_EQ(d.GetStableSpeed(), 1.0);
    d.SetPitch(1.5);
    RenderBlocks(d, 100);
    EXPECT_NEAR(d.GetDisplaySpeed(), 1.05, 1e-9);
    EXPECT_EQ(d.GetStableSpeed(), 1.0);  // the spread is 0.5
    RenderBlocks(d, CTurntableDecoder::kSpeedHistorySize);
    EXPECT_EQ(d.GetStableSpeed(), 1.5);
    // No timecode counts: no signal.
    EXPECT_EQ(d.GetSignalQuality(), 0.0f);
    for (int32_t i = 0; i < 500; ++i) d.mTimecodeCounters[i] = 1;
    EXPECT_FLOAT_EQ(d.GetSignalQuality(), 0.5f);

    d.SetInternalMode(true);
    EXPECT_TRUE(d.mInternalMode.load());
    EXPECT_TRUE(d.IsPaused());
    EXPECT_EQ(d.GetMeanVinylSpeed(), 0.0);
}
