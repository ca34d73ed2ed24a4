// The phaser and the flanger: the phaser's all-pass sections keep every frequency's level, the
// flanger's comb notches sit where the delay puts them, and the settings each takes over (stage and
// feedback limits, ramps, the delay ceiling, a switch-on's clearing and lfo restart). The stereo
// phaser, flanger and swept filter, which run their channels together, give each channel what the
// effect gives alone.
#include "EachChannelAsAlone.h"
#include "effects/Flanger.h"
#include "effects/ModulatedFilter.h"
#include "effects/Phaser.h"
#include "effects/SineTables.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

void Render(processor& effect, std::vector<float>& samples) {
    platform::RealtimeThreadScope realtime;
    effect.ProcessSamples(samples.data(), static_cast<int32_t>(samples.size()));
}

std::vector<float> Noise(size_t count) {
    std::vector<float> b(count);
    uint32_t x = 7;
    for (float& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return b;
}

// The gain at a whole-hertz frequency of a system fed one sample at a time: half a second to
// settle, then the amplitude over one second (a whole number of cycles) by correlation.
double GainAt(int hz, const std::function<double(double)>& system) {
    const int settle = 22050, span = 44100;
    double s = 0.0, c = 0.0;
    for (int n = 0; n < settle + span; ++n) {
        const double phase = 2.0 * kPi * hz * n / kRate;
        const double y = system(std::sin(phase));
        if (n >= settle) s += y * std::sin(phase), c += y * std::cos(phase);
    }
    return 2.0 * std::hypot(s, c) / span;
}

class ModulationTest : public ::testing::Test {
protected:
    void SetUp() override { RebuildEffectSineTables(44100); }
};

}  // namespace

// With the sweep held, the twelve sections pass every frequency from 20 Hz to 20 kHz at its level,
// wherever the centre and whatever the q the knob reaches.
TEST_F(ModulationTest, ThePhasersSectionsHaveUnitMagnitude) {
    const struct {
        uint32_t centre;
        float q;
    } cases[] = {{1000, 0.1f}, {2003, 0.2f}, {21050, 0.01f}, {120, 0.05f}};
    for (const auto& c : cases) {
        const phaser::Coefficients k = phaser::AllPassAt(c.centre, c.q);
        for (int hz : {20, 55, 200, 999, 1000, 1001, 3000, 8000, 15000, 20000}) {
            phaser::Sections chain;
            const double gain = GainAt(hz, [&](double x) { return chain.Run(x, k, phaser::kMaxStages); });
            EXPECT_NEAR(20.0 * std::log10(gain), 0.0, 0.01) << c.centre << " Hz, q " << c.q << ", at " << hz << " Hz";
        }
    }
    // The tables' sine at the centre: alpha = sin(2 pi 1000 / 44100) / (2 q).
    const double alpha = std::sin(2.0 * kPi * 1000.0 / kRate) / 0.2;
    EXPECT_NEAR(phaser::AllPassAt(1000, 0.1f).b0, (1.0 - alpha) / (1.0 + alpha), 1e-6);
}

TEST_F(ModulationTest, ThePhaserTakesItsStagesFeedbackAndLevels) {
    const struct {
        uint32_t stages;
        float feedback;
        uint32_t stagesRun;
        float coefficient;
    } cases[] = {{0, 0.0f, 0, 0.765f}, {20, 0.95f, 12, 0.89325f}, {5, 0.5f, 5, 0.8325f}};
    for (const auto& c : cases) {
        phaser_spec settings;
        settings.stages = c.stages;
        settings.feedback = c.feedback;
        phaser effect(settings);
        std::vector<float> samples = Noise(4000);
        const std::vector<float> input = samples;
        Render(effect, samples);
        EXPECT_EQ(effect.GetStageCount(), c.stagesRun) << c.stages;
        EXPECT_FLOAT_EQ(effect.GetFeedback(), c.coefficient) << c.feedback;
        if (c.stages == 0) {
            // No sections: nothing comes back from the wet path, the output is the dry level x input.
            for (size_t i = 300; i < samples.size(); ++i) ASSERT_EQ(samples[i], effect.GetDryLevel() * input[i]) << i;
        }
    }

    // The knob's share: wet 0.25, dry 0.75, reached over 200 samples (within the steps' rounding)
    // and not before.
    phaser effect{phaser_spec{}};
    std::vector<float> block = Noise(400);
    Render(effect, block);
    EXPECT_FLOAT_EQ(effect.GetWetLevel(), 0.8f);
    effect.SetParam1(0.25f);
    std::vector<float> part(199, 0.1f);
    Render(effect, part);
    EXPECT_GT(effect.GetWetLevel(), 0.25f + 0.002f);
    part.assign(1, 0.1f);
    Render(effect, part);
    EXPECT_NEAR(effect.GetWetLevel(), 0.25f, 1e-5);
    EXPECT_NEAR(effect.GetDryLevel(), 0.75f, 1e-5);
}

