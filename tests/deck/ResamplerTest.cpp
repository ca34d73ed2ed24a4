// The resampler's five modes on known signals: ramps that an interpolator must reproduce, sines of
// a known frequency, hand-computed spline weights and windowed-sinc kernels computed straight from
// their closed form (no tables). Every source window is allocated to exactly the frames the caller
// guarantees, so a read past it fails under ASan, and every processing call runs as the audio
// thread does, inside the real-time guard.
#include "deck/Resampler.h"

#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = 44100.0;
constexpr float kUntouched = 12345.0f;

using Signal = std::function<double(int64_t)>;

Signal Ramp(double scale = 0.01) {
    return [scale](int64_t j) { return scale * static_cast<double>(j); };
}
Signal Sine(double hz, double phase = 0.0) {
    return [hz, phase](int64_t j) { return std::sin(2.0 * kPi * hz * static_cast<double>(j) / kRate + phase); };
}
Signal Constant(double value) {
    return [value](int64_t) { return value; };
}
// Deterministic noise in -0.5..0.5, a function of the frame number alone.
Signal Noise(uint32_t seed) {
    return [seed](int64_t j) {
        uint32_t x = static_cast<uint32_t>(j) * 2654435761u ^ seed;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return static_cast<double>(x >> 8) / static_cast<double>(1u << 24) - 0.5;
    };
}

// Two planar channels holding exactly the source frames first..last: frame j at index j - first.
struct Source {
    Source(int64_t firstFrame, int64_t lastFrame, const Signal& l, const Signal& r) : first(firstFrame) {
        const auto n = static_cast<size_t>(lastFrame - firstFrame + 1);
        left.resize(n);
        right.resize(n);
        left.shrink_to_fit();
        right.shrink_to_fit();
        for (size_t i = 0; i < n; ++i) {
            left[i] = static_cast<float>(l(firstFrame + static_cast<int64_t>(i)));
            right[i] = static_cast<float>(r(firstFrame + static_cast<int64_t>(i)));
        }
    }
    double Left(int64_t j) const { return left.at(static_cast<size_t>(j - first)); }
    double Right(int64_t j) const { return right.at(static_cast<size_t>(j - first)); }

    int64_t first;
    std::vector<float> left, right;
};

// The window a caller guarantees: floor(t) - before .. floor(t) + after for every t = position +
// offset of the block.
Source WindowFor(const std::vector<double>& positions, double offset, int before, int after,
                 const Signal& l, const Signal& r) {
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (double p : positions) {
        const auto b = static_cast<int64_t>(std::floor(p + offset));
        lo = std::min(lo, b);
        hi = std::max(hi, b);
    }
    return Source(lo - before, hi + after, l, r);
}

std::vector<double> Positions(double first, double step, int32_t frames) {
    std::vector<double> p(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) p[static_cast<size_t>(i)] = first + step * i;
    return p;
}

// One block through the given mode, as the audio thread runs it.
std::vector<float> Render(CResampler& resampler, int32_t mode, const Source& source,
                       const std::vector<double>& positions, double offset = 0.0) {
    std::vector<float> out(2 * positions.size(), kUntouched);
    resampler.mMode = mode;
    platform::RealtimeThreadScope realtime;
    resampler.Resample(source.left.data(), source.right.data(), source.first,
                       static_cast<int32_t>(positions.size()), positions.data(), out.data(), offset);
    return out;
}

// The windowed-sinc kernel at a distance of d frames with cut-off e (a fraction of the source
// bandwidth): Hann half-window over 10 frames times sin(pi e d) / (pi e d).
double Kernel(double d, double e) {
    const double window = 0.5 * (std::cos(kPi * d / 10.0) + 1.0);
    const double x = kPi * e * d;
    return window * (x == 0.0 ? 1.0 : std::sin(x) / x);
}

