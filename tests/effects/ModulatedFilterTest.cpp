// The swept low- and high-pass: its fade-in, where its cutoff rests, the LFO's pull, the reset's
// fade, the samples swept past half the rate, and the HPF and LPF entries of the program's list.
#include "effects/EffectTypes.h"
#include "effects/ModulatedFilter.h"
#include "effects/NuvelEffectMap.h"
#include "effects/SineTables.h"
#include "platform/RealtimeGuard.h"
#include "SlotRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

modulated_filter_spec Swept(int32_t type, float position, float depth, float mix = 1.0f, float q = 0.5f) {
    modulated_filter_spec s;
    s.type = type;
    s.position = position;
    s.depth = depth;
    s.mix = mix;
    s.q = q;
    return s;
}

std::vector<float> MonoNoise(size_t count, uint32_t seed = 7) {
    std::vector<float> b(count);
    for (float& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5f * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f);
    }
    return b;
}

void Render(processor& effect, std::vector<float>& samples, size_t from, size_t count) {
    platform::RealtimeThreadScope realtime;
    effect.ProcessSamples(samples.data() + from, static_cast<int32_t>(count));
}

// The magnitude in dB at a whole-hertz frequency through the filter, settled first.
double MeasuredDb(modulated_filter& f, int hz) {
    std::vector<float> tone(88200);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * static_cast<double>(i) / 44100.0));
    const std::vector<float> input = tone;
    for (size_t at = 0; at < tone.size(); at += 441) Render(f, tone, at, 441);
    double s = 0, c = 0, si = 0, ci = 0;
    for (size_t i = 44100; i < 88200; ++i) {
        const double w = 2 * kPi * hz * static_cast<double>(i) / 44100.0;
        s += tone[i] * std::sin(w), c += tone[i] * std::cos(w);
        si += input[i] * std::sin(w), ci += input[i] * std::cos(w);
    }
    return 20 * std::log10(std::hypot(s, c) / std::hypot(si, ci));
}

// The cookbook low-pass magnitude at hz for a whole-hertz cutoff.
double LowPassDb(double f0, double q, double hz) {
    const double w0 = 2 * kPi * f0 / 44100.0, cs = std::cos(w0), alpha = std::sin(w0) / (2 * q);
    const auto z1 = std::polar(1.0, -2 * kPi * hz / 44100.0);
    const std::complex<double> b = (1 - cs) / 2 * (1.0 + 2.0 * z1 + z1 * z1);
    const std::complex<double> a = (1 + alpha) - 2 * cs * z1 + (1 - alpha) * z1 * z1;
    return 20 * std::log10(std::abs(b / a));
}

class ModulatedFilterTest : public ::testing::Test {
protected:
    void SetUp() override { RebuildEffectSineTables(44100); }
    void TearDown() override { RebuildEffectSineTables(44100); }
};

}  // namespace

TEST_F(ModulatedFilterTest, ANewFilterPassesItsInputAndReachesItsMixAfter1000Samples) {
    modulated_filter f(Swept(0, 0.9f, 0.0f, 0.8f));
    std::vector<float> samples = MonoNoise(1200);
    const std::vector<float> input = samples;
    Render(f, samples, 0, 1);
    EXPECT_NEAR(samples[0], input[0], 1e-3 * std::fabs(input[0])) << "mix 0 at first, one step on";
    Render(f, samples, 1, 998);
    EXPECT_LT(f.running_mix, 0.8f);
    Render(f, samples, 999, 1);
    EXPECT_FLOAT_EQ(f.running_mix, 0.8f);
    EXPECT_NEAR(f.running_position, 0.9f, 1e-4);
}

