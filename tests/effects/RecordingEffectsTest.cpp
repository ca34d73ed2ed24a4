// The repeater, the reverser and the braker: what each cycle plays, sample for sample, against the
// input it recorded; the dice, the repeat count, a full recording and the braking speed and fade.
#include "effects/Braker.h"
#include "effects/Repeater.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int32_t kBlockFrames = 128;
constexpr double kPi = 3.14159265358979323846;

// Frame n of a stereo signal whose every frame differs: left n / 2^20, right its negative.
std::vector<float> Staircase(int32_t frames) {
    std::vector<float> b(2 * static_cast<size_t>(frames));
    for (int32_t n = 0; n < frames; ++n) {
        b[2 * n] = static_cast<float>(n) / 1048576.0f;
        b[2 * n + 1] = -b[2 * n];
    }
    return b;
}

// Runs the effect over the block in 128-frame pieces on a real-time thread.
void Render(CEffect& effect, std::vector<float>& block, size_t from = 0) {
    platform::RealtimeThreadScope realtime;
    for (size_t i = from; i < block.size(); i += 2 * kBlockFrames) {
        const size_t n = std::min(block.size() - i, static_cast<size_t>(2 * kBlockFrames));
        effect.ProcessSamples(block.data() + i, static_cast<int32_t>(n));
    }
}

// The frames at which the repeater's falling ramp starts a cycle: the first frame after each jump
// back up (a fresh ramp of the frequency, one value per frame).
std::vector<int32_t> CycleStarts(double frequency, int32_t frames) {
    lfo ramp;
    lfo_spec settings;
    settings.shape = 3;
    settings.frequency = frequency;
    ramp.Take(settings);
    std::vector<float> values(static_cast<size_t>(frames));
    ramp.Dsp(values.data(), frames);
    std::vector<int32_t> starts;
    float previousValue = 0.5f, previousStep = 0.1f;
    for (int32_t n = 0; n < frames; ++n) {
        const float step = values[n] - previousValue;
        if (previousStep > 0.0f && step <= 0.0f) starts.push_back(n);
        previousStep = step;
        previousValue = values[n];
    }
    return starts;
}

// A repeater whose cycles last about 1000 frames.
repeater_spec Cycles(float level, float chance, float count = 0.0f) {
    repeater_spec spec;
    spec.level = level;
    spec.chance = chance;
    spec.repeat_count = count;
    spec.lfo_frequency = 88.2f;
    return spec;
}

constexpr double kRampFrequency = 44.1;

}  // namespace

TEST(RepeaterTest, EachCycleAfterTheCaptureReplaysTheCapturedSliceAtTheLevel) {
    struct Case {
        float level;
        float inputGain;
    };
    for (const Case c : {Case{0.25f, 1.0f}, Case{1.0f, 0.0f}}) {
        SCOPED_TRACE(c.level);
        stereo_repeater effect;
        const repeater_spec spec = Cycles(c.level, 1.0f);
        SetStereoSpec(&effect, &spec, nullptr);
        effect.Reset();
        const int32_t frames = 6000;
        const std::vector<float> input = Staircase(frames);
        std::vector<float> out = input;
        Render(effect, out);
        const std::vector<int32_t> starts = CycleStarts(kRampFrequency, frames);
        ASSERT_GE(starts.size(), 5u);
        const int32_t captured = starts[0];
        for (size_t k = 1; k + 1 < starts.size(); ++k) {
            for (int32_t n = starts[k]; n < starts[k + 1]; ++n) {
                const int32_t from = captured + (n - starts[k]);
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(out[2 * n + ch], input[2 * from + ch] * c.level + input[2 * n + ch] * c.inputGain)
                        << "cycle " << k << " frame " << n;
            }
        }
    }
}

TEST(RepeaterTest, TheChanceDecidesWholeCyclesAndTheSeedRepeatsTheDecisions) {
    const int32_t frames = 40000;
    const std::vector<float> input = Staircase(frames);
    const std::vector<int32_t> starts = CycleStarts(kRampFrequency, frames);
    struct Case {
        float chance;
        int played;  // -1: some but not all
    };
    for (const Case c : {Case{0.0f, 0}, Case{1.0f, static_cast<int>(starts.size()) - 2}, Case{0.5f, -1}}) {
        SCOPED_TRACE(c.chance);
        std::vector<float> runs[2];
        for (std::vector<float>& out : runs) {
            stereo_repeater effect;
            effect.Channel().random.Seed(11);
            const repeater_spec spec = Cycles(1.0f, c.chance);
            SetStereoSpec(&effect, &spec, nullptr);
            out = input;
            Render(effect, out);
        }
        EXPECT_EQ(runs[0], runs[1]);
        int played = 0;
        for (size_t k = 1; k + 1 < starts.size(); ++k) {
            int changed = 0;
            const int32_t length = starts[k + 1] - starts[k];
            for (int32_t n = starts[k]; n < starts[k + 1]; ++n) changed += runs[0][2 * n] != input[2 * n];
            ASSERT_TRUE(changed == 0 || changed == length) << "cycle " << k << " half played";
            played += changed == length;
        }
        if (c.played >= 0)
            EXPECT_EQ(played, c.played);
        else
            EXPECT_TRUE(played > 5 && played < static_cast<int>(starts.size()) - 7) << played;
    }
}