// Twenty taps at frames l - 10 + k, weighted at the distance of frame l - 9 + k from t, normalised.
double SincAt(const Source& s, bool leftChannel, double t, double e) {
    const double l = std::floor(t);
    double sum = 0.0, weights = 0.0;
    for (int k = 0; k < 20; ++k) {
        const auto frame = static_cast<int64_t>(l) - 10 + k;
        const double w = Kernel((l - 9 + k) - t, e);
        sum += w * (leftChannel ? s.Left(frame) : s.Right(frame));
        weights += w;
    }
    return sum / weights;
}

struct Ratio {
    const char* name;
    double step;
};
const Ratio kRatios[] = {{"Unit", 1.0}, {"Half", 0.5}, {"Double", 2.0}, {"NonInteger", 1.3}};

// ---------------------------------------------------------------------------------------------
// Mode 0: Catmull-Rom.

TEST(ResamplerCubic, WholePositionsReturnTheSourceFrames) {
    CResampler resampler;
    const auto positions = Positions(100.0, 1.0, 32);
    const Source s = WindowFor(positions, 0.0, 1, 2, Noise(1), Noise(2));
    const auto out = Render(resampler, CResampler::kCubic, s, positions);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(out[2 * i], static_cast<float>(s.Left(100 + i))) << i;
        EXPECT_EQ(out[2 * i + 1], static_cast<float>(s.Right(100 + i))) << i;
    }
}

TEST(ResamplerCubic, SplineWeightsByHand) {
    // Catmull-Rom weights of y0..y3 at fraction f, worked out by hand from the spline's polynomial:
    // f = 0.25: -0.0703125, 0.8671875, 0.2265625, -0.0234375; f = 0.5: -1/16, 9/16, 9/16, -1/16;
    // f = 0.75: -0.0234375, 0.2265625, 0.8671875, -0.0703125.
    struct Case {
        double fraction;
        double weights[4];
    };
    const Case cases[] = {
        {0.25, {-0.0703125, 0.8671875, 0.2265625, -0.0234375}},
        {0.5, {-0.0625, 0.5625, 0.5625, -0.0625}},
        {0.75, {-0.0234375, 0.2265625, 0.8671875, -0.0703125}},
    };
    CResampler resampler;
    for (const Case& c : cases) {
        for (int tap = 0; tap < 4; ++tap) {
            // A unit impulse at frame 49 + tap in the left channel, twice it negated in the right.
            const Signal impulse = [tap](int64_t j) { return j == 49 + tap ? 1.0 : 0.0; };
            const Signal negated = [tap](int64_t j) { return j == 49 + tap ? -2.0 : 0.0; };
            const std::vector<double> positions = {50.0 + c.fraction};
            const Source s = WindowFor(positions, 0.0, 1, 2, impulse, negated);
            const auto out = Render(resampler, CResampler::kCubic, s, positions);
            EXPECT_FLOAT_EQ(out[0], static_cast<float>(c.weights[tap])) << c.fraction << " tap " << tap;
            EXPECT_FLOAT_EQ(out[1], static_cast<float>(-2.0 * c.weights[tap])) << c.fraction << " tap " << tap;
        }
    }
}

TEST(ResamplerCubic, ReproducesARampAtEveryRatio) {
    CResampler resampler;
    for (const Ratio& ratio : kRatios) {
        for (double direction : {1.0, -1.0}) {
            const auto positions = Positions(1000.37, direction * ratio.step, 64);
            const Source s = WindowFor(positions, 0.0, 1, 2, Ramp(0.01), Ramp(-0.02));
            const auto out = Render(resampler, CResampler::kCubic, s, positions);
            for (int i = 0; i < 64; ++i) {
                const double t = positions[static_cast<size_t>(i)];
                EXPECT_NEAR(out[2 * i], 0.01 * t, 2e-5) << ratio.name << " " << direction << " frame " << i;
                EXPECT_NEAR(out[2 * i + 1], -0.02 * t, 4e-5) << ratio.name << " " << direction << " frame " << i;
            }
        }
    }
}

