// The tremolo, the ring modulator and the bit crusher: the tremolo's gain in each wave, the ring
// modulator's output against a carrier computed here from its sweep, and the crusher's word
// lengths and holds.
#include "effects/Crusher.h"
#include "effects/RingMod.h"
#include "effects/SineTables.h"
#include "effects/Tremolo.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

void Render(processor& effect, std::vector<float>& samples) {
    platform::RealtimeThreadScope realtime;
    for (size_t i = 0; i < samples.size(); i += 256)
        effect.ProcessSamples(samples.data() + i, static_cast<int32_t>(std::min<size_t>(256, samples.size() - i)));
}

std::vector<float> Sine(size_t count, double hz, double amplitude = 0.5) {
    std::vector<float> b(count);
    for (size_t n = 0; n < count; ++n) b[n] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * n / 44100.0));
    return b;
}

tremolo_spec Tremolo(float depth, float wave, float hz) {
    tremolo_spec spec;
    spec.depth = depth;
    spec.wave = wave;
    spec.lfo_frequency = hz;
    return spec;
}

}  // namespace

TEST(TremoloTest, NoDepthPassesTheSignalAndFullDepthOfTheSquareGatesIt) {
    tremolo still(Tremolo(0.0f, 0.0f, 10.0f));
    const std::vector<float> input = Sine(20000, 440.0);
    std::vector<float> out = input;
    Render(still, out);
    EXPECT_EQ(out, input);

    // 4410 samples a cycle: open for half less the 441-sample falling edge, shut likewise.
    tremolo gate(Tremolo(1.0f, 0.0f, 10.0f));
    std::vector<float> ones(4 * 4410, 1.0f);
    Render(gate, ones);
    int open = 0, shut = 0, edges = 0;
    for (size_t n = 4410; n < ones.size(); ++n) {
        if (ones[n] == 1.0f)
            ++open;
        else if (ones[n] == 0.0f)
            ++shut;
        else
            ++edges;
    }
    EXPECT_NEAR(open, 3 * (2205 - 441), 12);
    EXPECT_NEAR(shut, 3 * (2205 - 441), 12);
    EXPECT_NEAR(edges, 3 * 882, 12);
}

TEST(TremoloTest, TheWaveTakesEffectFromTheSecondSpecAndAnUnknownOneIsTheTriangle) {
    const tremolo_spec first = Tremolo(1.0f, 7.0f, 10.0f);
    tremolo effect(first);
    std::vector<float> ones(4410, 1.0f);
    Render(effect, ones);
    EXPECT_EQ(effect.oscillator.Current()->shape, 4);  // the first settings object runs the square

    effect.SetSpec(&first);
    ones.assign(3 * 4410, 1.0f);
    Render(effect, ones);
    // The gain (depth 1: the lfo itself) moves by 2 / 4410 a sample, turning every half cycle.
    int turns = 0;
    for (size_t n = 1; n + 1 < ones.size(); ++n) {
        const float step = ones[n + 1] - ones[n];
        const float before = ones[n] - ones[n - 1];
        if ((step > 0) != (before > 0)) {
            ++turns;
            continue;
        }
        ASSERT_NEAR(std::fabs(step), 2.0f / 4410.0f, 1e-5f) << n;
    }
    EXPECT_NEAR(turns, 6, 1);
}

TEST(RingModTest, TheCarrierHasTheKnobsFrequencyAndMultipliesTheLowPassedInput) {
    RebuildEffectSineTables(44100);
    ringmod knob{ringmod_spec{}};
    const ringmod_spec defaults;
    knob.SetSpec(&defaults);
    knob.SetParam2(0.5f);
    std::vector<float> block(256, 0.1f);
    Render(knob, block);
    EXPECT_FLOAT_EQ(knob.GetCarrierFrequency(), 70.0f);

    ringmod_spec spec;
    spec.carrier_frequency = 3000.0f;
    spec.mix = 1.0f;
    spec.lfo_frequency = 2.0f;
    ringmod effect{ringmod_spec{}};
    effect.SetSpec(&spec);
    const size_t count = 44100;
    const std::vector<float> input = Sine(count, 440.0);
    std::vector<float> out = input;
    Render(effect, out);

    filter low;
    filter_spec lowSpec;
    lowSpec.cutoff = 20000.0f - 3000.0f;
    lowSpec.q = 1.0f;
    low.TakeSpec(lowSpec);
    std::vector<float> filtered = input;
    Render(low, filtered);

    // The sweep, a sine 0..1 at 2 Hz one step past its top, times 3000 Hz is the carrier's
    // frequency; the carrier, a sine 0.5..1 started one step of 1 Hz past its top, keeps its phase.
    double phase = 2.0 * kPi * 1.0 / 44100.0;
    for (size_t n = 0; n < count; ++n) {
        const double sweep = std::cos(2.0 * kPi * 2.0 * static_cast<double>(n + 1) / 44100.0) * 0.5 + 0.5;
        const double carrier = (std::cos(phase) * 0.5 + 0.5) * 0.5 + 0.5;
        ASSERT_NEAR(out[n], filtered[n] * carrier, 2e-4) << n;
        phase += 2.0 * kPi * sweep * 3000.0 / 44100.0;
    }
}

namespace {

crusher_spec Crush(float amount, float mix = 1.0f) {
    crusher_spec spec;
    spec.amount = amount;
    spec.mix = mix;
    return spec;
}

}  // namespace

TEST(CrusherTest, TheAmountSetsTheWordLengthAndHowLongEachValueIsHeld) {
    struct Case {
        float amount;
        double steps;  // per unit: 2^(bits - 1)
        double gain;   // 1 - 0.75^bits
        int32_t every; // samples between new values
    };
    for (const Case c : {Case{0.0f, 8388608.0, 1.0 - std::pow(0.75, 24), 41}, Case{0.25f, 32.0, 1.0 - std::pow(0.75, 6), 41},
                         Case{1.0f, 1.0, 0.25, 2}}) {
        SCOPED_TRACE(c.amount);
        crusher effect;
        const crusher_spec spec = Crush(c.amount);
        effect.SetSpec(&spec);
        const std::vector<float> input = Sine(4000, 97.0, 0.9);
        std::vector<float> out = input;
        Render(effect, out);
        for (size_t n = 0; n < out.size(); ++n) {
            // Nothing is held before the first value, taken after every - 1 samples.
            const auto taken = static_cast<int64_t>(n) - (static_cast<int64_t>(n) + 1) % c.every;
            const float expected =
                taken < 0 ? 0.0f
                          : static_cast<float>(std::floor(input[taken] * c.steps + 1.0) / c.steps * c.gain);
            ASSERT_NEAR(out[n], expected, 1e-6) << n;
        }
    }
}

TEST(CrusherTest, OneBitWithTheOffsetGivesZeroBelowAndAQuarterAboveAndNoMixPasses) {
    crusher effect;
    const crusher_spec spec = Crush(1.0f);
    effect.SetSpec(&spec);
    std::vector<float> block = {-1.0f, -0.7f, -0.3f, -0.01f, 0.0f, 0.2f, 0.6f, 0.99f};
    std::vector<float> out;
    for (float x : block) {
        std::vector<float> same(4, x);
        Render(effect, same);
        out.push_back(same.back());
    }
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.25f, 0.25f, 0.25f}));

    crusher dry;
    const crusher_spec none = Crush(0.8f, 0.0f);
    dry.SetSpec(&none);
    const std::vector<float> input = Sine(1000, 440.0);
    std::vector<float> passed = input;
    Render(dry, passed);
    EXPECT_EQ(passed, input);
}
