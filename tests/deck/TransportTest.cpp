// The deck transport against the render loop run block by block (32 frames at 44.1 kHz, as the audio
// callback passes them): brake and start ramps, bend, nudge, jog, search, forced speed, pitch with
// its sync multiple, play and pause, fader start and the jumps. Every render runs inside the
// real-time guard.
#include "deck/TurntableDecoder.h"

#include "../support/DeckTestSupport.h"
#include "core/MessageBus.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// One block lasts 32 / 44.1 = 0.7256 ms. The expected ramp values and block counts below follow
// from this length.
constexpr double kBlockMs = 32.0 / 44.1;

using decktest::RenderBlocks;

// A deck with 10 s of silence, playing at its own speed.
struct PlayingDeck {
    PlayingDeck() : deck(decoder, std::vector<float>(2 * 44100 * 10, 0.0f), 44100.0, false) {
        decoder.Play();
        // Four blocks run first, so each test acts on a deck already moving at speed 1.0, with the
        // position 128 frames in.
        RenderBlocks(decoder, 4);
    }
    ~PlayingDeck() { DiscardPostedMessages(); }
    // Must stay declared before the deck: members are built in declaration order, and the deck's
    // constructor takes this decoder.
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck;
};

}  // namespace

TEST(Transport, BlockSpeedsAfterEachControl) {
    struct Case {
        const char* name;
        std::function<void(CTurntableDecoder&)> act;
        int32_t blocks;
        double speed;
        // With a tolerance of 0.0, EXPECT_NEAR demands the exact speed.
        double tolerance;
    };
    // The speed lost per block in a 400 ms brake, about 0.001814. After 551 blocks 0.00045 is
    // left, less than one step, so block 552 has to land on exactly 0.
    const double brakeStep = kBlockMs / 400.0;
    // Block counts stand for durations: 1378 blocks are 999.9 ms, which leaves the bend just
    // inside its 1e-4 tolerance. The search offsets add to the deck's own speed of 1.0, so +4
    // gives 5.0 and -6 gives -5.0.
    const Case cases[] = {
        {"0.4 s brake, last moving block", [](CTurntableDecoder& d) { d.SetPlaying(false, true, false); }, 551,
         1.0 - 551 * brakeStep, 1e-9},
        {"0.4 s brake ends at block 552", [](CTurntableDecoder& d) { d.SetPlaying(false, true, false); }, 552, 0.0,
         0.0},
        {"brake knob at 0 stops at once",
         [](CTurntableDecoder& d) {
             d.SetBrakeKnob(0.0);
             d.SetPlaying(false, true, false);
         },
         1, 0.0, 0.0},
        {"pause without ramp", [](CTurntableDecoder& d) { d.SetPlaying(false, false, false); }, 1, 0.0, 0.0},
        {"bend up held 1 s adds 0.1", [](CTurntableDecoder& d) { d.SetPitchBend(true, true); }, 1378, 1.1, 1e-4},
        {"bend down held 1 s takes 0.1", [](CTurntableDecoder& d) { d.SetPitchBend(true, false); }, 1378, 0.9, 1e-4},
        {"fast forward after 800 blocks", [](CTurntableDecoder& d) { d.SetTransportButton(0.0, 2, true); }, 800, 5.0,
         1e-9},
        {"fast forward stays at +4", [](CTurntableDecoder& d) { d.SetTransportButton(0.0, 2, true); }, 1000, 5.0, 0.0},
        {"rewind stops at -6", [](CTurntableDecoder& d) { d.SetTransportButton(0.0, 1, true); }, 1500, -5.0, 0.0},
        {"forced speed", [](CTurntableDecoder& d) { d.SetTransportButton(3.0, 3, true); }, 1, 3.0, 0.0},
        {"censor plays backwards", [](CTurntableDecoder& d) { d.SetTransportButton(0.0, 4, true); }, 1, -1.0, 0.0},
        {"SetPitch(-0.5) gives 0", [](CTurntableDecoder& d) { d.SetPitch(-0.5); }, 1, 0.0, 0.0},
        {"a platter held still for 300 ms stops the deck",
         [](CTurntableDecoder& d) {
             // Backdating the request makes the 300 ms hold already over at the next block, so the
             // test need not sleep.
             d.mStopRequestTime = platform::MillisecondClock() - 300;
             d.mStopRequest = true;
         },
         1, 0.0, 0.0},
        {"a platter held still for a moment does not",
         [](CTurntableDecoder& d) {
             // The same request with a fresh time: hardly any of the hold has passed, so the speed
             // must not change.
             d.mStopRequestTime = platform::MillisecondClock();
             d.mStopRequest = true;
         },
         1, 1.0, 0.0},
        {"jog tick in its first block", [](CTurntableDecoder& d) { d.JogNudge(0.5); }, 1, 1.5, 0.0},
        {"jog tick in its 100th block", [](CTurntableDecoder& d) { d.JogNudge(0.5); }, 100, 1.5, 0.0},
        {"jog tick over after 100 blocks", [](CTurntableDecoder& d) { d.JogNudge(0.5); }, 101, 1.0, 0.0},
        {"0.5 s start ramp half way",
         [](CTurntableDecoder& d) {
             // The deck is already running, so it is paused first to let the ramp begin at
             // standstill. 345 blocks are 250.3 ms of the 500 ms ramp, giving about 0.5007.
             d.Pause();
             d.SetStartKnob(10.0);
             d.SetPlaying(true, true, false);
         },
         345, 0.5, 1e-3},
        {"start ramp done", [](CTurntableDecoder& d) {
             // 700 blocks are about 508 ms, just past the 500 ms ramp, so the speed must be
             // exactly 1.0.
             d.Pause();
             d.SetStartKnob(10.0);
             d.SetPlaying(true, true, false);
         },
         700, 1.0, 0.0},
        {"pause half way up the start ramp brakes from half speed",
         [](CTurntableDecoder& d) {
             d.Pause();
             d.SetStartKnob(10.0);
             d.SetPlaying(true, true, false);
             // Brings the ramp to about 0.5007. The one block counted by the case is then the
             // first of the brake, which must take a full 0.0018 step from there, not start again
             // from 1.0.
             RenderBlocks(d, 345);
             d.SetPlaying(false, true, false);
         },
         1, 0.5 - kBlockMs / 400.0, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new deck for each case keeps held buttons, knobs and ramps from carrying over into the
        // next.
        PlayingDeck deck;
        c.act(deck.decoder);
        RenderBlocks(deck.decoder, c.blocks);
        EXPECT_NEAR(deck.decoder.GetSpeed(), c.speed, c.tolerance);
    }
}

TEST(Transport, ABrakeFallsLinearlyAndTheDeckIsPausedFromItsStart) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.SetPlaying(false, true, false);
    // Read before any block is rendered: the paused state changes with the call, while the speed
    // is still to fall.
    EXPECT_TRUE(d.IsPaused());
    EXPECT_FALSE(d.IsPlayWanted());
    int32_t blocks = 0;
    double last = 1.0;
    // The limit of 1000 blocks ends the loop if the brake never finishes; the count check after it
    // then fails.
    while (d.GetBrakeFraction() > 0.0 && blocks < 1000) {
        RenderBlocks(d, 1);
        ++blocks;
        // The block that reaches 0 is left out, since it only takes the remaining 0.00045 and not
        // a whole step.
        if (d.GetSpeed() > 0.0) {
            ASSERT_NEAR(last - d.GetSpeed(), kBlockMs / 400.0, 1e-9) << blocks;
        }
        last = d.GetSpeed();
        if (last == 0.0) break;
    }
    EXPECT_EQ(blocks, 552);
    // Stands still afterwards.
    const double position = d.mPlayPosition;
    RenderBlocks(d, 10);
    EXPECT_EQ(d.mPlayPosition, position);
}

