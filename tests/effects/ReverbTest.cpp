// The reverb: its lines, decay and mixing matrix, its impulse response against a double-precision
// model of the network with both colourings, and what a reset, a new room size and mix 0 do.
#include "../support/ReverbModel.h"
#include "EachChannelAsAlone.h"
#include "effects/Reverb.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using reverbmodel::kLengths;
using reverbmodel::kLines;
using reverbmodel::MatrixSign;
using reverbmodel::ReverbModel;

// Renders in blocks of 128 samples, as the effect units do, or of another size.
void Render(processor& effect, std::vector<float>& samples, size_t block = 128) {
    platform::RealtimeThreadScope realtime;
    for (size_t at = 0; at < samples.size(); at += block)
        effect.ProcessSamples(samples.data() + at, static_cast<int32_t>(std::min<size_t>(block, samples.size() - at)));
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
// network does, to 1e-5 over two seconds, in the units' blocks and in blocks of 37 samples, whose
// ends fall everywhere in the lines' memory and which are no whole number of four samples.
TEST(Reverb, TheImpulseResponseFollowsTheNetwork) {
    const struct {
        float room;
        size_t block;
    } cases[] = {{0.5f, 128}, {0.9f, 128}, {0.9f, 37}};
    for (const auto& [room, block] : cases) {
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
        Render(reverb, samples, block);
        const std::vector<double> model = ReverbModel(input, settings, reverb);
        double peak = 0.0;
        for (size_t n = 0; n < input.size(); ++n) {
            ASSERT_NEAR(samples[settle + n], model[n], 1e-5) << "room " << room << ", blocks of " << block << ", sample " << n;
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

// A stereo reverb runs its two channels' splitters side by side: each channel gives what a reverb
// alone gives with its settings, through the first fades, a new room and levels on one side while
// the ramps run, a reset's fades, the wet-only switch and a stretch of silence.
TEST(Reverb, AStereoReverbGivesEachChannelWhatAReverbAloneGives) {
    new_fdn_reverb_spec l, r;
    r.room_size = 0.2f;
    r.wet_level = 0.8f;
    ExpectEachChannelAsAlone<stereo_new_fdn_reverb, new_fdn_reverb>(
        l, r, [&](int n, stereo_new_fdn_reverb& s, new_fdn_reverb& a, new_fdn_reverb& b) {
            if (n == 20) {
                l.room_size = 0.9f;
                l.dry_level = 0.2f;
                SetStereoSpec(&s, &l, nullptr);
                a.SetSpec(&l);
            }
            if (n == 35) s.Reset(), a.Reset(), b.Reset();
            if (n == 50) s.SetWetOnly(true), a.SetWetOnly(true), b.SetWetOnly(true);
            return n >= 60 && n < 70 ? 0.0f : 1.0f;
        });
}