TEST(RepeaterTest, ARepeatCountTakesANewSliceEveryThatManyCycles) {
    stereo_repeater effect;
    const repeater_spec spec = Cycles(1.0f, 1.0f, 4.0f);
    SetStereoSpec(&effect, &spec, nullptr);
    effect.Reset();
    const int32_t frames = 14000;
    const std::vector<float> input = Staircase(frames);
    std::vector<float> out = input;
    Render(effect, out);
    const std::vector<int32_t> starts = CycleStarts(kRampFrequency, frames);
    ASSERT_GE(starts.size(), 13u);
    for (size_t k = 1; k + 1 < starts.size(); ++k) {
        const int32_t captured = starts[k - k % 4];
        for (int32_t n = starts[k]; n < starts[k + 1]; ++n)
            ASSERT_EQ(out[2 * n], input[2 * (captured + n - starts[k])]) << "cycle " << k << " frame " << n;
    }
}

TEST(RepeaterTest, AFullRecordingStopsUntilTheNextCaptureStartsItAtTheFirstFrame) {
    stereo_repeater effect;
    const repeater_spec spec = Cycles(1.0f, 0.0f);
    SetStereoSpec(&effect, &spec, nullptr);
    const int32_t frames = repeater::kFrames + 3000;
    std::vector<float> input = Staircase(frames);
    std::vector<float> out = input;
    Render(effect, out);
    const repeater& channel = effect.Channel();
    EXPECT_TRUE(channel.IsRecordingStopped());
    EXPECT_EQ(channel.GetWritePosition(), 0);
    EXPECT_EQ(channel.GetRecording().left[0], 0.0f);  // frame 0, not frame 705600
    EXPECT_EQ(channel.GetRecording().left[repeater::kFrames - 1], input[2 * (repeater::kFrames - 1)]);
    EXPECT_EQ(out, input);

    // The next cycle start after a reset captures and records from frame 0 again.
    effect.Reset();
    std::vector<float> more(2 * 2000, 0.75f);
    Render(effect, more);
    EXPECT_FALSE(channel.IsRecordingStopped());
    EXPECT_EQ(channel.GetStartPosition(), 0);
    EXPECT_GT(channel.GetWritePosition(), 0);
    EXPECT_EQ(channel.GetRecording().left[0], 0.75f);
}

TEST(RepeaterTest, AReverserAfterAResetPassesOneCycleThenPlaysItBackwards) {
    stereo_reverser effect;
    const repeater_spec spec = Cycles(1.0f, 0.0f);
    SetStereoSpec(&effect, &spec, nullptr);
    const int32_t frames = 6000;
    const std::vector<float> input = Staircase(frames);
    std::vector<float> out = input;
    const int32_t resetAt = 3 * kBlockFrames;
    Render(effect, out);  // records frames the reset must clear
    out = input;
    {
        std::vector<float> head(out.begin(), out.begin() + 2 * resetAt);
        Render(effect, head);
    }
    effect.Reset();
    Render(effect, out, 2 * resetAt);
    // The ramp runs on from the first render: its cycle starts continue from frame `frames`.
    std::vector<int32_t> starts;
    for (int32_t s : CycleStarts(kRampFrequency, 2 * frames))
        if (s >= frames + resetAt) starts.push_back(s - frames);
    ASSERT_GE(starts.size(), 3u);
    for (int32_t n = resetAt; n < starts[1]; ++n) ASSERT_EQ(out[2 * n], input[2 * n]) << n;
    for (int32_t n = starts[1]; n < starts[2]; ++n) {
        const int32_t from = starts[1] - (n - starts[1]);
        const float expected = from >= resetAt ? input[2 * from] : 0.0f;
        ASSERT_EQ(out[2 * n], expected) << n;
        ASSERT_EQ(out[2 * n + 1], -expected) << n;
    }
    for (int32_t n = starts[2]; n < frames; ++n) ASSERT_EQ(out[2 * n], input[2 * n]) << n;
}