TEST(ResamplerCubic, SineAtEveryRatio) {
    // A 441 Hz sine (100 frames a period) read at the position itself: the spline's error at this
    // frequency is a few millionths.
    CResampler resampler;
    for (const Ratio& ratio : kRatios) {
        const auto positions = Positions(5000.21, ratio.step, 256);
        const Source s = WindowFor(positions, 0.0, 1, 2, Sine(441.0), Sine(441.0, 1.0));
        const auto out = Render(resampler, CResampler::kCubic, s, positions);
        double worst = 0.0;
        for (int i = 0; i < 256; ++i) {
            const double t = positions[static_cast<size_t>(i)];
            worst = std::max(worst, std::fabs(out[2 * i] - std::sin(2.0 * kPi * 441.0 * t / kRate)));
            worst = std::max(worst, std::fabs(out[2 * i + 1] - std::sin(2.0 * kPi * 441.0 * t / kRate + 1.0)));
        }
        EXPECT_LT(worst, 2e-5) << ratio.name;
    }
}

TEST(ResamplerCubic, OffsetMovesEveryPosition) {
    CResampler resampler;
    const auto positions = Positions(300.1, 0.7, 32);
    const double offset = -17.45;
    std::vector<double> shifted(positions);
    for (double& p : shifted) p += offset;
    const Source s = WindowFor(shifted, 0.0, 1, 2, Noise(3), Noise(4));
    const auto withOffset = Render(resampler, CResampler::kCubic, s, positions, offset);
    const auto moved = Render(resampler, CResampler::kCubic, s, shifted);
    for (size_t i = 0; i < withOffset.size(); ++i) EXPECT_NEAR(withOffset[i], moved[i], 1e-6) << i;
}

// ---------------------------------------------------------------------------------------------
// Mode 1: windowed sinc from the tables.

TEST(ResamplerTableSinc, WholePositionsReadOneFrameBehind) {
    // At a whole position the kernel is symmetric about frame l - 1 (the tap at distance 10 has a
    // window of 0), so a ramp comes out exactly one frame late: 100, 101, 102 give 99, 100, 101.
    CResampler resampler;
    const auto positions = Positions(100.0, 1.0, 32);
    const Source s = WindowFor(positions, 0.0, 10, 10, Ramp(1.0), Ramp(-0.5));
    const auto out = Render(resampler, CResampler::kTableSinc, s, positions);
    for (int i = 0; i < 32; ++i) {
        EXPECT_NEAR(out[2 * i], 99.0 + i, 1e-3) << i;
        EXPECT_NEAR(out[2 * i + 1], -0.5 * (99.0 + i), 1e-3) << i;
    }
}

TEST(ResamplerTableSinc, CutOffFromTheMeanStep) {
    // Entries per frame of distance: floor((c - 0.03) x 410) with c = 1 below a mean step of 1,
    // else 1 / step; 0 once 1 / step - 0.03 is negative.
    struct Case {
        const char* name;
        std::vector<double> positions;
        int32_t expected;
    };
    std::vector<double> uneven = Positions(200.0, 0.5, 16);  // 15 steps of 0.5, 16 of 3.40625: mean 2
    for (int i = 0; i < 16; ++i) uneven.push_back(uneven.back() + 3.40625);
    const Case cases[] = {
        {"Unit", Positions(200.0, 1.0, 32), 397},          // 0.97 x 410 = 397.7
        {"Half", Positions(200.0, 0.5, 32), 397},
        {"Stopped", Positions(200.0, 0.0, 32), 397},
        {"Double", Positions(200.0, 2.0, 32), 192},        // 0.47 x 410 = 192.7
        {"DoubleReverse", Positions(500.0, -2.0, 32), 192},
        {"DoubleOnAverage", uneven, 192},
        {"NonInteger", Positions(200.0, 1.3, 32), 303},    // (1 / 1.3 - 0.03) x 410 = 303.08
        {"Forty", Positions(200.0, 40.0, 32), 0},          // 1 / 40 - 0.03 < 0
        {"SingleFrame", Positions(200.0, 1.0, 1), 397},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CResampler::SincStepForBlock(c.positions.data(), static_cast<int32_t>(c.positions.size())),
                  c.expected)
            << c.name;
}

