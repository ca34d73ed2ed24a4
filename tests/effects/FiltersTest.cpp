/*
 * Runs known signals through crossover sections, a gliding mono filter with its stereo pairing,
 * and a one-knob sweep filter, then compares the result with values worked out independently.
 * Expected magnitudes come from evaluating a transfer function or from sox; other tests compare
 * two runs bit for bit, which works because the noise generator repeats itself exactly. The sine
 * tables are global state that carries over between tests, so the fixtures set them to 44100 Hz
 * and a test that switches rate switches back before it ends. Filters take up new settings by
 * gliding, so a test that needs steady behaviour first processes samples to get past the glide.
 */
#include "EachChannelAsAlone.h"
#include "effects/Filter.h"
#include "effects/LRFilter.h"
#include "effects/SineTables.h"
#include "effects/SweepFilter.h"
#include "platform/RealtimeGuard.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Interleaved stereo with the same value left and right, so `frames` counts pairs and the buffer
// holds twice as many floats.
std::vector<float> Sine(int frames, double hz, double amplitude) {
    std::vector<float> b(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) b[2 * i] = b[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / 44100.0));
    return b;
}

// Interleaved noise in [-0.5, 0.5) from a fixed seed, so two calls give the same sequence and
// comparisons between runs stay exact. The unsigned state wraps on overflow by design of the
// language; its top 24 bits fit a float exactly. The first value: x = 1015568748, x >> 8 =
// 3967065, divided by 2^24 is 0.23646, less 0.5 is -0.26354.
std::vector<float> Noise(int frames) {
    std::vector<float> b(2 * static_cast<size_t>(frames));
    uint32_t x = 1;
    for (float& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return b;
}

// Reads the left channel only, stepping two floats at a time. At least one frame must remain after
// `fromFrame`, or the division is zero by zero.
double Rms(const std::vector<float>& b, int fromFrame) {
    double sum = 0;
    int count = 0;
    for (size_t i = 2 * static_cast<size_t>(fromFrame); i < b.size(); i += 2) sum += b[i] * b[i], ++count;
    return std::sqrt(sum / count);
}

// Filters in place, block by block, since the sweep filter reacts to its knob per call. Process
// takes a count of floats, not frames: 512 frames are 1024 floats, and the last block is whatever
// is left.
void Filter(sweep_filter& f, std::vector<float>& b, int blockFrames = 512) {
    platform::RealtimeThreadScope realtime;
    for (size_t at = 0; at < b.size(); at += 2 * static_cast<size_t>(blockFrames))
        f.Process(b.data() + at, static_cast<int32_t>(std::min(b.size() - at, 2 * static_cast<size_t>(blockFrames))));
}

// Evaluates the section on the unit circle, with z1 standing for one sample of delay: 1 at 0 Hz,
// -1 at half the rate. Here the a values are the numerator and the b values the feedback, the
// reverse of the naming in CookbookDb.
std::complex<double> Response(const lr_filter& s, double hz, double rate = 44100.0) {
    const auto z1 = std::polar(1.0, -2 * kPi * hz / rate);
    return (s.a0 + s.a1 * z1 + s.a2 * z1 * z1) / (1.0 + s.b1 * z1 + s.b2 * z1 * z1);
}

filter_spec Settings(int32_t type, float cutoff, float q, float mix = 1.0f) {
    filter_spec s;
    s.type = type;
    s.cutoff = cutoff;
    s.q = q;
    s.mix = mix;
    return s;
}

// A filter past its first glide, its history clear.
std::unique_ptr<filter> Settled(const filter_spec& settings) {
    auto f = std::make_unique<filter>(settings);
    // Silence lets the glide run out while inputs and outputs in the history stay zero; the ten
    // extra samples put the filter clearly past its end.
    std::vector<float> zeros(filter::kGlideSamples + 10, 0.0f);
    platform::RealtimeThreadScope realtime;
    f->ProcessSamples(zeros.data(), static_cast<int32_t>(zeros.size()));
    return f;
}

// Magnitude in dB of the sine at a whole-hertz frequency in `out` against the one in `in`, over
// one second from `from` (a whole number of cycles, so the projections are exact).
double GainDb(const std::vector<float>& in, const std::vector<float>& out, size_t from, int hz) {
    // Projecting on both sine and cosine makes the result independent of the phase shift a filter
    // adds. The sums are left unscaled because the factor cancels in the ratio. Both buffers must
    // reach 44100 samples beyond `from`.
    auto amplitude = [&](const std::vector<float>& b) {
        double s = 0, c = 0;
        for (size_t i = 0; i < 44100; ++i) {
            const double w = 2 * kPi * hz * static_cast<double>(i) / 44100.0;
            s += b[from + i] * std::sin(w);
            c += b[from + i] * std::cos(w);
        }
        return std::hypot(s, c);
    };
    return 20.0 * std::log10(amplitude(out) / amplitude(in));
}

// The cookbook biquad's magnitude at hz, evaluated directly from its formulas in double precision.
double CookbookDb(int32_t type, double f0, double q, double hz) {
    const double w0 = 2 * kPi * f0 / 44100.0, cs = std::cos(w0), alpha = std::sin(w0) / (2 * q);
    double b[3];
    const double a[3] = {1 + alpha, -2 * cs, 1 - alpha};
    // Any type other than 0 or 1 gets the band-pass. Its sin(w0) / 2 equals q * alpha, so the gain
    // at the centre is q rather than one: q = 1.5 peaks at about 3.5 dB.
    if (type == 0) b[0] = (1 - cs) / 2, b[1] = 1 - cs, b[2] = (1 - cs) / 2;
    else if (type == 1) b[0] = (1 + cs) / 2, b[1] = -(1 + cs), b[2] = (1 + cs) / 2;
    else b[0] = std::sin(w0) / 2, b[1] = 0, b[2] = -std::sin(w0) / 2;
    const auto z1 = std::polar(1.0, -2 * kPi * hz / 44100.0);
    // There is no need to divide by a[0] first, as it would scale numerator and denominator alike.
    return 20.0 * std::log10(std::abs((b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1)));
}

// A file that cannot be opened gives an empty vector and a trailing partial float is dropped, so
// callers have to check the size.
std::vector<float> ReadFloats(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<float> values;
    float v;
    while (file.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
    return values;
}

// A spec of a type the filter does not know.
class foreign_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new foreign_spec(*this); }
};