TEST_F(ModulatedFilterTest, WithoutDepthTheCutoffRestsAtThePosition) {
    // Position 0.5 of the low-pass: the middle of the falling scale, sqrt(22000 x 10) = 469 Hz.
    EXPECT_NEAR(modulated_filter::FallingTable()[8192], 469.04, 0.01);
    EXPECT_NEAR(modulated_filter::FallingTable()[0], 22000.0, 1e-9);
    EXPECT_NEAR(modulated_filter::RisingTable()[0], 20.0, 1e-12);
    EXPECT_NEAR(modulated_filter::RisingTable()[16384], 22000.0, 1e-9);
    for (int hz : {100, 469, 2000, 8000}) {
        modulated_filter f(Swept(0, 0.5f, 0.0f, 1.0f, 0.5f));
        EXPECT_NEAR(MeasuredDb(f, hz), LowPassDb(469.0, 0.5, hz), 0.1) << hz << " Hz";
    }
}

TEST_F(ModulatedFilterTest, AtPositionZeroTheLfoMovesNothing) {
    // Low-pass at 22000 Hz and high-pass at 20 Hz, whatever the depth.
    for (int32_t type : {0, 1}) {
        modulated_filter still(Swept(type, 0.0f, 0.0f)), swept(Swept(type, 0.0f, 1.0f));
        modulated_filter_spec fast = Swept(type, 0.0f, 1.0f);
        fast.lfo_frequency = 13.0f;
        swept.SetSpec(&fast);
        std::vector<float> a = MonoNoise(20000), b = a;
        const std::vector<float> input = a;
        for (size_t at = 0; at < a.size(); at += 500) Render(still, a, at, 500), Render(swept, b, at, 500);
        EXPECT_EQ(a, b) << type;
        // Wide open: a low tone passes the high-pass, a high one the low-pass.
        modulated_filter open(Swept(type, 0.0f, 1.0f));
        EXPECT_NEAR(MeasuredDb(open, type == 0 ? 10000 : 200), 0.0, 0.1) << type;
    }
}

TEST_F(ModulatedFilterTest, TheLfoOpensTheFilterByUpToDepthTimesPosition) {
    // With depth 1 the LFO's top (its first value after a start) pulls a low-pass fully open.
    modulated_filter f(Swept(0, 0.5f, 1.0f));
    std::vector<float> samples = MonoNoise(1100);
    Render(f, samples, 0, 1100);  // past the glides
    f.Retrigger(true);
    std::vector<float> one = {0.25f};
    Render(f, one, 0, 1);
    EXPECT_EQ(f.lfo_buffer[0], 1.0f);
    // At 22000 Hz the low-pass is all but transparent: b0 near 1, a1 near -b1.
    EXPECT_GT(f.b0, 0.97);
}

TEST_F(ModulatedFilterTest, AfterAResetTheFirstChunkRisesFromSilence) {
    stereo_modulated_filter f;
    // Mix 0: what comes out is the input, scaled by the fade.
    stereo_processor_spec both;
    const modulated_filter_spec dry = Swept(0, 0.5f, 0.0f, 0.0f);
    both.SetChannelSpecs(&dry, &dry);
    f.SetSpec(&both);
    std::vector<float> warm = MonoNoise(2000);
    Render(f, warm, 0, warm.size());
    f.Reset();
    std::vector<float> block = MonoNoise(512, 3);
    const std::vector<float> input = block;
    Render(f, block, 0, block.size());
    const size_t n = block.size() / 2;  // frames per channel
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(block[2 * i], input[2 * i] * (static_cast<float>(i) / static_cast<float>(n))) << i;
        ASSERT_EQ(block[2 * i + 1], input[2 * i + 1] * (static_cast<float>(i) / static_cast<float>(n))) << i;
    }
    std::vector<float> next = MonoNoise(64, 5);
    const std::vector<float> unchanged = next;
    Render(f, next, 0, next.size());
    EXPECT_EQ(next, unchanged) << "only the first chunk fades";
}