TEST(Transport, BendEndsOnlyWithItsOwnButton) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.SetPitchBend(true, true);
    // 689 blocks are half a second, so both halves together make the 1 s bend of 0.1, provided the
    // wrong button's release did not interrupt it.
    RenderBlocks(d, 689);
    d.SetPitchBend(false, false);  // the other button: the bend goes on
    RenderBlocks(d, 689);
    EXPECT_NEAR(d.GetSpeed(), 1.1, 2e-4);
    // Releasing the right button drops the whole bend within one block, with no ramp back.
    d.SetPitchBend(false, true);
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetSpeed(), 1.0);
    // A bend on a reversed deck grows away from 0.
    d.SetTransportButton(0.0, 4, true);
    d.SetPitchBend(true, true);
    // Simply adding the bend to the signed speed would bring it above -1.0, towards standstill.
    RenderBlocks(d, 10);
    EXPECT_LT(d.GetSpeed(), -1.0);
}

TEST(Transport, NudgeAcceleratesAndItsChangeStays) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.SetPitchNudge(true, true);
    double expected = 1.0, accelerator = 0.0;
    const double t = 32.0 / 44100.0;
    for (int32_t b = 0; b < 8000; ++b) {
        // The accelerator grows before it is used, an order the 1e-9 tolerance depends on. It
        // reaches its cap after 5 s, about 6891 blocks, so 8000 blocks cover both the growing and
        // the steady part and end near 1.165.
        accelerator = std::min(accelerator + t * 0.00001, 0.00005);
        expected += t * accelerator * 1000.0;
    }
    RenderBlocks(d, 8000);
    EXPECT_NEAR(d.GetPitch(), expected, 1e-9);
    EXPECT_NEAR(d.mVelocity.mRate.load(), expected, 1e-9);
    d.SetPitchNudge(false, true);
    RenderBlocks(d, 100);
    EXPECT_NEAR(d.GetSpeed(), expected, 1e-9);
    // An equally long nudge down cancels the first one exactly only if the acceleration starts
    // from zero again at each press.
    d.SetPitchNudge(true, false);
    RenderBlocks(d, 8000);
    EXPECT_NEAR(d.GetPitch(), 1.0, 1e-9);
}

