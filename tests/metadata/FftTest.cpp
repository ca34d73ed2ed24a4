/*
 * Checks the FFT steps one by one and as whole transforms, the latter against a direct Fourier sum
 * in double. N real samples are worked on in place as N/2 complex points. Forward runs bit
 * reversal, the butterfly passes and the real post step; inverse runs the real pre step first,
 * then bit reversal and the inverse passes. The tables for a size have to be built before their
 * pointers are passed to a step.
 */
#include "metadata/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// With bits = 3, 1 (001) gives 4 (100). A width of 0 gives 0, as the single entry of bit-reverse
// slot 1 needs.
uint32_t Reverse(uint32_t value, int bits) {
    uint32_t reversed = 0;
    for (int bit = 0; bit < bits; ++bit)
        if (value & (1u << bit)) reversed |= 1u << (bits - 1 - bit);
    return reversed;
}

std::vector<float> RandomSamples(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& x : samples) x = uniform(random);
    return samples;
}

// X[k] = sum of x[n] e^(-2 pi i k n / N), in double.
std::complex<double> DirectBin(const std::vector<float>& x, size_t k) {
    const size_t n = x.size();
    std::complex<double> sum;
    for (size_t j = 0; j < n; ++j) {
        // Reducing k * j modulo N leaves the value unchanged, as a full turn is 1, and keeps the
        // angle small so that cosine and sine lose no digits. For N = 8, k = 3, j = 5 the 15
        // becomes 7.
        const double angle = -2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
        sum += static_cast<double>(x[j]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

// The forward real transform of 2^m samples with the generic stage split: the first pass, then
// radix-4 stages up to the end.
void ForwardReal(std::vector<float>& data, int m) {
    const int bits = m - 1;
    // The first span times 4 per stage has to reach the 2^bits complex points. m = 9 gives bits =
    // 8 and 4 * 4^3 = 256; m = 4 gives bits = 3 and 2 * 4 = 8. For m = 2 and m = 3 no radix-4
    // stage is left.
    const int firstSpan = bits % 2 ? 2 : 4;
    const int stages = bits % 2 ? (bits - 1) / 2 : (bits - 2) / 2;
    // With the factor 0.5 the post step's output equals the plain Fourier sum. For m = 2 the slot
    // is 0, whose table is null, so two points have to be handled without one.
    FftBitReverse(data.data(), bits, 0.5f, GetFftBitReverseTable(bits / 2));
    FftFirstPass(data.data(), bits);
    FftRadix4Pass(data.data(), bits, GetFftCosineTable(m), 2, firstSpan, stages);
    RealFftForwardPost(data.data(), m, GetFftCosineTable(m));
}

// Checks the packed real spectrum against the direct sum; the tolerance grows with the sum's size.
void ExpectSpectrum(const std::vector<float>& spectrum, const std::vector<float>& input) {
    const size_t n = input.size();
    const double tolerance = 2e-6 * static_cast<double>(n) + 1e-5;
    // X[0] and X[N/2] of a real signal have no imaginary part, so they share the first pair. Bins
    // above N/2 mirror those below and are not stored.
    EXPECT_NEAR(spectrum[0], DirectBin(input, 0).real(), tolerance) << "X[0]";
    EXPECT_NEAR(spectrum[1], DirectBin(input, n / 2).real(), tolerance) << "X[N/2]";
    for (size_t k = 1; k < n / 2; ++k) {
        const std::complex<double> expected = DirectBin(input, k);
        EXPECT_NEAR(spectrum[2 * k], expected.real(), tolerance) << "re X[" << k << "]";
        EXPECT_NEAR(spectrum[2 * k + 1], expected.imag(), tolerance) << "im X[" << k << "]";
    }
}

}  // namespace

// Tables

TEST(FftTables, CosineTableIsAQuarterWaveEndingInZero) {
    for (int m : {2, 3, 4, 9, 11, 13}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        ASSERT_EQ(BuildFftTables(m), kFftTablesBuilt);
        const float* table = GetFftCosineTable(m);
        ASSERT_NE(table, nullptr);
        const uint32_t n = 1u << m;
        for (uint32_t i = 0; i < n / 4; ++i)
            ASSERT_EQ(table[i], static_cast<float>(std::cos(i * 6.283185307179586 / n))) << "entry " << i;
        // The loop stops short of this entry because cos(pi / 2) in double comes out near 6e-17,
        // while the table has to end in an exact zero.
        EXPECT_EQ(table[n / 4], 0.0f);
    }
}

TEST(FftTables, BitReverseSlotsOfHalfTheSize) {
    // Size 2^m builds slots m / 2 (m > 1) and (m - 1) / 2 (m > 2).
    for (int m : {2, 3, 5, 9, 10, 11, 20}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        ASSERT_EQ(BuildFftTables(m), kFftTablesBuilt);
        std::vector<int> slots{m / 2};
        if (m > 2) slots.push_back((m - 1) / 2);
        for (int slot : slots) {
            const uint16_t* table = GetFftBitReverseTable(slot);
            ASSERT_NE(table, nullptr) << "slot " << slot;
            // Slot s holds 2^(s - 1) reversals of s - 1 bits. m = 10 checks slots 5 and 4, with 16
            // and 8 entries.
            for (uint32_t i = 0; i < (1u << (slot - 1)); ++i)
                ASSERT_EQ(table[i], Reverse(i, slot - 1)) << "slot " << slot << " entry " << i;
        }
    }
}

TEST(FftTables, BuiltOnceAndOnlyForSizesThatFit) {
    ASSERT_EQ(BuildFftTables(11), kFftTablesBuilt);
    const float* cosines = GetFftCosineTable(11);
    const uint16_t* reversal = GetFftBitReverseTable(5);
    // A second build must leave the tables where they are, or a pointer taken earlier would
    // dangle.
    EXPECT_EQ(BuildFftTables(11), kFftTablesBuilt);
    EXPECT_EQ(GetFftCosineTable(11), cosines);
    EXPECT_EQ(GetFftBitReverseTable(5), reversal);

    EXPECT_EQ(BuildFftTables(32), kFftTablesTooLarge);
    EXPECT_EQ(BuildFftTables(-1), kFftTablesTooLarge);
    EXPECT_EQ(GetFftCosineTable(32), nullptr);
    EXPECT_EQ(GetFftCosineTable(-1), nullptr);
    EXPECT_EQ(GetFftBitReverseTable(0), nullptr);
    EXPECT_EQ(GetFftBitReverseTable(16), nullptr);
}

// Steps

TEST(FftSteps, BitReverseReordersPointsAndScales) {
    for (int bits : {1, 2, 3, 4, 5, 8, 10}) {
        SCOPED_TRACE("bits = " + std::to_string(bits));
        ASSERT_EQ(BuildFftTables(bits + 1), kFftTablesBuilt);
        const uint32_t m = 1u << bits;
        std::vector<float> data(2 * m);
        // Point i carries (i, -i), so swapped parts show up as well as wrong positions. With bits
        // = 3, point 1 must become (2, -2), half of point 4. Such halves are exact in float, which
        // allows the equality test.
        for (uint32_t i = 0; i < m; ++i) {
            data[2 * i] = static_cast<float>(i);
            data[2 * i + 1] = -static_cast<float>(i);
        }
        FftBitReverse(data.data(), bits, 0.5f, GetFftBitReverseTable(bits / 2));
        for (uint32_t i = 0; i < m; ++i) {
            ASSERT_EQ(data[2 * i], 0.5f * static_cast<float>(Reverse(i, bits))) << "point " << i;
            ASSERT_EQ(data[2 * i + 1], -0.5f * static_cast<float>(Reverse(i, bits))) << "point " << i;
        }
    }
}

// The stages end the transform only if the first span times 4^stageCount equals the 256 points.
// The first four cases give 64, 128, 192 and 0, and the last has a negative count; both directions
// must return without touching the data.
TEST(FftSteps, StagesThatDoNotEndTheTransformChangeNothing) {
    ASSERT_EQ(BuildFftTables(9), kFftTablesBuilt);
    const std::vector<float> input = RandomSamples(512, 3);
    struct Case {
        int firstSpan;
        int stageCount;
    };
    for (const Case& c : {Case{4, 2}, Case{2, 3}, Case{3, 3}, Case{0, 4}, Case{4, -1}}) {
        std::vector<float> data = input;
        FftRadix4Pass(data.data(), 8, GetFftCosineTable(9), 2, c.firstSpan, c.stageCount);
        FftRadix4PassInverse(data.data(), 8, GetFftCosineTable(9), 2, c.firstSpan, c.stageCount);
        EXPECT_EQ(data, input) << "first span " << c.firstSpan << ", " << c.stageCount << " stages";
    }
}

// Forward real transform

TEST(FftForward, RandomSamplesMatchTheDirectFourierSum) {
    for (int m = 2; m <= 13; ++m) {
        SCOPED_TRACE("N = " + std::to_string(1 << m));
        ASSERT_EQ(BuildFftTables(m), kFftTablesBuilt);
        const std::vector<float> input = RandomSamples(size_t{1} << m, static_cast<unsigned>(m));
        std::vector<float> data = input;
        ForwardReal(data, m);
        ExpectSpectrum(data, input);
    }
}

TEST(FftForward, TheTempoDisplaysStepsWithoutAFirstPass) {
    ASSERT_EQ(BuildFftTables(11), kFftTablesBuilt);
    const std::vector<float> input = RandomSamples(2048, 11);
    std::vector<float> data = input;
    FftBitReverse(data.data(), 10, 0.5f, GetFftBitReverseTable(5));
    // Starting from span 1, five stages reach 4^5 = 1024 points, so the first pass can be left
    // out. This works only for an even number of bits.
    FftRadix4Pass(data.data(), 10, GetFftCosineTable(11), 2, 1, 5);
    RealFftForwardPost(data.data(), 11, GetFftCosineTable(11));
    ExpectSpectrum(data, input);
}

TEST(FftForward, TonesLandInTheirBins) {
    ASSERT_EQ(BuildFftTables(9), kFftTablesBuilt);
    constexpr int n = 512;
    struct Case {
        const char* name;
        int bin;         // the tone's bin
        bool sine;       // sine instead of cosine
        double amplitude;
        float re;        // expected at the bin (0 and N/2: the real slot)
        float im;
    };
    // A cosine of amplitude A gives A * N / 2 in the real part of its bin, a sine -A * N / 2 in
    // the imaginary part: amplitude 2 at N = 512 gives -512. Bins 0 and N/2 have no mirror bin, so
    // a tone there gives the full A * N.
    const Case cases[] = {
        {"constant", 0, false, 1.0, n, 0.0f},
        {"alternating", n / 2, false, 1.0, n, 0.0f},
        {"cosine in bin 5", 5, false, 1.0, n / 2, 0.0f},
        {"sine in bin 5", 5, true, 1.0, 0.0f, -n / 2},
        {"cosine in bin N/4", n / 4, false, 0.5, n / 4, 0.0f},
        {"sine in bin 255", 255, true, 2.0, 0.0f, -n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> data(n);
        for (int j = 0; j < n; ++j) {
            const double angle = 2.0 * std::numbers::pi * c.bin * j / n;
            data[j] = static_cast<float>(c.amplitude * (c.sine ? std::sin(angle) : std::cos(angle)));
        }
        ForwardReal(data, 9);
        for (int k = 0; k <= n / 2; ++k) {
            const float re = k == 0 ? data[0] : k == n / 2 ? data[1] : data[2 * k];
            const float im = k == 0 || k == n / 2 ? 0.0f : data[2 * k + 1];
            const bool tone = k == c.bin;
            EXPECT_NEAR(re, tone ? c.re : 0.0f, 2e-3) << "bin " << k;
            EXPECT_NEAR(im, tone ? c.im : 0.0f, 2e-3) << "bin " << k;
        }
    }
}

// Inverse real transform (2048 points)

TEST(FftInverse, ForwardThenInverseGivesTheSamplesBack) {
    ASSERT_EQ(BuildFftTables(11), kFftTablesBuilt);
    const std::vector<float> input = RandomSamples(2048, 21);
    std::vector<float> data = input;
    ForwardReal(data, 11);
    RealFftInversePre(data.data(), GetFftCosineTable(11));
    // The factor is 1 over the 2048 real samples, not the 1024 complex points; with it forward and
    // inverse cancel.
    FftBitReverse(data.data(), 10, 1.0f / 2048, GetFftBitReverseTable(5));
    FftRadix4PassInverse(data.data(), 10, GetFftCosineTable(11), 2, 1, 5);
    for (size_t j = 0; j < input.size(); ++j) ASSERT_NEAR(data[j], input[j], 1e-5) << "sample " << j;
}

TEST(FftInverse, PowerSpectrumBackIsTheCircularAutocorrelation) {
    ASSERT_EQ(BuildFftTables(11), kFftTablesBuilt);
    constexpr size_t n = 2048;
    const std::vector<float> input = RandomSamples(n, 31);
    std::vector<float> data = input;
    ForwardReal(data, 11);
    // Slots 0 and 1 are two separate real bins, so they are squared alone and not combined like
    // the pairs below.
    data[0] *= data[0];
    data[1] *= data[1];
    for (size_t k = 1; k < n / 2; ++k) {
        data[2 * k] = data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];
        data[2 * k + 1] = 0.0f;
    }
    RealFftInversePre(data.data(), GetFftCosineTable(11));
    FftBitReverse(data.data(), 10, 1.0f / n, GetFftBitReverseTable(5));
    FftRadix4PassInverse(data.data(), 10, GetFftCosineTable(11), 2, 1, 5);
    // Lag 0 is the signal's energy, about 2048 / 3 = 683 here, which puts the tolerance in
    // proportion. Lag n - 1 wraps round and equals lag 1.
    for (size_t lag : {size_t{0}, size_t{1}, size_t{7}, size_t{500}, n / 2, n - 1}) {
        double expected = 0.0;
        for (size_t j = 0; j < n; ++j) expected += static_cast<double>(input[j]) * input[(j + lag) % n];
        EXPECT_NEAR(data[lag], expected, 2e-2) << "lag " << lag;
    }
}