class SweepFilterTest : public ::testing::Test {
protected:
    // The rate is set before each test instead of being assumed from whichever test ran earlier.
    void SetUp() override { RebuildEffectSineTables(44100); }
};

}  // namespace

TEST(lr_filter, SectionsPassTheirBandAndAreHalfAtTheCrossover) {
    for (uint32_t fc : {300u, 4000u}) {
        lr2_lpf low(fc);
        lr2_hpf high(fc);
        EXPECT_NEAR(std::abs(Response(low, 0.0)), 1.0, 1e-12) << fc;
        EXPECT_NEAR(std::abs(Response(high, 22050.0)), 1.0, 1e-9) << fc;
        // Half the amplitude, about -6 dB, and not the -3 dB of a Butterworth section: both poles
        // sit at the crossover and each contributes a factor of 1 / sqrt(2).
        EXPECT_NEAR(std::abs(Response(low, fc)), 0.5, 1e-9) << fc;
        EXPECT_NEAR(std::abs(Response(high, fc)), 0.5, 1e-9) << fc;
        // Low-pass minus high-pass is an all-pass.
        for (double hz : {50.0, 1000.0, 10000.0})
            EXPECT_NEAR(std::abs(Response(low, hz) - Response(high, hz)), 1.0, 1e-9) << fc << " " << hz;
        // The shared feedback is what makes the difference all-pass: (wc*wc - s*s) / (s + wc)^2
        // reduces to (wc - s) / (wc + s), whose magnitude is one at every frequency.
        EXPECT_EQ(low.b1, high.b1);
        EXPECT_EQ(low.b2, high.b2);
    }
}

