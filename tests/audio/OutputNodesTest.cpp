/*
 * Drives three in-place processors over interleaved stereo float blocks: a peak limiter, a fader
 * that steps its gain towards a target, and an input that fills the block from a source. Each test
 * sets the object's public members directly, runs Process inside Realtime, then checks the samples
 * and the state left behind. Frame i sits at block[2 * i] and block[2 * i + 1]. Gain carries over
 * between Process calls, so tests start from a fresh object.
 */
#include "AudioTestSupport.h"
#include "audio/DuckingFader.h"
#include "audio/Input.h"
#include "audio/Limiter.h"
#include "gui/deck/GUIHoldIndicator.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace audiotest;

TEST(CLimiter, HoldsAConstantTwoAtFullScaleAndCountsAHit) {
    CLimiter limiter;
    std::atomic<int32_t> hits{0};
    limiter.mHits = &hits;
    Block block = Constant(512, 2.0f, -2.0f);
    Realtime([&] { limiter.Process(block.data(), 512); });
    for (int32_t i = 0; i < 512; ++i) {
        ASSERT_FLOAT_EQ(block[2 * i], 1.0f) << i;
        ASSERT_FLOAT_EQ(block[2 * i + 1], -1.0f) << i;
    }
    EXPECT_FLOAT_EQ(limiter.mGain, 0.5f);
    EXPECT_EQ(hits, 1);  // one per block with a hit
}

// The GUI's indicator over the engine's counter: at its next look it counts the hits it had not
// shown yet and lights up for its hold count; a look without a new hit changes nothing.
TEST(CLimiter, ItsHitsLightTheIndicatorAtTheGuisNextLook) {
    std::atomic<int32_t> hits{3};  // hits from before the indicator was made are not shown
    CLimiter limiter;
    limiter.mHits = &hits;
    CGUIHoldIndicator indicator(u"Limiter Indicator", &hits);
    // No block has been processed yet, so this look must leave the state at 0 although the counter
    // already stands at 3.
    indicator.GetUrgency(1000);
    EXPECT_EQ(indicator.GetState(), 0);
    for (int i = 0; i < 2; ++i) {
        Block loud = Constant(64, 2.0f, -2.0f);
        Realtime([&] { limiter.Process(loud.data(), 64); });
    }
    EXPECT_EQ(indicator.GetUnmaskedCount(), 0);  // the audio thread never touches the element
    indicator.GetUrgency(1000);
    // Two loud blocks took the counter from 3 to 5, and only the difference is shown.
    EXPECT_EQ(indicator.GetUnmaskedCount(), 2);
    EXPECT_EQ(indicator.GetState(), indicator.mHoldCount);
    indicator.GetUrgency(1000);
    EXPECT_EQ(indicator.GetUnmaskedCount(), 2);
}

TEST(CLimiter, GainRecoversTowardsOneAfterAPeak) {
    CLimiter limiter;
    // A single frame lets the gain be read at the peak, before any recovery: 1 / 2.0 = 0.5.
    Block peak = Constant(1, 2.0f, 0.0f);
    Realtime([&] { limiter.Process(peak.data(), 1); });
    EXPECT_FLOAT_EQ(limiter.mGain, 0.5f);
    EXPECT_FLOAT_EQ(peak[0], 1.0f);
    // g = g x 0.9999 + 0.0001 per frame: 1 - 0.5 x 0.9999^n after n frames.
    Block quiet = Constant(10000, 0.1f, 0.1f);
    Realtime([&] { limiter.Process(quiet.data(), 10000); });
    // 0.9999^10000 is about 0.368, so the gain ends near 0.816. The tolerance leaves room for
    // rounding added up over 10000 steps.
    EXPECT_NEAR(limiter.mGain, 1.0 - 0.5 * std::pow(0.9999, 10000), 1e-4);
}

TEST(CLimiter, LeavesAQuietBlockUnchangedAtUnityGain) {
    CLimiter limiter;
    std::atomic<int32_t> hits{0};
    limiter.mHits = &hits;
    Block block = Noise(256);
    // Process overwrites its block, so the comparison needs a copy. It is exact: a gain of 1 must
    // not alter a single bit.
    const Block original = block;
    Realtime([&] { limiter.Process(block.data(), 256); });
    EXPECT_EQ(block, original);
    EXPECT_EQ(hits, 0);
}

TEST(CDuckingFader, StaysAtItsTarget) {
    CDuckingFader fader;
    fader.mRisingStep = 0.01;
    fader.mFallingStep = -0.01;
    Block block = Constant(100, 0.5f, 0.5f);
    Realtime([&] { fader.Process(block.data(), 100); });
    EXPECT_EQ(block[199], 0.5f);
    EXPECT_EQ(fader.mGain, 1.0);
}

TEST(CDuckingFader, FallsByItsStepAndLandsOnTheTarget) {
    CDuckingFader fader;
    fader.mTarget = 0.1;
    fader.mFallingStep = -0.25;
    Block block = Constant(5, 1.0f, 1.0f);
    Realtime([&] { fader.Process(block.data(), 5); });
    // The step comes before the multiplication, so the first frame is already 0.75. From 0.25 a
    // full step would reach 0, past the target, so the gain stops at 0.1.
    const float expected[] = {0.75f, 0.5f, 0.25f, 0.1f, 0.1f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(block[2 * i], expected[i]) << i;
}

TEST(CDuckingFader, WaitsOutTheHoldBeforeRising) {
    CDuckingFader fader;
    fader.mGain = 0.1;
    fader.mTarget = 1.0;
    fader.mRisingStep = 0.1;
    fader.mHoldFrames = 10;
    Block block = Constant(14, 1.0f, 1.0f);
    Realtime([&] { fader.Process(block.data(), 14); });
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(block[2 * i], 0.1f) << i;
    // Frames 0 to 9 use up the hold. Frame 10 takes the first step, 0.1 + 0.1, and frame 13 the
    // fourth, 0.1 + 4 x 0.1 = 0.5.
    EXPECT_FLOAT_EQ(block[20], 0.2f);
    EXPECT_FLOAT_EQ(block[26], 0.5f);
    EXPECT_EQ(fader.mHoldFrames, 0);
}

TEST(CInput, TakesTheInterleavedSourceFirstThenTheChannelsElseLeavesTheBlock) {
    const float left[3] = {0.1f, 0.2f, 0.3f};
    const float right[3] = {-0.1f, -0.2f, -0.3f};
    const float interleaved[6] = {1, 2, 3, 4, 5, 6};
    CInput input;
    Block block = Constant(3, 9.0f, 9.0f);
    Realtime([&] { input.Process(block.data(), 3); });
    EXPECT_EQ(block[0], 9.0f);

    input.mLeft = left;
    input.mRight = right;
    Realtime([&] { input.Process(block.data(), 3); });
    EXPECT_EQ(block, (Block{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}));

    // The channel pointers stay set, so this shows that the interleaved source wins over them.
    input.mInterleaved = interleaved;
    Realtime([&] { input.Process(block.data(), 3); });
    EXPECT_EQ(block, (Block{1, 2, 3, 4, 5, 6}));

    // Mute outranks both sources and writes zeros, unlike a missing source, which leaves the block
    // alone.
    input.mMute = true;
    Realtime([&] { input.Process(block.data(), 3); });
    EXPECT_EQ(block, Block(6, 0.0f));
}