TEST(ResamplerTableSinc, MatchesTheClosedFormKernel) {
    // The tables with their linear interpolation against the kernel computed directly, with the
    // quantised cut-off of each ratio; a neighbouring cut-off (one entry more) is measurably
    // further away, so the quantisation itself is checked.
    struct Case {
        const char* name;
        double step;
        int32_t entries;
    };
    const Case cases[] = {
        {"Unit", 1.0, 397}, {"Half", 0.5, 397}, {"Double", 2.0, 192},
        {"NonInteger", 1.3, 303}, {"Reverse", -1.3, 303}, {"Forty", 40.0, 0},
    };
    CResampler resampler;
    for (const Case& c : cases) {
        const double offset = 2.25;
        const auto positions = Positions(3000.123, c.step, 32);
        const Source s = WindowFor(positions, offset, 10, 10, Noise(5), Noise(6));
        const auto out = Render(resampler, CResampler::kTableSinc, s, positions, offset);
        double worst = 0.0, worstNeighbour = 0.0;
        for (int i = 0; i < 32; ++i) {
            const double t = positions[static_cast<size_t>(i)] + offset;
            for (bool left : {true, false}) {
                const double got = out[2 * i + (left ? 0 : 1)];
                worst = std::max(worst, std::fabs(got - SincAt(s, left, t, c.entries / 410.0)));
                worstNeighbour =
                    std::max(worstNeighbour, std::fabs(got - SincAt(s, left, t, (c.entries + 1) / 410.0)));
            }
        }
        EXPECT_LT(worst, 5e-5) << c.name;
        EXPECT_GT(worstNeighbour, 4 * worst) << c.name;
    }
}

TEST(ResamplerTableSinc, ConstantStaysConstant) {
    // The kernel is normalised by the sum of its taps at every fraction and cut-off.
    CResampler resampler;
    for (double step : {1.0, 0.5, 2.0, 1.3, 40.0}) {
        const auto positions = Positions(700.999, step, 32);
        const Source s = WindowFor(positions, 0.0, 10, 10, Constant(0.75), Constant(-0.25));
        const auto out = Render(resampler, CResampler::kTableSinc, s, positions);
        for (int i = 0; i < 32; ++i) {
            EXPECT_NEAR(out[2 * i], 0.75, 1e-6) << step << " " << i;
            EXPECT_NEAR(out[2 * i + 1], -0.25, 1e-6) << step << " " << i;
        }
    }
}

TEST(ResamplerSinc, SineAtEveryRatio) {
    // A 441 Hz sine lies far inside the pass band at every cut-off used here; both sinc modes give
    // the sine one frame late.
    CResampler resampler;
    for (const int32_t mode : {CResampler::kTableSinc, CResampler::kDirectSinc}) {
        for (const Ratio& ratio : kRatios) {
            const auto positions = Positions(5000.21, ratio.step, 256);
            const Source s = WindowFor(positions, 0.0, 10, 10, Sine(441.0), Sine(441.0, 1.0));
            const auto out = Render(resampler, mode, s, positions);
            double worst = 0.0;
            for (int i = 0; i < 256; ++i) {
                const double t = positions[static_cast<size_t>(i)] - 1.0;
                worst = std::max(worst, std::fabs(out[2 * i] - std::sin(2.0 * kPi * 441.0 * t / kRate)));
                worst = std::max(worst, std::fabs(out[2 * i + 1] - std::sin(2.0 * kPi * 441.0 * t / kRate + 1.0)));
            }
            EXPECT_LT(worst, 5e-4) << "mode " << mode << ", " << ratio.name;
        }
    }
}