// At 32 kHz a sweep whose top reaches above 16 kHz lets those samples pass and filters again below.
TEST_F(ModulatedFilterTest, SamplesSweptPastHalfTheRatePassAndTheRestAreFiltered) {
    RebuildEffectSineTables(32000);
    modulated_filter_spec settings = Swept(0, 0.3f, 1.0f, 1.0f, 0.7f);
    settings.rate = 32000;
    settings.lfo_frequency = 5.0f;
    modulated_filter f(settings);
    std::vector<float> samples = MonoNoise(64000);
    const std::vector<float> input = samples;
    size_t passed = 0, filteredAfterPassing = 0;
    for (size_t at = 0; at < samples.size(); at += 256) {
        Render(f, samples, at, 256);
        if (at < 1024) continue;  // the position still glides
        for (size_t j = 0; j < 256; ++j) {
            const float m = 0.3f - f.lfo_buffer[j] * 1.0f * 0.3f;
            const auto k = static_cast<uint32_t>(static_cast<double>(m) * 16384.0);
            const bool above = static_cast<uint32_t>(static_cast<float>(modulated_filter::FallingTable()[k])) >= 16000u;
            if (above) {
                ++passed;
                ASSERT_EQ(samples[at + j], input[at + j]) << at + j;
            } else if (passed > 0) {
                ++filteredAfterPassing;
                ASSERT_NE(samples[at + j], input[at + j]) << at + j;
            }
        }
    }
    EXPECT_GT(passed, 100u);
    EXPECT_GT(filteredAfterPassing, 10000u) << "the filter works again below half the rate";
}

TEST_F(ModulatedFilterTest, NoteDurationsSetTheLfoAndForeignSpecsAreIgnored) {
    stereo_modulated_filter f;
    f.SetBPM(120.0f);
    f.SetNoteDuration(1, 4);
    f.ApplyNoteDuration();
    std::vector<float> block = MonoNoise(256);
    Render(f, block, 0, block.size());
    auto* left = static_cast<modulated_filter*>(f.left.get());
    ASSERT_NE(left->oscillator.Current(), nullptr);
    EXPECT_DOUBLE_EQ(left->oscillator.Current()->frequency, 8.0) << "a quarter beat at 120 BPM";
    EXPECT_EQ(left->oscillator.Current()->shape, 1);

    class foreign : public processor_spec {
    public:
        processor_spec* Clone() const override { return new foreign(*this); }
    } other;
    left->SetSpec(&other);
    Render(f, block, 0, block.size());
    EXPECT_EQ(left->depth, 0.5f) << "the old settings stay";
}

// The program's list builds the swept filters for its HPF and LPF entries and fans its knob into
// position, mix, resonance and depth.
class FilterEntriesTest : public slotrig::SlotRig {};

TEST_F(FilterEntriesTest, HpfAndLpfEntriesBuildSweptFiltersDrivenByTheKnob) {
    slotrig::TestSlot& slot = MakeSlot(0, 0);
    struct Case {
        intptr_t row;
        int32_t type;
        float main, position, mix, q;
    };
    const Case cases[] = {
        {1, 1, 1.0f, 0.85f, 1.0f, 3.0f},
        {1, 1, 0.2f, 0.17f, 0.68f, 3.0f},
        {2, 0, 1.0f, 0.75f, 1.0f, 3.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Choose(0, 0, c.row));
        ASSERT_TRUE(SendFloat(kEffectMain, 0, 0, c.main));
        auto* effect = dynamic_cast<stereo_modulated_filter*>(slot.GetSelectedEffect());
        ASSERT_NE(effect, nullptr) << c.row;
        EXPECT_EQ(effect->effect_type, c.type == 1 ? kEffectTypeModulatedHighPass : kEffectTypeModulatedLowPass);
        for (processor* channel : {effect->left.get(), effect->right.get()}) {
            const auto* s = dynamic_cast<modulated_filter_spec*>(channel->GetSpec());
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->type, c.type);
            EXPECT_NEAR(s->position, c.position, 1e-6) << c.row << " " << c.main;
            EXPECT_NEAR(s->mix, c.mix, 1e-6) << c.row << " " << c.main;
            EXPECT_NEAR(s->q, c.q, 1e-6);
            EXPECT_EQ(s->depth, 0.0f);
            EXPECT_EQ(s->rate, 44100u);
        }
    }
}