TEST(Transport, PitchFollowsTheSyncMultipleAndARunningRamp) {
    CTurntableDecoder d;
    d.SetPitch(1.2);
    EXPECT_EQ(d.GetPitch(), 1.2);
    EXPECT_EQ(d.mVelocity.mRate.load(), 1.2);
    d.mSyncLocked = true;
    // Here 1 halves the pitch, 1.2 to 0.6, and 2 below doubles it, 1.2 to 2.4.
    d.mTempoMultiple = 1;
    d.SetPitch(1.2);
    EXPECT_EQ(d.GetPitch(), 0.6);
    d.mTempoMultiple = 2;
    d.SetPitch(1.2);
    EXPECT_EQ(d.GetPitch(), 2.4);
    d.mSyncLocked = false;
    d.mWasLocked = true;  // was locked counts too
    d.SetPitch(0.5);
    EXPECT_EQ(d.GetPitch(), 1.0);
    // Cleared so that the multiple of 2 no longer scales the pitches that follow.
    d.mWasLocked = false;
    // A reverse change: the speed follows the sync layer's signed rate while sync is off.
    d.mVelocity.mReverse = true;
    d.RefreshSpeedFromVelocity();
    EXPECT_EQ(d.GetPitch(), -1.0);
    d.mVelocity.mReverse = false;
    // A ramp of the sync layer keeps running: only its target moves.
    d.mVelocity.mRate = 1.0;
    // Rate and target are set 0.5 apart so that SetPitch finds a ramp under way.
    d.mVelocity.mTargetRate = 1.5;
    d.SetPitch(0.8);
    EXPECT_EQ(d.mVelocity.mRate.load(), 1.0);
    EXPECT_EQ(d.mVelocity.mTargetRate.load(), 0.8);
    EXPECT_EQ(d.GetPitch(), 0.8);
}

TEST(Transport, PlayPauseAndJumps) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.SetPlaying(false, false, false);
    // The pause takes effect in this block, so the resting position is read only after it.
    RenderBlocks(d, 1);
    const double stopped = d.mPlayPosition;
    RenderBlocks(d, 10);
    EXPECT_EQ(d.mPlayPosition, stopped);
    d.SetPlaying(true, true, false);  // no start time: full speed at once
    EXPECT_TRUE(d.IsPlayWanted());
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetSpeed(), 1.0);
    d.JumpToMs(7250.0);
    EXPECT_EQ(d.GetPositionSeconds(), 7.25);
    RenderBlocks(d, 100);
    // 100 blocks are 3200 frames, or 0.0726 s, at full speed from the jump target.
    EXPECT_NEAR(d.mPlayPosition, 7.25 + 100 * 32 / 44100.0, 1e-9);
    // Any transport value that is not a number leaves the deck as it was.
    d.JumpToMs(NAN);
    d.SetPitch(INFINITY);
    EXPECT_EQ(d.GetPitch(), 1.0);
}

TEST(Transport, FaderStartPlaysAndReturnsToTheCuePoint) {
    PlayingDeck deck;
    CTurntableDecoder& d = deck.decoder;
    d.Pause();
    d.JumpToMs(2000.0);
    d.RequestCueSet();
    // The cue request is carried out by the render, so one block must run before the cue point is
    // read.
    RenderBlocks(d, 1);
    EXPECT_EQ(d.GetCuePointMs(), 2000.0);
    d.FaderStart(true);  // not enabled: nothing
    EXPECT_TRUE(d.IsPaused());
    d.mFaderStartEnabled = 1;
    d.FaderStart(true);
    EXPECT_FALSE(d.IsPaused());
    EXPECT_TRUE(d.IsPlayWanted());
    // 500 blocks are 0.363 s, which takes the deck from 2.0 to about 2.36 s, clearly away from the
    // cue point it has to return to.
    RenderBlocks(d, 500);
    EXPECT_GT(d.mPlayPosition, 2.3);
    d.FaderStart(false);
    EXPECT_TRUE(d.IsPaused());
    EXPECT_FALSE(d.IsPlayWanted());
    // No block has run since the fader closed, so the return to the cue point happens in the call
    // itself.
    EXPECT_EQ(d.GetPositionSeconds(), 2.0);
    // A held cue keeps the deck playing through a closing fader.
    d.Cue(true);
    d.FaderStart(false);
    EXPECT_FALSE(d.IsPaused());
    // With the fader already closed, letting go of the cue is what pauses the deck.
    d.Cue(false);
    EXPECT_TRUE(d.IsPaused());
}