TEST(lr_filter, DesignedForTheRateTheyRunAt) {
    // At 44.1 kHz the coefficients are those of the design for that rate, bit for bit.
    const double pi = 4.0 * std::atan(1.0), wc = 2.0 * pi * 300, k = wc / std::tan(pi * 300 / 44100.0);
    // This is (k + wc) squared, the divisor that brings the leading feedback coefficient to 1.
    const double d = k * k + 2.0 * wc * k + wc * wc;
    lr2_lpf low(300, 44100);
    // Exact equality ties the section to this order of operations; an algebraically equal
    // rearrangement may differ in the last bit and fail here.
    EXPECT_EQ(low.a0, wc * wc / d);
    EXPECT_EQ(low.b1, (2.0 * wc * wc - 2.0 * k * k) / d);
    EXPECT_EQ(low.b2, (k * k + wc * wc - 2.0 * k * wc) / d);
    // At each rate both sections are 6 dB down at their crossover.
    for (uint32_t rate : {44100u, 48000u}) {
        for (uint32_t fc : {300u, 4000u}) {
            // The rate goes to both the design and the evaluation, since the same frequency is a
            // different angle at another rate.
            EXPECT_NEAR(20 * std::log10(std::abs(Response(lr2_lpf(fc, rate), fc, rate))), -6.0206, 1e-6) << rate << " " << fc;
            EXPECT_NEAR(20 * std::log10(std::abs(Response(lr2_hpf(fc, rate), fc, rate))), -6.0206, 1e-6) << rate << " " << fc;
        }
    }
    // Unless told otherwise, a section is designed for the output rate of the effect tables.
    RebuildEffectSineTables(48000);
    EXPECT_EQ(lr2_hpf(4000).a0, lr2_hpf(4000, 48000).a0);
    // Puts the shared tables back for later tests, and also shows that the default rate is looked
    // up at each construction rather than remembered from the first.
    RebuildEffectSineTables(44100);
    EXPECT_EQ(lr2_hpf(4000).a0, lr2_hpf(4000, 44100).a0);
}

TEST(lr_filter, FiltersEachChannelWithItsOwnHistory) {
    lr2_lpf pair(1000);
    lr2_lpf mono(1000);
    std::vector<float> paired = Noise(64);
    std::vector<float> alone(64);
    // The left channel is copied out before filtering, because both sections overwrite their
    // samples.
    for (int i = 0; i < 64; ++i) alone[i] = paired[2 * i];
    {
        platform::RealtimeThreadScope realtime;
        for (int i = 0; i < 64; ++i) {
            pair.ProcessPair(&paired[2 * i], &paired[2 * i + 1]);
            mono.ProcessSample(&alone[i]);
        }
    }
    // Equality to the bit means the noise in the right channel leaves no trace in the left.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(paired[2 * i], alone[i]) << i;
    // Makes sure the second history was in use, so the zero after Reset is not just its initial
    // value.
    EXPECT_NE(pair.mHistory[1].y1, 0.0);
    pair.Reset();
    EXPECT_EQ(pair.mHistory[1].y1, 0.0);
}

TEST(MakeLogTable, RunsInEqualRatiosBetweenItsEnds) {
    // 128 entries make 127 steps, each multiplying by (20 / 16000)^(1/127), about 0.9487; entry 1
    // is therefore near 15180.
    double table[128];
    MakeLogTable(table, 16000.0, 20.0);
    EXPECT_NEAR(table[0], 16000.0, 1e-9);
    EXPECT_NEAR(table[127], 20.0, 1e-9);
    EXPECT_NEAR(table[1] / table[0], table[100] / table[99], 1e-12);
}

TEST(RebuildEffectSineTables, HoldsHalfTheRateOfWholeHertzEntries) {
    RebuildEffectSineTables(48000);
    // Entry n belongs to n Hz, from 0 up to but not including half the rate: 48000 / 2 = 24000
    // entries.
    EXPECT_EQ(gSineTableSize, 24000u);
    EXPECT_EQ(EffectOutputRate(), 48000u);
    EXPECT_NEAR(gSineTable[12000], 1.0f, 1e-6);  // a quarter turn at 12 kHz of 48 kHz
    RebuildEffectSineTables(44100);
    EXPECT_EQ(gSineTableSize, 22050u);
    EXPECT_NEAR(gCosineTable[11025], 0.0f, 1e-6);
    // The same rate again rebuilds nothing.
    const float kept = gSineTable[100];
    // A value no sine can take serves as a marker: it survives only if the call leaves the table
    // alone.
    gSineTable[100] = 7.0f;
    RebuildEffectSineTables(44100);
    EXPECT_EQ(gSineTable[100], 7.0f);
    // The marker has to be removed by hand, because a later rebuild at the same rate would keep
    // it.
    gSineTable[100] = kept;
}

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { RebuildEffectSineTables(44100); }
};

