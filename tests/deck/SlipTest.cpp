// Slip mode of the playback engine against the render loop run block by block (32 frames at 44.1
// kHz, as the audio callback passes them): the shadow position runs on through loops, a held
// platter, censor, hot cues, pauses and reverses, and the deck returns to it once the departure
// ends; a shadow started inside a loop wraps with it; the switch, the disconnection and a new song;
// the sync tick's corrections. Every render and sync call runs inside the real-time guard.
#include "deck/TurntableDecoder.h"

#include "../support/DeckTestSupport.h"
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double kBlockS = 32.0 / 44100.0;
// Blocks of 2 s and of one beat at 120 BPM.
constexpr int32_t kTwoSeconds = 2756;
constexpr int32_t kBeatBlocks = 689;

using decktest::RenderBlocks;

// A deck of 20 s of silence at 120 BPM, asked to play from 5 s (the source window stays unfilled:
// positions are what these tests read).
struct PlayingDeck {
    PlayingDeck() : deck(decoder, std::vector<float>(2 * 44100 * 20, 0.0f), 44100.0, false) {
        deck.song->SetTempo(120.0);
        decoder.SetPositionMs(5000.0, false);
        decoder.SetPlaying(true, false, false);
        RenderBlocks(decoder, 2);
    }
    ~PlayingDeck() { DiscardPostedMessages(); }
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck;
};

}  // namespace

TEST(Slip, TheDeckReturnsWhereTheTrackWouldBeOnceTheDepartureEnds) {
    struct Case {
        const char* name;
        std::function<void(CTurntableDecoder&)> depart;
        int32_t blocks;
        std::function<void(CTurntableDecoder&)> end;
        double tolerance;  // s
    };
    const Case cases[] = {
        {"a 1-beat loop held for 8 beats", [](CTurntableDecoder& d) { d.AutoLoop(1.0); }, 8 * kBeatBlocks,
         [](CTurntableDecoder& d) { d.SetLoopActive(false, false); }, 1e-9},
        {"the platter held still for 2 s", [](CTurntableDecoder& d) { d.BeginScratchHold(false); }, kTwoSeconds,
         [](CTurntableDecoder& d) { d.ReleasePlatter(0.0, 1.0, false); }, 1e-9},
        {"a hot cue held for 1 s", [](CTurntableDecoder& d) { d.HotCue(true, 1000); }, kTwoSeconds / 2,
         [](CTurntableDecoder& d) { d.HotCue(false, 1000); }, 1e-9},
        {"paused for 2 s", [](CTurntableDecoder& d) { d.SetPlaying(false, false, false); }, kTwoSeconds,
         [](CTurntableDecoder& d) { d.SetPlaying(true, false, false); }, 1e-9},
        {"reversed for 2 s",
         [](CTurntableDecoder& d) {
             d.mVelocity.SetReverse(true);
             d.RefreshSpeedFromVelocity();
         },
         kTwoSeconds,
         [](CTurntableDecoder& d) {
             d.mVelocity.SetReverse(false);
             d.RefreshSpeedFromVelocity();
         },
         1e-9},
        // Censor returns by itself; its frame-step turns leave it a few frames from the shadow.
        {"censor held for 2 s", [](CTurntableDecoder& d) { d.SetTransportButton(0.0, CTurntableDecoder::kCensorButton, true); },
         kTwoSeconds, [](CTurntableDecoder& d) { d.SetTransportButton(0.0, CTurntableDecoder::kCensorButton, false); },
         2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayingDeck deck;
        CTurntableDecoder& d = deck.decoder;
        d.ToggleSlip();
        ASSERT_TRUE(d.IsSlipActive());
        const double start = d.mPlayPosition;
        c.depart(d);
        RenderBlocks(d, c.blocks);
        // Away from the shadow, which ran on at the deck's speed.
        EXPECT_GT(std::fabs(d.mPlayPosition - d.GetSlip().ShadowPosition()), 0.4);
        EXPECT_NEAR(d.GetSlip().ShadowPosition(), start + c.blocks * kBlockS, 1e-9);
        c.end(d);
        RenderBlocks(d, 10);
        EXPECT_NEAR(d.mPlayPosition.load(), start + (c.blocks + 10) * kBlockS, c.tolerance);
        EXPECT_EQ(d.GetSpeed(), 1.0);
        // The departure is over: the deck plays on with its shadow.
        EXPECT_FALSE(d.GetSlip().IsDeparted());
        RenderBlocks(d, 100);
        EXPECT_NEAR(d.mPlayPosition - d.GetSlip().ShadowPosition(), 0.0, c.tolerance);
    }
}

// A loop that holds the deck while the shadow runs: the deck plays the loop, and once the loop is
// off it continues 8 beats after the loop started, not at the loop's end.
TEST(Slip, TheDeckPlaysTheLoopWhileTheShadowRunsOn) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.ToggleSlip();
    d.AutoLoop(1.0);
    RenderBlocks(d, 1);
    ASSERT_TRUE(d.IsLoopActive());
    EXPECT_NEAR(d.GetLoopOutMs() - d.GetLoopInMs(), 500.0, 1e-9);
    for (int32_t b = 0; b < 8 * kBeatBlocks; ++b) {
        RenderBlocks(d, 1);
        ASSERT_GE(d.mPlayPosition * 1000.0, d.GetLoopInMs());
        ASSERT_LE(d.mPlayPosition * 1000.0, d.GetLoopOutMs());
    }
    d.SetLoopActive(false, false);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.mPlayPosition * 1000.0, d.GetLoopInMs() + (8 * kBeatBlocks + 2) * kBlockS * 1000.0, 1e-6);
}