// A stereo phaser runs its two channels in one pass: each channel gives what a phaser alone gives
// with its settings, through a change of stages on both sides, different stage counts on the two
// sides, a switch-on's clearing and a stretch of silence.
TEST_F(ModulationTest, AStereoPhaserGivesEachChannelWhatAPhaserAloneGives) {
    phaser_spec l, r;
    l.feedback = 0.9f;
    r.lfo_phase = 0.25f;
    r.q = 0.2f;
    ExpectEachChannelAsAlone<stereo_phaser, phaser>(l, r, [&](int n, stereo_phaser& s, phaser& a, phaser& b) {
        const auto stages = [&](uint32_t leftStages, uint32_t rightStages) {
            l.stages = leftStages, r.stages = rightStages;
            SetStereoSpec(&s, &l, &r);
            a.SetSpec(&l);
            b.SetSpec(&r);
        };
        if (n == 15) stages(5, 5);
        if (n == 30) stages(12, 7);
        if (n == 45) stages(12, 12);
        if (n == 50) s.Retrigger(true), a.Retrigger(true), b.Retrigger(true);
        return n >= 60 && n < 75 ? 0.0f : 1.0f;
    });
}

// The same for the flanger, whose channels share the high-pass pass (through a new delay and depth
// while its ramps run, and a reset), and for the swept filter, whose channels run a sample of each
// in turn (through its first glides, a new type and depth, and a reset's fade-in).
TEST_F(ModulationTest, AStereoFlangerAndSweptFilterGiveEachChannelWhatTheEffectAloneGives) {
    flanger_spec fl, fr;
    fl.feedback = 0.9f;
    fr.lfo_phase = 0.5f;
    fr.delay_ms = 3.0f;
    ExpectEachChannelAsAlone<stereo_flanger, flanger>(fl, fr, [&](int n, stereo_flanger& s, flanger& a, flanger& b) {
        if (n == 20) {
            fl.delay_ms = 8.0f;
            fl.depth = 0.3f;
            SetStereoSpec(&s, &fl, nullptr);
            a.SetSpec(&fl);
        }
        if (n == 40) s.Reset(), a.Reset(), b.Reset();
        return 1.0f;
    });

    modulated_filter_spec ml, mr;
    ml.depth = 0.8f;
    ml.q = 2.0f;
    ml.lfo_frequency = 5.0f;
    mr.position = 0.7f;
    mr.lfo_frequency = 3.0f;
    ExpectEachChannelAsAlone<stereo_modulated_filter, modulated_filter>(
        ml, mr, [&](int n, stereo_modulated_filter& s, modulated_filter& a, modulated_filter& b) {
            if (n == 20) {
                mr.type = 1;
                mr.depth = 1.0f;
                SetStereoSpec(&s, nullptr, &mr);
                b.SetSpec(&mr);
            }
            if (n == 40) s.Reset(), a.Reset(), b.Reset();
            return 1.0f;
        });
}

// Each switch-on clears the sections; only the one after an off restarts the sweep.
TEST_F(ModulationTest, SwitchingThePhaserOnTwiceClearsTwiceAndRestartsOnce) {
    phaser effect{phaser_spec{}};
    std::vector<float> block = Noise(1000);
    Render(effect, block);
    effect.Retrigger(true);
    EXPECT_TRUE(effect.reset_pending.load());
    block = Noise(1000);
    Render(effect, block);
    EXPECT_FALSE(effect.reset_pending.load());
    EXPECT_EQ(effect.oscillator.sine_osc.counter, 1000u) << "the sweep restarts at the first switch-on";

    effect.Retrigger(true);
    EXPECT_TRUE(effect.reset_pending.load()) << "the second switch-on clears again";
    std::vector<float> silence(1, 0.0f);
    Render(effect, silence);
    EXPECT_EQ(effect.oscillator.sine_osc.counter, 1001u) << "the second switch-on leaves the sweep running";
    // One sample after the clearing, each section's older input is the cleared one.
    for (int s = 0; s < phaser::kMaxStages; ++s) EXPECT_EQ(effect.GetSections().x2[s], 0.0f) << s;
}