TEST_F(FilterTest, ANewCutoffGlidesTenHertzASampleOver300Samples) {
    auto f = Settled(Settings(0, 3000.0f, 0.5f));
    ASSERT_EQ(f->running_cutoff, 3000.0f);
    const filter_spec higher = Settings(0, 6000.0f, 0.5f);
    // The step follows from the distance: (6000 - 3000) / 300 samples = 10 Hz a sample.
    f->SetSpec(&higher);
    platform::RealtimeThreadScope realtime;
    for (int i = 1; i <= 300; ++i) {
        float x = 0.0f;
        // One sample per call shows that the glide carries on across block boundaries.
        f->ProcessSamples(&x, 1);
        ASSERT_NEAR(f->running_cutoff, 3000.0f + 10.0f * i, 1e-2) << i;
    }
    // Exact, unlike the steps before it: rounding gathered along the way must not remain in the
    // final cutoff.
    EXPECT_EQ(f->running_cutoff, 6000.0f);
    EXPECT_TRUE(f->cutoff_glide.done);
}

TEST_F(FilterTest, ATypeOnlyChangeStartsNoGlideAndAnotherSpecIsIgnored) {
    auto f = Settled(Settings(0, 3000.0f, 0.5f));
    const double lowPassB1 = f->b1;
    // The sign tells the types apart: in the cookbook form b1 is 1 - cos(w0) for a low-pass, above
    // zero, and -(1 + cos(w0)) for a high-pass, below it.
    ASSERT_GT(lowPassB1, 0.0);
    std::vector<float> block(64, 0.25f);
    {
        const filter_spec highPass = Settings(1, 3000.0f, 0.5f);
        f->SetSpec(&highPass);
        platform::RealtimeThreadScope realtime;
        f->ProcessSamples(block.data(), 64);
    }
    EXPECT_EQ(f->settings.type, 1);
    EXPECT_EQ(f->b1, lowPassB1) << "the coefficients keep the old type until a value moves";
    {
        const foreign_spec other;
        // A spec of the wrong type must leave both the cutoff and the type from the previous
        // change in place, even after another block has run.
        f->SetSpec(&other);
        platform::RealtimeThreadScope realtime;
        f->ProcessSamples(block.data(), 64);
    }
    EXPECT_EQ(f->settings.cutoff, 3000.0f);
    EXPECT_EQ(f->settings.type, 1);
}

TEST_F(FilterTest, ARunawayGivesSilenceAndClearsTheHistory) {
    auto f = Settled(Settings(1, 20.0f, 0.5f));
    float x[2] = {100.0f, 0.0f};
    platform::RealtimeThreadScope realtime;
    // A 20 Hz high-pass passes a sudden step almost whole, so the output would be about 99.7; the
    // filter gives zero instead.
    f->ProcessSamples(x, 1);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(f->y1, 0.0);
    EXPECT_EQ(f->x2, 0.0);
    EXPECT_EQ(f->x1, 100.0) << "the input that ran away is the history's newest input";
    // The kept input still reaches this sample through b1, about -1.994 * 100 = -199, so the bound
    // below holds only if this second excursion is silenced too.
    f->ProcessSamples(x + 1, 1);
    EXPECT_TRUE(std::isfinite(x[1]));
    EXPECT_LT(std::fabs(x[1]), 100.0f);
}

TEST_F(FilterTest, KnobsSetCutoffAndResonanceOnlyOnceThereAreSettings) {
    filter bare;
    bare.SetParam1(1.0f);
    EXPECT_FALSE(bare.HasSpec()) << "no settings to change";

    filter f(Settings(0, 3000.0f, 0.5f));
    f.SetParam1(1.0f);
    f.SetParam2(1.0f);
    auto* current = dynamic_cast<filter_spec*>(f.GetSpec());
    ASSERT_NE(current, nullptr);
    // Only the ends of the knobs' ranges are pinned: 20 to 20000 Hz for the cutoff and 0.1 to 3
    // for q.
    EXPECT_NEAR(current->cutoff, 20000.0f, 1e-2);
    EXPECT_FLOAT_EQ(current->q, 3.0f);
    f.SetParam1(0.0f);
    f.SetParam2(0.0f);
    current = dynamic_cast<filter_spec*>(f.GetSpec());
    EXPECT_NEAR(current->cutoff, 20.0f, 1e-4);
    EXPECT_FLOAT_EQ(current->q, 0.1f);
    EXPECT_EQ(current->type, 0) << "the rest of the settings stay";
}

