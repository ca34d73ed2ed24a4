// The reverb: its lines, decay and mixing matrix, its impulse response against a double-precision
// model of the network with both colourings, and what a reset, a new room size and mix 0 do.
#include "audio/BandSplitter.h"
#include "effects/Reverb.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace {

constexpr int kLines = 32;
constexpr uint32_t kLengths[kLines] = {577,  607,  641,  661,  701,  739,  769,  811,  839,  877,  911,
                                       947,  983,  1019, 1049, 1087, 1109, 1153, 1193, 1229, 1277, 1297,
                                       1321, 1381, 1429, 1453, 1487, 1523, 1559, 1597, 1619, 1663};

// Renders in blocks of 128 samples, as the effect units do.
void Render(processor& effect, std::vector<float>& samples) {
    platform::RealtimeThreadScope realtime;
    for (size_t at = 0; at < samples.size(); at += 128)
        effect.ProcessSamples(samples.data() + at, static_cast<int32_t>(std::min<size_t>(128, samples.size() - at)));
}

std::vector<float> Noise(size_t count) {
    std::vector<float> b(count);
    uint32_t x = 11;
    for (float& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return b;
}

int MatrixSign(int k, int j) {
    int sign = (std::popcount(static_cast<unsigned>(k & j)) % 2) ? -1 : 1;
    if ((k & 9) == 9 && (j & 6) == 6) sign = -sign;
    return sign;
}

// A three-band splitter in double precision with the sections' coefficients, its gains at the
// targets.
struct SplitterModel {
    SplitterModel(const band_splitter& real, double low, double mid, double high) : low(low), mid(mid), high(high) {
        for (int i = 0; i < 6; ++i) c[i] = real.mSections[i];
    }
    double Section(int i, double x) {
        double* h = state[i];
        const double y = c[i].a0 * x + c[i].a1 * h[0] + c[i].a2 * h[1] - c[i].b1 * h[2] - c[i].b2 * h[3];
        h[1] = h[0], h[0] = x, h[3] = h[2], h[2] = y;
        return y;
    }
    double Run(double x) {
        const double lowBand = Section(0, x);
        const double m = Section(1, lowBand), b = Section(2, lowBand);
        const double h = -Section(3, x);
        const double r = Section(4, h), q = Section(5, h);
        return (m - b) * low + r * mid - q * high;
    }
    band_splitter::Section c[6];
    double state[6][4] = {};
    double low, mid, high;
};

// The network as described, in double precision: the coloured input into 32 prime-length lines,
// their clamped outputs mixed by the matrix, decayed and damped per line, the lines' sum coloured
// again and mixed with the input at the settled levels.
std::vector<double> ReverbModel(const std::vector<float>& input, const new_fdn_reverb_spec& s, const new_fdn_reverb& real) {
    const double room = s.room_size, t60 = 1.0 + 4.0 * room;
    const double damping = 0.5 - (1.0 - std::pow(1.0 - room, 3.0)) * 0.47;
    double a[kLines], b[kLines], c[kLines], sumC = 0.0, capped = 0.75 * t60;
    for (int j = 0; j < kLines; ++j) {
        const double e = -3.0 * (kLengths[j] / 44100.0) / t60;
        double pole = 0.25 * std::log(10.0) * e * (1.0 - (t60 / capped) * (t60 / capped));
        while (pole > 0.92) {
            capped *= 1.1;
            pole = 0.25 * std::log(10.0) * e * (1.0 - (t60 / capped) * (t60 / capped));
        }
        a[j] = pole;
        c[j] = (1.0 - pole) * std::pow(10.0, e);
        b[j] = c[j] / std::sqrt(32.0);
        sumC += c[j];
    }
    const double gain = 1.5 / (2.0 * sumC);
    SplitterModel in(real.GetInputSplitter(), 0.0, 2.0, 0.15), out(real.GetOutputSplitter(), 0.2, 1.0, 2.1);
    std::vector<std::vector<double>> written(kLines, std::vector<double>(input.size(), 0.0));
    double state[kLines] = {}, previous[kLines] = {};
    std::vector<double> result(input.size());
    for (size_t n = 0; n < input.size(); ++n) {
        const double xe = in.Run(input[n]);
        double sum = 0.0, clamped[kLines];
        for (int j = 0; j < kLines; ++j) {
            written[j][n] = xe + state[j];
            const double o = n >= kLengths[j] ? written[j][n - kLengths[j]] : 0.0;
            clamped[j] = std::clamp(o, -1.0, 1.0);
            sum += o;
        }
        for (int k = 0; k < kLines; ++k) {
            double mixed = 0.0;
            for (int j = 0; j < kLines; ++j) mixed += MatrixSign(k, j) * clamped[j];
            state[k] = (1.0 - damping) * (b[k] * mixed + a[k] * previous[k]);
            previous[k] = mixed;
        }
        const double wet = out.Run(gain * sum);
        result[n] = (s.wet_level * wet + s.dry_level * input[n]) * s.mix * s.output_level;
    }
    return result;
}

}  // namespace

