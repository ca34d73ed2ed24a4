// The low-frequency oscillator's shapes, restarts and the beat-synced frequency.
#include "effects/Lfo.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fields not set here, such as the phase, keep the defaults of lfo_spec.
lfo_spec Shape(int32_t shape, double frequency, double minimum, double maximum) {
    lfo_spec spec;
    spec.shape = shape;
    spec.frequency = frequency;
    spec.minimum = minimum;
    spec.maximum = maximum;
    return spec;
}

// The oscillator keeps its place between calls, so consecutive calls return consecutive stretches
// of one waveform.
std::vector<float> Values(lfo& oscillator, int32_t count) {
    std::vector<float> values(static_cast<size_t>(count));
    platform::RealtimeThreadScope realtime;
    oscillator.ProcessSamples(values.data(), count);
    return values;
}

// Counts the chunk sizes the effect is handed and checks each sees its own chunk's LFO values.
class counting_user : public lfo_user {
public:
    // Dsp appends to the list while the realtime scope is active; reserving room up front keeps
    // those appends from allocating, for up to 16 chunks.
    counting_user() { chunks.reserve(16); }
    void ApplySpec() override {}
    // Replaces the audio with the LFO values, so a test can read the oscillator from its output
    // block. The index into lfo_buffer starts at zero again for each chunk.
    void Dsp(float* buffer, int32_t count) override {
        chunks.push_back(count);
        for (int32_t i = 0; i < count; ++i) buffer[i] = lfo_buffer[i];
    }
    void ApplyNoteDuration() override {}
    std::vector<int32_t> chunks;
};

}  // namespace

TEST(Lfo, ASineStartsAtItsMaximumAfterARestartAndFollowsTheCosine) {
    lfo oscillator;
    oscillator.Take(Shape(1, 441.0, 0.0, 1.0));  // 100 samples a cycle
    // Leaves the oscillator 37 samples into a 100-sample cycle, so the maximum that follows can
    // only come from the restart.
    Values(oscillator, 37);
    oscillator.Retrigger(true);
    const std::vector<float> values = Values(oscillator, 1000);
    EXPECT_FLOAT_EQ(values[0], 1.0f);
    EXPECT_NEAR(values[50], 0.0f, 1e-6);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(values[i], 0.5 * std::cos(2 * kPi * i / 100.0) + 0.5, 2e-6) << i;
}

TEST(Lfo, SquareAndNegatedSineStayWithinTheirRanges) {
    struct Case {
        int32_t shape;
        double minimum, maximum;
        float low, high;
    };
    const Case cases[] = {
        {4, 0.2, 1.0, 0.2f, 1.0f},   // the square spans minimum .. 1
        {4, 0.0, 0.5, 0.5f, 1.0f},   // it ignores the minimum: 1 - range .. 1
        {0, 0.0, 0.5, -1.0f, 0.0f},  // twice the range, every value at or below zero
    };
    for (const Case& c : cases) {
        lfo oscillator;
        oscillator.Take(Shape(c.shape, 10.0, c.minimum, c.maximum));
        // One second at 10 Hz covers ten full cycles, enough to meet both extremes.
        const std::vector<float> values = Values(oscillator, 44100);
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        EXPECT_NEAR(*low, c.low, 1e-5) << c.shape << " " << c.minimum << ".." << c.maximum;
        EXPECT_NEAR(*high, c.high, 1e-5) << c.shape << " " << c.minimum << ".." << c.maximum;
    }
}

TEST(Lfo, ATriangleIsMovedAheadByItsPhaseAndRisesAfterEveryApply) {
    // A cycle of 400 samples, so a phase of 0.25 is a lead of 100 samples.
    lfo_spec spec = Shape(2, 44100.0 / 400.0, 0.0, 1.0);
    lfo plain;
    plain.Take(spec);
    const std::vector<float> reference = Values(plain, 400);
    spec.phase = 0.25;
    lfo ahead;
    ahead.Take(spec);
    const std::vector<float> moved = Values(ahead, 100);
    // The triangle moves 1 / 200 = 0.005 a sample, so the tolerance allows the lead to be off by
    // up to four samples.
    EXPECT_NEAR(moved[0], reference[100], 0.02);
    // Falling now (past its top); a new apply turns it upward again.
    std::vector<float> later = Values(ahead, 150);
    // Without a falling stretch first, the rise after the next Take would prove nothing.
    ASSERT_LT(later[149], later[148]);
    ahead.Take(spec);
    later = Values(ahead, 2);
    EXPECT_GT(later[1], later[0]);
}

TEST(Lfo, EveryApplyRestartsARampAtItsTop) {
    lfo oscillator;
    const lfo_spec spec = Shape(3, 10.0, 0.0, 1.0);
    oscillator.Take(spec);
    // A cycle lasts 4410 samples, so these 1000 leave the ramp partway down before it is applied
    // again.
    EXPECT_FLOAT_EQ(Values(oscillator, 1000)[0], 1.0f);
    oscillator.Take(spec);
    EXPECT_FLOAT_EQ(Values(oscillator, 1)[0], 1.0f);
}

TEST(Lfo, RetriggerRestartsOnlyFromOffToOn) {
    counting_user user;
    lfo_spec spec = Shape(1, 441.0, 0.0, 1.0);
    user.oscillator.Take(spec);
    user.SetSpec(&spec);  // the user runs only with a spec of its own
    std::vector<float> block(30);
    // Runs 30 samples and returns the first, which shows whether this block began with a restart.
    const auto first = [&] {
        platform::RealtimeThreadScope realtime;
        user.ProcessSamples(block.data(), 30);
        return block[0];
    };
    first();
    user.Retrigger(true);
    EXPECT_FLOAT_EQ(first(), 1.0f);
    user.Retrigger(true);  // still on: no restart
    // Without a restart the block starts 30 samples into the cycle: 0.5 * cos(0.6 * pi) + 0.5 is
    // about 0.35.
    EXPECT_LT(first(), 0.99f);
    // Switching off arms the next restart; the value itself is not checked until the oscillator is
    // switched on again.
    user.Retrigger(false);
    user.Retrigger(true);
    EXPECT_FLOAT_EQ(first(), 1.0f);
}

TEST(Lfo, AUserRunsTwelveThousandSamplesAsChunksOfFiveThousand) {
    counting_user user;
    lfo_spec spec = Shape(1, 1.0, 0.0, 1.0);
    user.oscillator.Take(spec);
    user.SetSpec(&spec);
    std::vector<float> block(12000);
    {
        platform::RealtimeThreadScope realtime;
        user.ProcessSamples(block.data(), 12000);
    }
    // Full chunks come first and the remainder last, so no chunk exceeds 5000 samples.
    EXPECT_EQ(user.chunks, (std::vector<int32_t>{5000, 5000, 2000}));
    // The oscillator ran on across the chunks: one continuous slow cosine.
    EXPECT_NEAR(block[5000], 0.5 * std::cos(2 * kPi * 5001 / 44100.0) + 0.5, 1e-5);
}

TEST(Lfo, OneCycleLastsTheBeatFraction) {
    // 120 BPM is two beats a second. A cycle of one beat therefore runs at 2 Hz, and one of 32
    // beats takes 16 seconds, which is 0.0625 Hz.
    EXPECT_FLOAT_EQ(BeatSyncedFrequency(1, 1, 120.0f), 2.0f);
    EXPECT_FLOAT_EQ(BeatSyncedFrequency(32, 1, 120.0f), 0.0625f);
    EXPECT_FLOAT_EQ(BeatSyncedFrequency(8, 1, 120.0f), 0.25f);
}