// Slip turned on inside a loop: the shadow wraps with the loop, and the loop's end leaves the deck
// where it is, on its shadow.
TEST(Slip, AShadowStartedInsideALoopWrapsWithIt) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.mLoopIn = 5000.0;
    d.mLoopOut = 5300.0;
    d.SetLoopActive(true, false);
    RenderBlocks(d, 50);
    d.ToggleSlip();
    for (int32_t b = 0; b < 3000; ++b) {
        RenderBlocks(d, 1);
        const double shadow = d.GetSlip().ShadowPosition();
        // The shadow wraps at the block after the deck's wrap.
        ASSERT_GE(shadow, 5.0);
        ASSERT_LE(shadow, 5.3 + kBlockS);
        const double apart = std::fabs(shadow - d.mPlayPosition);
        ASSERT_TRUE(apart < 1e-9 || std::fabs(apart - 0.3) < 1e-9) << apart;
    }
    RenderBlocks(d, 1);
    d.SetLoopActive(false, false);
    const double before = d.mPlayPosition;
    RenderBlocks(d, 10);
    EXPECT_NEAR(d.mPlayPosition.load(), before + 10 * kBlockS, 1e-9);
    EXPECT_NEAR(d.GetSlip().ShadowPosition(), d.mPlayPosition.load(), 1e-9);
}

TEST(Slip, TheSwitchTheDisconnectionAndANewSong) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.ToggleSlip();
    EXPECT_TRUE(d.IsSlipActive());
    d.ToggleSlip();
    EXPECT_FALSE(d.IsSlipActive());
    d.ToggleSlip();
    BroadcastMessage(kConnectedMode, 0, 0);
    BroadcastMessage(kDisconnectedMode, 0, 0);
    EXPECT_TRUE(d.IsSlipActive());
    BroadcastMessage(kDisconnectedMode, 1, 0);
    EXPECT_FALSE(d.IsSlipActive());
    // Off, the shadow is gone: after a hold the deck starts up where it was held (its first block's
    // frame step ramps up from standstill: 16.5 frames).
    d.BeginScratchHold(false);
    RenderBlocks(d, 200);
    const double held = d.mPlayPosition;
    d.ReleasePlatter(0.0, 1.0, false);
    RenderBlocks(d, 1);
    EXPECT_NEAR(d.mPlayPosition.load(), held + 16.5 / 44100.0, 1e-9);
    // A new song starts the shadow afresh where the deck is.
    d.ToggleSlip();
    d.BeginScratchHold(false);
    RenderBlocks(d, 200);
    d.SetPositionMs(9000.0, false);
    d.SetSong(deck.deck.song, &deck.deck.buffer, deck.deck.reader.get());
    EXPECT_EQ(d.GetSlip().ShadowPosition(), 9.0);
    EXPECT_FALSE(d.GetSlip().IsDeparted());
}

// In beat sync the tick corrects the deck's phase: while the deck is away from its shadow, the
// shadow takes the correction and the deck stays; otherwise the deck moves and the shadow with it.
// The return re-arms beat sync, so that it aligns the deck anew.
TEST(Slip, BeatSyncCorrectsTheShadowWhileTheDeckIsAway) {
    for (bool away : {true, false}) {
        SCOPED_TRACE(away ? "away" : "on its shadow");
        PlayingDeck deck;
        CTurntableDecoder& d = deck.decoder;
        d.ToggleSlip();
        if (away) {
            d.BeginScratchHold(false);
            RenderBlocks(d, 10);
        }
        const double position = d.mPlayPosition;
        const double shadow = d.GetSlip().ShadowPosition();
        d.SetSyncMode(CSyncableObject::kBeatSync, false);
        d.SetSyncPhase(0.01);
        {
            platform::RealtimeThreadScope realtime;
            d.ApplyTempo();
        }
        const double shift = 4 * 0.01 * 60.0 / 120.0;
        EXPECT_TRUE(d.IsLocked());
        if (away) {
            EXPECT_EQ(d.mPlayPosition.load(), position);
            EXPECT_NEAR(d.GetSlip().ShadowPosition(), shadow + shift, 1e-12);
            d.ReleasePlatter(0.0, 1.0, false);
            RenderBlocks(d, 1);
            EXPECT_NEAR(d.mPlayPosition.load(), shadow + shift + kBlockS, 1e-9);
            EXPECT_FALSE(d.IsLocked());
            EXPECT_EQ(d.GetSyncMode(), CSyncableObject::kBeatSync);
        } else {
            EXPECT_NEAR(d.mPlayPosition.load(), position + shift, 1e-12);
            EXPECT_NEAR(d.GetSlip().ShadowPosition(), position + shift, 1e-12);
        }
    }
}