TEST_F(FilterTest, AResetClearsTheHistoryAtTheNextBlockOfBothChannels) {
    stereo_filter f;
    std::vector<float> block = Noise(256);
    platform::RealtimeThreadScope realtime;
    f.ProcessSamples(block.data(), static_cast<int32_t>(block.size()));
    auto* left = static_cast<filter*>(f.left.get());
    auto* right = static_cast<filter*>(f.right.get());
    ASSERT_NE(left->y1, 0.0);
    // Reset only leaves a request; the history belongs to the processing side and is cleared when
    // the next block starts.
    f.Reset();
    EXPECT_NE(left->y1, 0.0) << "cleared only by the audio thread";
    // With silent input, the outputs can be zero only if the old history is gone; otherwise the
    // filter would still ring. Two floats are one sample for each channel.
    float silence[2] = {0.0f, 0.0f};
    f.ProcessSamples(silence, 2);
    EXPECT_EQ(left->y1, 0.0);
    EXPECT_EQ(right->y1, 0.0);
    EXPECT_EQ(right->x1, 0.0);
}

TEST_F(FilterTest, AStereoFilterTakesItsChannelsFromAStereoSpecOfFilterSpecs) {
    stereo_processor_spec both;
    const filter_spec low = Settings(0, 500.0f, 1.0f), high = Settings(1, 8000.0f, 2.0f);
    both.SetChannelSpecs(&low, &high);
    stereo_filter f(both);
    EXPECT_EQ(dynamic_cast<filter_spec*>(f.left->GetSpec())->cutoff, 500.0f);
    EXPECT_EQ(dynamic_cast<filter_spec*>(f.right->GetSpec())->type, 1);
    stereo_processor_spec empty;
    // A stereo spec without channel specs is accepted, and the channels keep working settings.
    stereo_filter fallback(empty);
    EXPECT_EQ(dynamic_cast<filter_spec*>(fallback.right->GetSpec())->cutoff, 3000.0f) << "the defaults";
}

// The stereo filter runs its channels side by side once they have settled: each channel gives what
// a filter alone gives with the same settings, through glides, settled stretches, a reset and a
// runaway.
TEST_F(FilterTest, AStereoFilterGivesEachChannelWhatAFilterAloneGives) {
    filter_spec lows, highs;
    highs.type = 1;
    highs.cutoff = 2000.0f;
    highs.q = 20.0f;  // resonant enough to run away on the loud blocks
    ExpectEachChannelAsAlone<stereo_filter, filter>(lows, highs, [&](int n, stereo_filter& s, filter& a, filter& b) {
        if (n == 10) {
            lows.cutoff = 500.0f;
            // Only the left channel gets a new spec, so only `a` is changed alongside; `b` goes on
            // with the old settings.
            SetStereoSpec(&s, &lows, nullptr);
            a.SetSpec(&lows);
        }
        // All three are reset at the same step, or their histories would no longer match.
        if (n == 20) s.Reset(), a.Reset(), b.Reset();
        return n >= 30 && n < 33 ? 40.0f : 1.0f;
    });
}