double Rms(const std::vector<float>& out, int channel) {
    double sum = 0.0;
    const size_t frames = out.size() / 2;
    for (size_t i = 0; i < frames; ++i) sum += out[2 * i + static_cast<size_t>(channel)] * out[2 * i + static_cast<size_t>(channel)];
    return std::sqrt(sum / static_cast<double>(frames));
}

TEST(ResamplerTableSinc, DoubleSpeedRemovesWhatWouldAlias) {
    // At double speed the cut-off sits near 0.47 of the source band; a 19 kHz sine (0.86 of it)
    // would fold back into the output. The spline passes much of it, the sinc kernel almost none.
    CResampler resampler;
    const auto positions = Positions(4000.3, 2.0, 512);
    const Source s = WindowFor(positions, 0.0, 10, 10, Sine(19000.0), Sine(19000.0));
    const double sineRms = std::sqrt(0.5);
    EXPECT_LT(Rms(Render(resampler, CResampler::kTableSinc, s, positions), 0), 0.005 * sineRms);
    EXPECT_GT(Rms(Render(resampler, CResampler::kCubic, s, positions), 0), 0.3 * sineRms);
}

// ---------------------------------------------------------------------------------------------
// Mode 2: windowed sinc computed directly, fixed cut-off 0.9.

TEST(ResamplerDirectSinc, WholePositionsReadOneFrameBehind) {
    CResampler resampler;
    const auto positions = Positions(100.0, 1.0, 32);
    const Source s = WindowFor(positions, 0.0, 10, 10, Ramp(1.0), Ramp(2.0));
    const auto out = Render(resampler, CResampler::kDirectSinc, s, positions);
    for (int i = 0; i < 32; ++i) {
        EXPECT_NEAR(out[2 * i], 99.0 + i, 1e-4) << i;
        EXPECT_NEAR(out[2 * i + 1], 2.0 * (99.0 + i), 2e-4) << i;
    }
}

TEST(ResamplerDirectSinc, EqualsTheTableModeAtTheSameCutOff) {
    // A mean step of 1 / 0.931 gives the table mode a cut-off of floor(0.901 x 410) / 410 = 369 / 410 = 0.9,
    // the direct mode's fixed one: the two computations of the kernel must agree.
    CResampler resampler;
    const auto positions = Positions(2500.61, 1.0 / 0.931, 32);
    ASSERT_EQ(CResampler::SincStepForBlock(positions.data(), 32), 369);
    const Source s = WindowFor(positions, 0.0, 10, 10, Noise(7), Noise(8));
    const auto direct = Render(resampler, CResampler::kDirectSinc, s, positions);
    const auto table = Render(resampler, CResampler::kTableSinc, s, positions);
    for (size_t i = 0; i < direct.size(); ++i) EXPECT_NEAR(direct[i], table[i], 5e-5) << i;
}

TEST(ResamplerDirectSinc, IgnoresTheOffset) {
    CResampler resampler;
    const auto positions = Positions(900.4, 1.3, 32);
    const Source s = WindowFor(positions, 0.0, 10, 10, Noise(9), Noise(10));
    EXPECT_EQ(Render(resampler, CResampler::kDirectSinc, s, positions, 0.0),
              Render(resampler, CResampler::kDirectSinc, s, positions, 0.6));
}

// ---------------------------------------------------------------------------------------------
// Mode 3: envelope of table-sinc runs at small offsets.

TEST(ResamplerEnvelope, AtOrAboveUnitStepIsOneTableRun) {
    CResampler resampler;
    for (double step : {1.0, 2.0, 1.3}) {
        const auto positions = Positions(800.7, step, 32);
        const Source s = WindowFor(positions, 0.4, 10, 10, Noise(11), Noise(12));
        EXPECT_EQ(Render(resampler, CResampler::kEnvelope, s, positions, 0.4),
                  Render(resampler, CResampler::kTableSinc, s, positions, 0.4))
            << step;
    }
}