TEST(RepeaterTest, AnOddFloatAtTheEndOfABlockIsLeftAsItIs) {
    stereo_repeater even, odd;
    const repeater_spec spec = Cycles(1.0f, 1.0f);
    for (stereo_repeater* effect : {&even, &odd}) SetStereoSpec(effect, &spec, nullptr);
    std::vector<float> a = Staircase(3000);
    std::vector<float> b = a;
    b.push_back(0.123f);
    {
        platform::RealtimeThreadScope realtime;
        even.ProcessSamples(a.data(), static_cast<int32_t>(a.size()));
        odd.ProcessSamples(b.data(), static_cast<int32_t>(b.size()));
    }
    EXPECT_EQ(b.back(), 0.123f);
    b.pop_back();
    EXPECT_EQ(a, b);
    EXPECT_NE(a, Staircase(3000));
}

namespace {

// A 1 kHz tone, the same on both channels.
std::vector<float> Tone(int32_t frames) {
    std::vector<float> b(2 * static_cast<size_t>(frames));
    for (int32_t n = 0; n < frames; ++n)
        b[2 * n] = b[2 * n + 1] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 1000.0 * n / 44100.0));
    return b;
}

int ZeroCrossings(const std::vector<float>& b, int32_t from, int32_t to) {
    int count = 0;
    for (int32_t n = from + 1; n < to; ++n) count += (b[2 * n - 2] < 0.0f) != (b[2 * n] < 0.0f);
    return count;
}

float Peak(const std::vector<float>& b, int32_t from, int32_t to) {
    float peak = 0.0f;
    for (int32_t n = from; n < to; ++n) peak = std::max(peak, std::fabs(b[2 * n]));
    return peak;
}

}  // namespace

TEST(BrakerTest, AWholeNoteAt120BrakesForASecondSlowingLinearlyAndFadingOverTheLastQuarter) {
    stereo_braker effect;
    effect.Channel().random.Seed(3);
    braker_spec spec;
    spec.level = 1.0f;
    SetStereoSpec(&effect, &spec, nullptr);
    effect.SetBPM(120.0f);
    effect.SetNoteDuration(1, 1);
    effect.ApplyNoteDuration();
    effect.Retrigger(true);
    const int32_t second = 44100;
    std::vector<float> out = Tone(second + second / 5);
    Render(effect, out);
    // The speed falls from 1 to 0: the tone's crossings per 100 ms window follow 200 x (1 - t).
    for (int w = 0; w < 7; ++w) {
        const double middle = (w + 0.5) / 10.0;
        const int crossings = ZeroCrossings(out, w * second / 10, (w + 1) * second / 10);
        EXPECT_NEAR(crossings, 200.0 * (1.0 - middle), 3.0) << "window " << w;
    }
    // Full level until three quarters of the second, then the fade to nothing.
    EXPECT_GT(Peak(out, second / 2, second / 2 + 2000), 0.45f);
    EXPECT_GT(Peak(out, 7 * second / 10, 7 * second / 10 + 1500), 0.45f);
    EXPECT_LT(Peak(out, 94 * second / 100, second - 50), 0.5f * 0.25f);
    // A second later the next brake starts over at full speed.
    EXPECT_NEAR(ZeroCrossings(out, second + 50, second + 50 + second / 10), 190.0, 3.0);
}

TEST(BrakerTest, ABrakeThatRestartsTheRecordingPlaysOnlyWhatItHasJustRecorded) {
    stereo_braker effect;
    braker_spec spec;
    spec.level = 1.0f;
    spec.chance = 0.0f;
    spec.lfo_frequency = 2.0f;
    SetStereoSpec(&effect, &spec, nullptr);
    std::vector<float> old(2 * 20000, 0.9f);  // recorded, never played
    Render(effect, old);
    effect.Retrigger(true);  // the first cycle after switching on brakes and records anew
    const std::vector<float> input = Tone(2000);
    std::vector<float> out = input;
    Render(effect, out);
    for (int32_t n = 0; n < 100; ++n) ASSERT_NEAR(out[2 * n], input[2 * n], 0.02f) << n;
}

TEST(BrakerTest, ALevelAboveHalfLowersTheInputAndWithNoChanceItIsThatGainAlone) {
    struct Case {
        float chance;
        bool switchOn;
        float expected;  // for a steady 0.4 once the level has settled
    };
    // Braking: 0.75 of the recording plus half the input; never braking: half the input.
    for (const Case c : {Case{0.0f, false, 0.2f}, Case{1.0f, true, 0.4f * 0.75f + 0.2f}}) {
        SCOPED_TRACE(c.chance);
        stereo_braker effect;
        braker_spec spec;
        spec.level = 0.75f;
        spec.chance = c.chance;
        spec.lfo_frequency = 2.0f;  // one cycle a second
        SetStereoSpec(&effect, &spec, nullptr);
        if (c.switchOn) effect.Retrigger(true);
        std::vector<float> out(2 * 20000, 0.4f);
        Render(effect, out);
        for (int32_t n = 1000; n < 20000; ++n) ASSERT_NEAR(out[2 * n], c.expected, 1e-6f) << n;
    }
}
