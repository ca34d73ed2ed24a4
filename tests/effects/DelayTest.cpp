// The delay line and the echo: against a double-precision model of the echo's recursion, the
// muting after a reset, the specs it refuses, beat times, and a line that grows for a higher rate
// without the audio thread allocating.
#include "effects/Delay.h"
#include "effects/SineTables.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

delay_spec EchoSpec(uint32_t delaySamples, float feedback, float frequency) {
    delay_spec spec(44100);
    spec.delay_samples = delaySamples;
    spec.feedback = feedback;
    spec.dry = 1.0f;
    spec.send = 0.8f;
    spec.wet = 0.7f;
    spec.filter_frequency = frequency;
    return spec;
}

void Render(delay& line, std::vector<float>& samples) {
    platform::RealtimeThreadScope realtime;
    line.ProcessSamples(samples.data(), static_cast<int32_t>(samples.size()));
}

// The echo as the recursion describes it, in double precision: the input at the dry level plus
// the line's output at the wet level; the line takes the input at the send level plus its output
// damped by the feedback and 0.97, through a band-pass with constant skirt gain and q 0.5 at the
// whole-hertz centre.
std::vector<double> EchoModel(const std::vector<float>& input, const delay_spec& s) {
    const double w = 2 * kPi * std::floor(s.filter_frequency) / 44100.0;
    const double sn = std::sin(w), cs = std::cos(w), alpha = sn / (2 * 0.5), a0 = 1 + alpha;
    const double b0 = sn / 2 / a0, b2 = -sn / 2 / a0, a1 = -2 * cs / a0, a2 = (1 - alpha) / a0;
    std::vector<double> line(input.size(), 0.0), out(input.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < input.size(); ++n) {
        const double r = n >= s.delay_samples ? line[n - s.delay_samples] : 0.0;
        const double v = s.feedback * 0.97 * r + s.send * input[n];
        const double y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = y;
        line[n] = y;
        out[n] = s.wet * r + s.dry * input[n];
    }
    return out;
}

class DelayTest : public ::testing::Test {
protected:
    void SetUp() override { RebuildEffectSineTables(44100); }

    // An echo whose glides have settled on silence.
    std::unique_ptr<delay> SettledEcho(const delay_spec& spec) {
        auto echo = std::make_unique<delay>(spec);
        echo->SetEcho(true);
        std::vector<float> silence(3000, 0.0f);
        Render(*echo, silence);
        return echo;
    }
};

}  // namespace

TEST_F(DelayTest, TheEchosImpulseResponseFollowsItsRecursion) {
    for (float feedback : {0.5f, 1.3f, 1.625f}) {
        const delay_spec spec = EchoSpec(300, feedback, 1277.7f);
        auto echo = SettledEcho(spec);
        std::vector<float> samples(6000, 0.0f);
        samples[0] = 1.0f;
        const std::vector<double> model = EchoModel(samples, spec);
        Render(*echo, samples);
        for (size_t n = 0; n < samples.size(); ++n) ASSERT_NEAR(samples[n], model[n], 1e-6) << feedback << " at " << n;
    }
}