// Sines from 20 Hz to 20 kHz through the low-, high- and band-pass: the magnitudes agree with the
// cookbook formulas evaluated directly and with sox's two-pole filters of the same frequency and q.
TEST_F(FilterTest, MagnitudesMatchTheCookbookAndSox) {
    const int tones[] = {20, 50, 100, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000, 16000, 20000};
    constexpr size_t kSegment = 66150;  // half a second to settle, then the measured second
    std::vector<float> input;
    for (int hz : tones)
        for (size_t i = 0; i < kSegment; ++i) input.push_back(static_cast<float>(0.5 * std::sin(2 * kPi * hz * static_cast<double>(i) / 44100.0)));
    const std::string in = testfiles::ScratchPath("sweep-in.f32"), out = testfiles::ScratchPath("sweep-out.f32");
    {
        // The inner scope closes the stream, so the samples are written out before sox opens the
        // file.
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));
    }
    struct Case {
        int32_t type;
        float cutoff, q;
        const char* sox;
    };
    // The band-pass needs sox's -c, which selects constant skirt gain with a peak of q; that
    // matches the band-pass formula in CookbookDb.
    const Case cases[] = {
        {0, 1000.0f, 0.707f, "lowpass -2 1000 0.707q"},
        {1, 500.0f, 2.0f, "highpass -2 500 2q"},
        {3, 2000.0f, 1.5f, "bandpass -c 2000 1.5q"},
        {0, 12000.0f, 0.5f, "lowpass -2 12000 0.5q"},
    };
    for (const Case& c : cases) {
        std::vector<float> ours = input;
        {
            auto f = Settled(Settings(c.type, c.cutoff, c.q));
            platform::RealtimeThreadScope realtime;
            f->ProcessSamples(ours.data(), static_cast<int32_t>(ours.size()));
        }
        // Raw floats carry no header, so rate and channel count are given for the input.
        ASSERT_TRUE(testfiles::Run("sox -t f32 -r 44100 -c 1 '" + in + "' -t f32 '" + out + "' " + c.sox)) << c.sox;
        const std::vector<float> theirs = ReadFloats(out);
        // GainDb does not check bounds, so a short output must stop the test here.
        ASSERT_EQ(theirs.size(), input.size()) << c.sox;
        for (size_t k = 0; k < std::size(tones); ++k) {
            // Skips the half second of settling within the tone's segment: for k = 2 this is
            // 154350, and the measured second ends at 198450, exactly where the next tone starts.
            const size_t from = k * kSegment + 22050;
            const double cookbook = CookbookDb(c.type, c.cutoff, c.q, tones[k]);
            if (cookbook < -90.0) continue;  // below what float samples hold
            const double measured = GainDb(input, ours, from, tones[k]);
            EXPECT_NEAR(measured, cookbook, 0.1) << c.sox << " at " << tones[k] << " Hz";
            EXPECT_NEAR(measured, GainDb(input, theirs, from, tones[k]), 0.1) << c.sox << " at " << tones[k] << " Hz";
        }
    }
}

TEST_F(SweepFilterTest, CentreIsTransparentOnceTheSettingsHaveGlided) {
    sweep_filter f;
    f.SetPosition(0.5f);
    // Two blocks of 512 frames bring the mix down to zero; until then the output still contains
    // filtered signal.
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
    // 0.45 is nine tenths of the way to the centre, and 0.9 * 127 = 114.3 lands on entry 114.
    EXPECT_NEAR(f.mLowPassSettings.cutoff, f.mLowPassTable[114], 1e-2);
    EXPECT_EQ(f.mLowPassSettings.mix, 1.0f);
    f.SetPosition(0.475f);
    // The mix falls from 1 at 0.45 to 0 at 0.5, so halfway between them it is 0.5.
    EXPECT_NEAR(f.mLowPassSettings.mix, 0.5f, 1e-5);
    f.SetPosition(1.0f);
    EXPECT_NEAR(f.mHighPassSettings.cutoff, 17000.0f, 1e-2);
    EXPECT_FLOAT_EQ(f.mHighPassSettings.q, 0.4f);
    EXPECT_EQ(f.mHighPassSettings.mix, 1.0f);
    // Coming from 1.0, where the high-pass mix was 1, shows that the centre takes it back to zero.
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
        // An untouched sine has an RMS of 0.5 / sqrt(2), so a gain of 1 means unchanged. The first
        // quarter second is left out because the settings still glide there.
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
    // Both filters need identical input and knob positions up to here, so that their histories
    // agree to the bit before `a` crosses over.
    std::vector<float> warmUpCopy = warmUp;
    Filter(a, warmUp);
    Filter(b, warmUpCopy);
    a.SetPosition(0.7f);

    // b stays on the low side: a's block equals it up to the fade.
    std::vector<float> block = Noise(512);
    std::vector<float> lowOnly = block;
    Filter(a, block);
    Filter(b, lowOnly);
    // The 127 counts interleaved floats, not frames: indices 0 to 896 must match and the fade
    // takes up 897 to 1023.
    for (int i = 0; i < 1024 - 127; ++i) ASSERT_EQ(block[i], lowOnly[i]) << i;
    EXPECT_NE(block[1023], lowOnly[1023]);
    // The block that fades also records the new position, so the crossing is handled once.
    EXPECT_EQ(a.mPreviousPosition.load(), 0.7f);
}