TEST(Reverb, LinesDecayAndMatrix) {
    new_fdn_reverb_spec settings;  // room 0.5
    new_fdn_reverb reverb(settings);
    reverb.ProcessSamples(nullptr, 0);  // takes the settings over
    for (int j = 0; j < kLines; ++j) EXPECT_EQ(reverb.GetLineLength(j), kLengths[j]) << j;
    EXPECT_EQ(new_fdn_reverb::Prime(0), 2u);
    EXPECT_EQ(new_fdn_reverb::Prime(899), 6997u);
    EXPECT_DOUBLE_EQ(reverb.GetReverbTime(), 3.0);
    EXPECT_FLOAT_EQ(reverb.GetDamping(), 0.08875f);
    // Line 0 loses 60 dB in 3 s: g = 10^(-3 x 577 / 44100 / 3), less its pole's share.
    const double g = std::pow(10.0, -3.0 * (577.0f / 44100.0f) / 3.0);
    EXPECT_NEAR(reverb.GetDecay(0), (1.0 - reverb.GetPole(0)) * g, 1e-12);
    EXPECT_NEAR(reverb.GetFeedbackGain(0), reverb.GetDecay(0) / std::sqrt(32.0), 1e-12);

    // The butterflies against the matrix written out, column by column.
    int rows[kLines][kLines];
    for (int j = 0; j < kLines; ++j) {
        float v[kLines] = {};
        v[j] = 1.0f;
        new_fdn_reverb::MixLines(v);
        for (int k = 0; k < kLines; ++k) {
            rows[k][j] = static_cast<int>(v[k]);
            ASSERT_EQ(rows[k][j], MatrixSign(k, j)) << "row " << k << ", column " << j;
        }
    }
    EXPECT_EQ(std::vector<int>(rows[9], rows[9] + 8), (std::vector<int>{1, -1, 1, -1, 1, -1, -1, 1}));
    EXPECT_EQ(std::vector<int>(rows[8], rows[8] + 8), std::vector<int>(8, 1));
    for (int k = 0; k < kLines; ++k)
        for (int m = 0; m < kLines; ++m) {
            int dot = 0;
            for (int j = 0; j < kLines; ++j) dot += rows[k][j] * rows[m][j];
            ASSERT_EQ(dot, k == m ? kLines : 0) << "rows " << k << " and " << m;
        }
}

// Settled (levels, fades and colour gains at their ends), an impulse rings out as the model of the
// network does, to 1e-5 over two seconds.
TEST(Reverb, TheImpulseResponseFollowsTheNetwork) {
    for (float room : {0.5f, 0.9f}) {
        new_fdn_reverb_spec settings;
        settings.room_size = room;
        settings.dry_level = 0.5f;
        settings.wet_level = 1.0f;
        settings.output_level = 1.3f;
        new_fdn_reverb reverb(settings);
        const size_t settle = 6144;
        std::vector<float> samples(settle + 88200, 0.0f);
        samples[settle] = 0.3f;
        const std::vector<float> input(samples.begin() + static_cast<ptrdiff_t>(settle), samples.end());
        Render(reverb, samples);
        const std::vector<double> model = ReverbModel(input, settings, reverb);
        double peak = 0.0;
        for (size_t n = 0; n < input.size(); ++n) {
            ASSERT_NEAR(samples[settle + n], model[n], 1e-5) << "room " << room << ", sample " << n;
            if (n > 100) peak = std::max(peak, std::fabs(model[n]));
        }
        EXPECT_GT(peak, 1e-3) << "the model's tail is too quiet to tell anything";
    }
}

TEST(Reverb, ResetsRoomChangesAndMix) {
    // After a reset the first sample is 0 (the input fades in from 0, the lines are empty), and the
    // input rises over 2000 samples while the output crosses over 5000.
    new_fdn_reverb reverb{new_fdn_reverb_spec{}};
    std::vector<float> noise = Noise(8000);
    Render(reverb, noise);
    reverb.Reset();
    std::vector<float> steady(128, 0.5f);
    Render(reverb, steady);
    EXPECT_EQ(steady[0], 0.0f);
    EXPECT_NE(steady[1], 0.0f);

    // A new room size moves the read positions and keeps what the lines hold.
    const auto memory = [&] {
        std::vector<std::vector<float>> lines;
        for (int j = 0; j < kLines; ++j)
            lines.emplace_back(reverb.GetLineMemory(j), reverb.GetLineMemory(j) + new_fdn_reverb::kLineSpan);
        return lines;
    };
    const auto before = memory();
    new_fdn_reverb_spec larger;
    larger.room_size = 0.95f;
    reverb.SetSpec(&larger);
    reverb.ProcessSamples(nullptr, 0);
    EXPECT_DOUBLE_EQ(reverb.GetReverbTime(), static_cast<float>(1.0f + 4.0f * 0.95f));
    EXPECT_TRUE(memory() == before) << "the lines were cleared";

    // Mix 0: once the levels have settled, the input alone, though the network still runs.
    new_fdn_reverb_spec plain;
    plain.mix = 0.0f;
    reverb.SetSpec(&plain);
    std::vector<float> warm = Noise(2048);
    Render(reverb, warm);
    std::vector<float> block = Noise(4096);
    const std::vector<float> input = block;
    Render(reverb, block);
    EXPECT_EQ(block, input);

    // Room sizes past 1 (the second parameter's range) are held to the largest room, which
    // stays bounded and decays.
    new_fdn_reverb huge{new_fdn_reverb_spec{}};
    huge.SetParam2(1.0f);
    std::vector<float> burst = Noise(4096);
    burst.resize(44100 * 3, 0.0f);
    Render(huge, burst);
    EXPECT_FLOAT_EQ(huge.GetDamping(), 0.03f);
    double early = 0.0, late = 0.0;
    for (size_t n = 4096; n < 8192; ++n) early = std::max(early, double(std::fabs(burst[n])));
    for (size_t n = burst.size() - 4096; n < burst.size(); ++n) late = std::max(late, double(std::fabs(burst[n])));
    EXPECT_LT(late, early) << "the largest room does not decay";
}
