#include "effects/Filter.h"
#include "effects/LRFilter.h"
#include "effects/SineTables.h"
#include "effects/SweepFilter.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Sine(int frames, double hz, double amplitude) {
    std::vector<float> b(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) b[2 * i] = b[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / 44100.0));
    return b;
}

std::vector<float> Noise(int frames) {
    std::vector<float> b(2 * static_cast<size_t>(frames));
    uint32_t x = 1;
    for (float& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return b;
}

double Rms(const std::vector<float>& b, int fromFrame) {
    double sum = 0;
    int count = 0;
    for (size_t i = 2 * static_cast<size_t>(fromFrame); i < b.size(); i += 2) sum += b[i] * b[i], ++count;
    return std::sqrt(sum / count);
}

void Filter(sweep_filter& f, std::vector<float>& b, int blockFrames = 512) {
    platform::RealtimeThreadScope realtime;
    for (size_t at = 0; at < b.size(); at += 2 * static_cast<size_t>(blockFrames))
        f.Process(b.data() + at, static_cast<int32_t>(std::min(b.size() - at, 2 * static_cast<size_t>(blockFrames))));
}

std::complex<double> Response(const lr_filter& s, double hz) {
    const auto z1 = std::polar(1.0, -2 * kPi * hz / 44100.0);
    return (s.a0 + s.a1 * z1 + s.a2 * z1 * z1) / (1.0 + s.b1 * z1 + s.b2 * z1 * z1);
}

class SweepFilterTest : public ::testing::Test {
protected:
    void SetUp() override { RebuildEffectSineTables(44100); }
};

}  // namespace

TEST(lr_filter, SectionsPassTheirBandAndAreHalfAtTheCrossover) {
    for (uint32_t fc : {300u, 4000u}) {
        lr2_lpf low(fc);
        lr2_hpf high(fc);
        EXPECT_NEAR(std::abs(Response(low, 0.0)), 1.0, 1e-12) << fc;
        EXPECT_NEAR(std::abs(Response(high, 22050.0)), 1.0, 1e-9) << fc;
        EXPECT_NEAR(std::abs(Response(low, fc)), 0.5, 1e-9) << fc;
        EXPECT_NEAR(std::abs(Response(high, fc)), 0.5, 1e-9) << fc;
        // Low-pass minus high-pass is an all-pass.
        for (double hz : {50.0, 1000.0, 10000.0})
            EXPECT_NEAR(std::abs(Response(low, hz) - Response(high, hz)), 1.0, 1e-9) << fc << " " << hz;
        EXPECT_EQ(low.b1, high.b1);
        EXPECT_EQ(low.b2, high.b2);
    }
}

TEST(lr_filter, FiltersEachChannelWithItsOwnHistory) {
    lr2_lpf pair(1000);
    lr2_lpf mono(1000);
    std::vector<float> paired = Noise(64);
    std::vector<float> alone(64);
    for (int i = 0; i < 64; ++i) alone[i] = paired[2 * i];
    {
        platform::RealtimeThreadScope realtime;
        for (int i = 0; i < 64; ++i) {
            pair.ProcessPair(&paired[2 * i], &paired[2 * i + 1]);
            mono.ProcessSample(&alone[i]);
        }
    }
    for (int i = 0; i < 64; ++i) ASSERT_EQ(paired[2 * i], alone[i]) << i;
    EXPECT_NE(pair.mHistory[1].y1, 0.0);
    pair.Reset();
    EXPECT_EQ(pair.mHistory[1].y1, 0.0);
}

TEST(MakeLogTable, RunsInEqualRatiosBetweenItsEnds) {
    double table[128];
    MakeLogTable(table, 16000.0, 20.0);
    EXPECT_NEAR(table[0], 16000.0, 1e-9);
    EXPECT_NEAR(table[127], 20.0, 1e-9);
    EXPECT_NEAR(table[1] / table[0], table[100] / table[99], 1e-12);
}