TEST_F(DelayTest, WithoutFeedbackAnInputIsHeardOnceMoreAndEvenStrongFeedbackDecays) {
    delay_spec spec = EchoSpec(400, 0.0f, 1000.0f);
    spec.send = 1.0f;
    auto once = SettledEcho(spec);
    std::vector<float> samples(4000, 0.0f);
    samples[0] = 1.0f;
    Render(*once, samples);
    double echo = 0.0, after = 0.0;
    for (size_t n = 400; n < 800; ++n) echo += samples[n] * samples[n];
    for (size_t n = 800; n < samples.size(); ++n) after += samples[n] * samples[n];
    EXPECT_GT(echo, 1e-4) << "the one echo, band-passed";
    EXPECT_LT(after, 1e-12 * echo) << "no second echo, only the band-pass's last ringing";

    // 1.3 x 0.97 x the band-pass peak 0.5 stays below 1: every repeat is weaker than the one before.
    spec.feedback = 1.3f;
    auto strong = SettledEcho(spec);
    std::vector<float> noise(400 * 12, 0.0f);
    uint32_t x = 7;
    for (size_t n = 0; n < 400; ++n) {
        x = x * 1664525u + 1013904223u;
        noise[n] = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    Render(*strong, noise);
    double previous = 1e9;
    for (size_t repeat = 2; repeat < 12; ++repeat) {
        double energy = 0.0;
        for (size_t n = 400 * repeat; n < 400 * (repeat + 1); ++n) energy += noise[n] * noise[n];
        EXPECT_LT(energy, previous) << "repeat " << repeat;
        previous = energy;
    }
}

TEST_F(DelayTest, AResetAtADelayOf1000MutesTheNext1001Reads) {
    delay_spec spec(44100);
    spec.delay_samples = 1000;
    spec.feedback = 0.0f;
    spec.dry = 0.0f;
    spec.send = 1.0f;
    spec.wet = 1.0f;
    delay line(spec);
    std::vector<float> before(3000, 1.0f);
    Render(line, before);
    ASSERT_FLOAT_EQ(before[2999], 1.0f) << "the line is full";
    line.Reset();
    std::vector<float> after(1200);
    for (size_t n = 0; n < after.size(); ++n) after[n] = static_cast<float>(n + 1);
    Render(line, after);
    for (size_t n = 0; n <= 1000; ++n) ASSERT_EQ(after[n], 0.0f) << n;
    EXPECT_EQ(after[1001], 2.0f) << "the second sample written after the reset, 1000 samples on";
    EXPECT_EQ(after[1002], 3.0f);
}

TEST_F(DelayTest, ASpecWithoutAPlayableDelayChangesNothing) {
    delay_spec good(44100);
    good.delay_samples = 10;
    good.feedback = 0.0f;
    good.dry = 0.25f;
    good.wet = 0.0f;
    delay line(good);
    std::vector<float> samples(2000, 1.0f);
    Render(line, samples);
    ASSERT_FLOAT_EQ(samples[1999], 0.25f);
    for (auto bad : {std::pair<uint32_t, uint32_t>{0, 1000}, {2000, 1000}, {10, 0}}) {
        delay_spec spec = good;
        spec.delay_samples = bad.first;
        spec.max_delay_samples = bad.second;
        spec.dry = 1.0f;
        line.SetSpec(&spec);
        samples.assign(2000, 1.0f);
        Render(line, samples);
        EXPECT_FLOAT_EQ(samples[1999], 0.25f) << bad.first << " of " << bad.second;
        EXPECT_EQ(line.GetDelay(), 10u);
    }
}

TEST_F(DelayTest, TheFirstParameterSetsTheDryLevelAndOnAnEchoAlsoTheSend) {
    for (bool echoMode : {false, true}) {
        delay line(delay_spec(44100));
        line.SetEcho(echoMode);
        line.SetParam1(0.3f);
        line.SetParam2(0.5f);
        const auto* spec = dynamic_cast<const delay_spec*>(line.GetSpec());
        ASSERT_NE(spec, nullptr);
        EXPECT_FLOAT_EQ(spec->dry, 0.3f);
        EXPECT_FLOAT_EQ(spec->send, echoMode ? 0.3f : 1.0f);
        EXPECT_FLOAT_EQ(spec->feedback, 0.45f);
    }
}

TEST_F(DelayTest, BeatFractionsBecomeDelaysHeldToThirtyTwoSeconds) {
    struct Case {
        float bpm;
        int32_t numerator, denominator;
        uint32_t samples;
    };
    const Case cases[] = {{120.0f, 1, 4, 5512}, {120.0f, 32, 1, 705600}, {30.0f, 32, 1, 1411200}};
    for (const Case& c : cases) {
        delay_spec spec(44100);
        spec.SetNoteDuration(c.bpm, c.numerator, c.denominator);
        EXPECT_EQ(spec.delay_samples, c.samples) << c.numerator << "/" << c.denominator << " at " << c.bpm;
        EXPECT_EQ(spec.max_delay_samples, 44100u * 32);
    }
    EXPECT_NEAR(EchoFilterFreqFromParam(0.5f), 1277.7f, 0.1f);
    EXPECT_FLOAT_EQ(EchoFilterFreqFromParam(0.0f), 100.0f);
    EXPECT_NEAR(EchoFilterFreqFromParam(1.0f), 17000.0f, 0.01f);
}

// At 96 kHz a 32-second delay needs a longer line than the 48 seconds at 44.1 kHz the delay was
// made with: the control thread that hands the spec over makes it, the audio thread only swaps.
TEST_F(DelayTest, ALongerLineForAHigherRateIsMadeBeforeTheSpecReachesTheAudioThread) {
    delay line(delay_spec(44100));
    ASSERT_EQ(line.GetCapacity(), 2116800u);
    delay_spec fast(96000);
    fast.SetNoteDuration(30.0f, 32, 1);
    fast.feedback = 0.0f;
    fast.dry = 0.0f;
    fast.wet = 1.0f;
    line.SetSpec(&fast);
    std::vector<float> samples(4096, 0.0f);
    samples[0] = 1.0f;
    Render(line, samples);
    EXPECT_EQ(line.GetCapacity(), 96000u * 32);
    EXPECT_EQ(line.GetDelay(), 96000u * 32);
}