TEST(ResamplerEnvelope, KeepsTheLargerLeftAndTheSmallerRight) {
    // d = (1 - r) x 0.1; offsets -d, then -d + 0.0002 + d / 2 and on in steps of d / 2 while below
    // d + 0.0001, worked out by hand for each mean step r.
    struct Case {
        const char* name;
        double step;
        std::vector<double> offsets;
    };
    const Case cases[] = {
        {"Half", 0.5, {-0.05, -0.0248, 0.0002, 0.0252}},
        {"Stopped", 0.0, {-0.1, -0.0498, 0.0002, 0.0502}},
        {"NearlyUnit", 0.9985, {-0.00015, 0.000125, 0.0002}},
    };
    CResampler resampler;
    for (const Case& c : cases) {
        const double offset = 0.3;
        const auto positions = Positions(1200.45, c.step, 32);
        const Source s = WindowFor(positions, offset, 11, 10, Noise(13), Noise(14));
        const auto out = Render(resampler, CResampler::kEnvelope, s, positions, offset);
        std::vector<float> expected = Render(resampler, CResampler::kTableSinc, s, positions, offset + c.offsets[0]);
        for (size_t k = 1; k < c.offsets.size(); ++k) {
            const auto run = Render(resampler, CResampler::kTableSinc, s, positions, offset + c.offsets[k]);
            for (size_t i = 0; i < run.size(); i += 2) {
                expected[i] = std::max(expected[i], run[i]);
                expected[i + 1] = std::min(expected[i + 1], run[i + 1]);
            }
        }
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << c.name << " " << i;
        // The envelope is really wider than one run somewhere.
        const auto single = Render(resampler, CResampler::kTableSinc, s, positions, offset);
        EXPECT_NE(out, single) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Mode 4: copy through.

TEST(ResamplerCopyThrough, CopiesTheSourceArraysFromIndexZero) {
    CResampler resampler;
    const auto positions = Positions(5000.0, 1.7, 32);  // ignored, apart from first and last
    const Source s(77, 77 + 31, Noise(15), Noise(16));
    const auto out = Render(resampler, CResampler::kCopyThrough, s, positions);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(out[2 * i], s.left[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(out[2 * i + 1], s.right[static_cast<size_t>(i)]) << i;
    }
}

TEST(ResamplerCopyThrough, StillBlockIsSilence) {
    CResampler resampler;
    std::vector<double> positions = Positions(40.0, 0.5, 32);
    positions.back() = positions.front();  // moves inside, but ends where it began
    const Source s(0, 31, Constant(0.5), Constant(-0.5));
    for (const auto& p : {positions, Positions(40.0, 0.0, 32), Positions(40.0, 1.0, 1)}) {
        const auto out = Render(resampler, CResampler::kCopyThrough, s, p);
        EXPECT_EQ(out, std::vector<float>(2 * p.size(), 0.0f));
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch, continuity, bounds, real time.

TEST(ResamplerDispatch, ModeSelectsTheOperation) {
    CResampler resampler;
    EXPECT_EQ(resampler.mMode.load(), CResampler::kTableSinc);
    using Operation = void (CResampler::*)(const float*, const float*, int64_t, int32_t, const double*, float*, double);
    const Operation operations[] = {&CResampler::ResampleCubic, &CResampler::ResampleTableSinc,
                                    &CResampler::ResampleDirectSinc, &CResampler::ResampleEnvelope,
                                    &CResampler::CopyThrough};
    const auto positions = Positions(600.3, 0.8, 32);
    const Source s = WindowFor(positions, 0.5, 11, 10, Noise(17), Noise(18));
    for (int32_t mode = 0; mode < 5; ++mode) {
        std::vector<float> direct(64, kUntouched);
        {
            platform::RealtimeThreadScope realtime;
            (resampler.*operations[mode])(s.left.data(), s.right.data(), s.first, 32, positions.data(), direct.data(), 0.5);
        }
        EXPECT_EQ(Render(resampler, mode, s, positions, 0.5), direct) << mode;
    }
}

TEST(ResamplerDispatch, UnknownModeOrNoFramesLeaveTheOutputAlone) {
    CResampler resampler;
    const auto positions = Positions(600.3, 1.0, 32);
    const Source s = WindowFor(positions, 0.0, 11, 10, Noise(19), Noise(20));
    for (int32_t mode : {-1, 5, 99})
        EXPECT_EQ(Render(resampler, mode, s, positions), std::vector<float>(64, kUntouched)) << mode;
    for (int32_t mode = 0; mode < 5; ++mode) {
        std::vector<float> out(4, kUntouched);
        resampler.mMode = mode;
        {
            platform::RealtimeThreadScope realtime;
            resampler.Resample(s.left.data(), s.right.data(), s.first, 0, positions.data(), out.data(), 0.0);
        }
        EXPECT_EQ(out, std::vector<float>(4, kUntouched)) << mode;
    }
}

TEST(ResamplerDispatch, SingleFrameBlocksGiveFiniteOutput) {
    // The table modes take their cut-off from the mean step, which one frame does not have: it
    // counts as a block that does not move.
    CResampler resampler;
    const std::vector<double> positions = {321.6};
    const Source s = WindowFor(positions, 0.0, 11, 10, Ramp(1.0), Ramp(1.0));
    for (int32_t mode : {CResampler::kTableSinc, CResampler::kEnvelope}) {
        const auto out = Render(resampler, mode, s, positions);
        EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << mode;
        EXPECT_NEAR(out[0], 320.6, 0.2) << mode;
    }
}

TEST(ResamplerContinuity, PiecesEqualOneCall) {
    // Stateless: 256 frames in one call or in 32-frame calls, each piece with its own window and
    // start frame, give the same output.
    CResampler resampler;
    for (int32_t mode = 0; mode < 5; ++mode) {
        for (const Ratio& ratio : kRatios) {
            const double offset = mode == CResampler::kDirectSinc ? 0.0 : 0.35;
            const auto positions = Positions(10000.8, ratio.step, 256);
            // Copy through reads its arrays from index 0: its source holds the block's frame count.
            const bool copy = mode == CResampler::kCopyThrough;
            const Source whole = copy ? Source(1000, 1255, Sine(997.0), Noise(21))
                                      : WindowFor(positions, offset, 11, 10, Sine(997.0), Noise(21));
            const auto once = Render(resampler, mode, whole, positions, offset);
            std::vector<float> pieces;
            for (size_t at = 0; at < positions.size(); at += 32) {
                const std::vector<double> piece(positions.begin() + static_cast<ptrdiff_t>(at),
                                                positions.begin() + static_cast<ptrdiff_t>(at + 32));
                const Source part = copy
                                        ? Source(whole.first + static_cast<int64_t>(at), whole.first + static_cast<int64_t>(at) + 31,
                                                 Sine(997.0), Noise(21))
                                        : WindowFor(piece, offset, 11, 10, Sine(997.0), Noise(21));
                const auto out = Render(resampler, mode, part, piece, offset);
                pieces.insert(pieces.end(), out.begin(), out.end());
            }
            ASSERT_EQ(pieces.size(), once.size());
            for (size_t i = 0; i < once.size(); ++i)
                ASSERT_NEAR(pieces[i], once[i], 1e-6) << "mode " << mode << " " << ratio.name << " " << i;
        }
    }
}

TEST(ResamplerBounds, ReadsStayInsideTheGuaranteedWindow) {
    // Each mode against exactly the frames it may read (ASan reports any read outside), with
    // positions on whole frames and just below the next, forwards and backwards.
    struct Case {
        int32_t mode;
        int before, after;
    };
    const Case cases[] = {
        {CResampler::kCubic, 1, 2},       {CResampler::kTableSinc, 10, 9}, {CResampler::kDirectSinc, 10, 9},
        {CResampler::kEnvelope, 11, 10},
    };
    CResampler resampler;
    for (const Case& c : cases) {
        for (double first : {500.0, 500.9999999}) {
            for (double step : {1.0, -1.0, 0.0, 3.0}) {
                const double offset = c.mode == CResampler::kDirectSinc ? 0.0 : 1.0;
                const auto positions = Positions(first, step, 32);
                const Source s = WindowFor(positions, offset, c.before, c.after, Noise(22), Noise(23));
                const auto out = Render(resampler, c.mode, s, positions, offset);
                for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.mode;
            }
        }
    }
}

TEST(ResamplerRealtime, LongBlocksInEveryModeStayAllocationFree) {
    // The envelope mode works through a scratch block on the stack in pieces: a block longer than
    // a piece must neither allocate nor differ from whole-block runs at its piece boundaries.
    CResampler resampler;
    const auto positions = Positions(20000.25, 0.5, 4096);
    // From 11 frames before the first position, long enough for copy through's 4096 frames.
    const Source s(20000 - 11, 20000 - 11 + 4095, Sine(300.0), Sine(5000.0));
    for (int32_t mode = 0; mode < 5; ++mode) {
        const auto out = Render(resampler, mode, s, positions);  // aborts on an allocation
        EXPECT_EQ(std::count(out.begin(), out.end(), kUntouched), 0) << mode;
    }
    // At a mean step of 0.5 the envelope spans four whole-block table runs (offsets by hand).
    const auto envelope = Render(resampler, CResampler::kEnvelope, s, positions);
    std::vector<float> expected = Render(resampler, CResampler::kTableSinc, s, positions, -0.05);
    for (double o : {-0.0248, 0.0002, 0.0252}) {
        const auto run = Render(resampler, CResampler::kTableSinc, s, positions, o);
        for (size_t i = 0; i < run.size(); i += 2) {
            expected[i] = std::max(expected[i], run[i]);
            expected[i + 1] = std::min(expected[i + 1], run[i + 1]);
        }
    }
    for (size_t i = 0; i < envelope.size(); ++i) ASSERT_NEAR(envelope[i], expected[i], 1e-6) << i;
}

}  // namespace

// A 1 kHz sine played at speed 1.07 through each mode: the signal-to-noise ratio against the ideal
// sine at the same positions (modes 1 to 3 read one frame behind; mode 4 ignores the positions).
TEST(ResamplerQuality, SignalToNoiseOfA1kHzSineAtSpeed107) {
    CResampler resampler;
    const Signal sine = Sine(1000.0);
    for (int32_t mode = 0; mode <= 4; ++mode) {
        resampler.mMode = mode;
        double signal = 0.0, noise = 0.0;
        for (int32_t block = 0; block < 400; ++block) {
            std::vector<double> positions(32);
            for (int32_t i = 0; i < 32; ++i) positions[i] = 1000.0 + (block * 32 + i) * 1.07;
            const Source source = WindowFor(positions, 0.0, 11, 11, sine, sine);
            std::vector<float> out(64);
            {
                platform::RealtimeThreadScope realtime;
                resampler.Resample(source.left.data(), source.right.data(), source.first, 32, positions.data(),
                                   out.data(), 0.0);
            }
            for (int32_t i = 0; i < 32; ++i) {
                const double lag = mode == 0 || mode == 4 ? 0.0 : 1.0;
                const double ideal = std::sin(2.0 * kPi * 1000.0 * (positions[i] - lag) / kRate);
                signal += ideal * ideal;
                noise += (out[2 * i] - ideal) * (out[2 * i] - ideal);
            }
        }
        const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-30));
        std::printf("resampler mode %d: SNR of a 1 kHz sine at speed 1.07 = %.1f dB\n", mode, snr);
        if (mode <= 3) {
            EXPECT_GT(snr, 30.0) << mode;
        }
    }
}