TEST(RebuildEffectSineTables, HoldsHalfTheRateOfWholeHertzEntries) {
    RebuildEffectSineTables(48000);
    EXPECT_EQ(gSineTableSize, 24000u);
    EXPECT_NEAR(gSineTable[12000], 1.0f, 1e-6);  // a quarter turn at 12 kHz of 48 kHz
    RebuildEffectSineTables(44100);
    EXPECT_EQ(gSineTableSize, 22050u);
    EXPECT_NEAR(gCosineTable[11025], 0.0f, 1e-6);
}

TEST_F(SweepFilterTest, CentreIsTransparentOnceTheSettingsHaveGlided) {
    sweep_filter f;
    f.SetPosition(0.5f);
    std::vector<float> warmUp = Noise(1024);
    Filter(f, warmUp);
    std::vector<float> signal = Noise(4096);
    const std::vector<float> original = signal;
    Filter(f, signal);
    EXPECT_EQ(signal, original);
}

TEST_F(SweepFilterTest, KnobSetsTheSidesSettings) {
    sweep_filter f;
    f.SetPosition(0.0f);
    EXPECT_NEAR(f.mLowPassSettings.cutoff, 80.0f, 1e-3);
    EXPECT_FLOAT_EQ(f.mLowPassSettings.q, 1.38f);
    EXPECT_EQ(f.mLowPassSettings.mix, 1.0f);
    f.SetPosition(0.45f);
    EXPECT_NEAR(f.mLowPassSettings.cutoff, f.mLowPassTable[114], 1e-2);
    EXPECT_EQ(f.mLowPassSettings.mix, 1.0f);
    f.SetPosition(0.475f);
    EXPECT_NEAR(f.mLowPassSettings.mix, 0.5f, 1e-5);
    f.SetPosition(1.0f);
    EXPECT_NEAR(f.mHighPassSettings.cutoff, 17000.0f, 1e-2);
    EXPECT_FLOAT_EQ(f.mHighPassSettings.q, 0.4f);
    EXPECT_EQ(f.mHighPassSettings.mix, 1.0f);
    f.SetPosition(0.5f);
    EXPECT_EQ(f.mHighPassSettings.mix, 0.0f);  // nothing at the centre
    EXPECT_EQ(f.mLowPassSettings.mix, 0.0f);
    f.SetPosition(1.0f);
    f.SetPosition(1.5f);  // beyond the knob: nothing changes
    EXPECT_EQ(f.mPosition.load(), 1.0f);
}

TEST_F(SweepFilterTest, LowSideCutsHighsHighSideCutsLows) {
    struct Case {
        float knob;
        double hz;
        bool passes;
    };
    const Case cases[] = {
        {0.15f, 100.0, true}, {0.15f, 5000.0, false}, {0.85f, 100.0, false}, {0.85f, 10000.0, true},
    };
    for (const Case& c : cases) {
        sweep_filter f;
        f.SetPosition(c.knob);
        std::vector<float> tone = Sine(22050, c.hz, 0.5);
        Filter(f, tone);
        const double gain = Rms(tone, 11025) / (0.5 / std::sqrt(2.0));
        if (c.passes)
            EXPECT_GT(gain, 0.7) << c.knob << " " << c.hz;
        else
            EXPECT_LT(gain, 0.01) << c.knob << " " << c.hz;
    }
}

TEST_F(SweepFilterTest, CrossingTheCentreFadesOverTheLast127Samples) {
    sweep_filter a, b;
    a.SetPosition(0.3f);
    b.SetPosition(0.3f);
    std::vector<float> warmUp = Noise(2048);
    std::vector<float> warmUpCopy = warmUp;
    Filter(a, warmUp);
    Filter(b, warmUpCopy);
    a.SetPosition(0.7f);

    // b stays on the low side: a's block equals it up to the fade.
    std::vector<float> block = Noise(512);
    std::vector<float> lowOnly = block;
    Filter(a, block);
    Filter(b, lowOnly);
    for (int i = 0; i < 1024 - 127; ++i) ASSERT_EQ(block[i], lowOnly[i]) << i;
    EXPECT_NE(block[1023], lowOnly[1023]);
    EXPECT_EQ(a.mPreviousPosition.load(), 0.7f);
}