// Depth 0, no feedback: the delayed copy, high-passed at 100 Hz, added to the input notches the
// odd multiples of rate / (2 x delay). Measured against the comb and the high-pass evaluated
// directly.
TEST_F(ModulationTest, TheFlangersCombNotchesTheOddMultiplesOfHalfItsDelay) {
    flanger_spec settings;
    settings.delay_ms = 1.0f;  // 44 samples
    settings.depth = 0.0f;
    settings.feedback = 0.0f;
    settings.wet = 1.0f;
    const int delay = 44;
    const double w0 = 2.0 * kPi * 100.0 / kRate, alpha = std::sin(w0) / 2.0, a0 = 1.0 + alpha;
    const auto expected = [&](double hz) {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);
        const std::complex<double> highPass = ((1.0 + std::cos(w0)) / 2.0 * (1.0 - z1) * (1.0 - z1) / a0) /
                                              (1.0 - 2.0 * std::cos(w0) / a0 * z1 + (1.0 - alpha) / a0 * z1 * z1);
        return std::abs(1.0 + highPass * std::pow(z1, delay));
    };
    const double notch = kRate / (2.0 * delay);  // 501.1 Hz
    for (int k = 1; k <= 9; ++k) {
        const int hz = static_cast<int>(std::lround(k * notch));
        flanger effect(settings);
        std::vector<float> one(1);
        const double gain = GainAt(hz, [&](double x) {
            one[0] = static_cast<float>(x);
            effect.ProcessSamples(one.data(), 1);
            return one[0];
        });
        EXPECT_NEAR(gain, expected(hz), 0.01) << k << " x " << notch << " Hz";
        if (k % 2 == 1 && k > 1) {
            EXPECT_LT(gain, 0.1) << "no notch at " << hz << " Hz";
        } else if (k % 2 == 0) {
            EXPECT_GT(gain, 1.9) << "no peak at " << hz << " Hz";
        }
    }
}

TEST_F(ModulationTest, TheFlangersDelayAndRampsHoldToTheirLimits) {
    const struct {
        float ms;
        float samples;
    } delays[] = {{20.0f, 661.0f}, {15.0f, 661.0f}, {2.0f, 88.0f}, {0.5f, 22.0f}};
    for (const auto& d : delays) {
        flanger_spec settings;
        settings.delay_ms = d.ms;
        flanger effect(settings);
        EXPECT_EQ(effect.GetMaxDelay(), 661.0f);
        std::vector<float> samples(1, 0.0f);
        Render(effect, samples);
        // A new flanger starts from 220 samples and moves to the set delay over 200.
        EXPECT_FLOAT_EQ(effect.GetCurrentDelay(), 220.0f + (d.samples - 220.0f) / 200.0f) << d.ms;
        samples.assign(199, 0.0f);
        Render(effect, samples);
        EXPECT_NEAR(effect.GetCurrentDelay(), d.samples, 1e-3) << d.ms;
    }

    // The third parameter gives feedback 0.9, reached over 2000 samples.
    flanger effect{flanger_spec{}};
    std::vector<float> samples(2000, 0.0f);
    Render(effect, samples);
    effect.SetParam3(1.0f);
    samples.assign(1999, 0.0f);
    Render(effect, samples);
    EXPECT_LT(effect.GetFeedback(), 0.9f - 0.0001f);
    samples.assign(1, 0.0f);
    Render(effect, samples);
    EXPECT_NEAR(effect.GetFeedback(), 0.9f, 1e-4);

    // Wet 0: once the ramp is done, the input alone, however the line swings and feeds back.
    flanger_spec dryOnly;
    dryOnly.wet = 0.0f;
    dryOnly.feedback = 0.9f;
    dryOnly.lfo_frequency = 3.0f;
    flanger quiet(dryOnly);
    std::vector<float> warm = Noise(2000);
    Render(quiet, warm);
    std::vector<float> block = Noise(5000);
    const std::vector<float> input = block;
    Render(quiet, block);
    EXPECT_EQ(block, input);
}
