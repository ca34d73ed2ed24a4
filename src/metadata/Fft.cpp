#include "metadata/Fft.h"

#include <cmath>
#include <numbers>
#include <utility>

FftTable::FftTable(int log2RealSize) {
    if (log2RealSize < 2) log2RealSize = 2;
    if (log2RealSize > 16) log2RealSize = 16;
    log2Complex = log2RealSize - 1;
    const uint32_t n = 1u << log2Complex;

    bitReverse.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t reversed = 0;
        for (int bit = 0; bit < log2Complex; ++bit)
            if (i & (1u << bit)) reversed |= 1u << (log2Complex - 1 - bit);
        bitReverse[i] = reversed;
    }

    twiddles.resize(n);  // n / 2 pairs
    for (uint32_t k = 0; k < n / 2; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / n;
        twiddles[2 * k] = static_cast<float>(std::cos(angle));
        twiddles[2 * k + 1] = static_cast<float>(-std::sin(angle));
    }

    realTwiddles.resize(n + 2);  // n / 2 + 1 pairs
    for (uint32_t k = 0; k <= n / 2; ++k) {
        const double angle = std::numbers::pi * k / n;
        realTwiddles[2 * k] = static_cast<float>(std::cos(angle));
        realTwiddles[2 * k + 1] = static_cast<float>(-std::sin(angle));
    }
}

const FftTable& GetFftTable512() {
    static const FftTable table(9);
    return table;
}

void FftBitReverse(float* buffer, int log2n, float factor, const FftTable& table) {
    if (log2n != table.log2Complex) return;
    const uint32_t n = 1u << log2n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = table.bitReverse[i];
        if (i < j) {
            std::swap(buffer[2 * i], buffer[2 * j]);
            std::swap(buffer[2 * i + 1], buffer[2 * j + 1]);
        }
    }
    for (uint32_t i = 0; i < 2 * n; ++i) buffer[i] *= factor;
}

void FftRadix2Pass(float* buffer, int log2n) {
    const uint32_t n = 1u << log2n;
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        const float ar = buffer[2 * i], ai = buffer[2 * i + 1];
        const float br = buffer[2 * i + 2], bi = buffer[2 * i + 3];
        buffer[2 * i] = ar + br;
        buffer[2 * i + 1] = ai + bi;
        buffer[2 * i + 2] = ar - br;
        buffer[2 * i + 3] = ai - bi;
    }
}

void FftRadix4Pass(float* buffer, int log2n, const FftTable& table, int firstSpan) {
    if (log2n != table.log2Complex || firstSpan < 1) return;
    const uint32_t n = 1u << log2n;
    for (uint32_t span = static_cast<uint32_t>(firstSpan); span < n; span *= 2) {
        const uint32_t step = n / (2 * span);  // twiddle index stride for this stage
        for (uint32_t start = 0; start < n; start += 2 * span) {
            for (uint32_t k = 0; k < span; ++k) {
                const float wr = table.twiddles[2 * k * step];
                const float wi = table.twiddles[2 * k * step + 1];
                float* a = buffer + 2 * (start + k);
                float* b = buffer + 2 * (start + k + span);
                const float tr = wr * b[0] - wi * b[1];
                const float ti = wr * b[1] + wi * b[0];
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

void RealFftForwardPost(float* buffer, int log2RealSize, const FftTable& table) {
    if (log2RealSize - 1 != table.log2Complex) return;
    const uint32_t n = 1u << table.log2Complex;

    // Bin 0 and the Nyquist bin are both real.
    const float r0 = buffer[0], i0 = buffer[1];
    buffer[0] = 2.0f * (r0 + i0);
    buffer[1] = 2.0f * (r0 - i0);

    // Bins k and n - k come from the same pair Z[k], Z[n - k]:
    //   E = Z[k] + conj(Z[n - k]), O = (Z[k] - conj(Z[n - k])) / i,
    //   X[k] = E + W^k O, X[n - k] = conj(E - W^k O), W = e^(-pi i / n).
    for (uint32_t k = 1; k < n / 2; ++k) {
        const float zr = buffer[2 * k], zi = buffer[2 * k + 1];
        const float yr = buffer[2 * (n - k)], yi = -buffer[2 * (n - k) + 1];  // conj(Z[n - k])
        const float er = zr + yr, ei = zi + yi;
        const float dr = zr - yr, di = zi - yi;
        const float orr = di, oi = -dr;  // (d) / i
        const float wr = table.realTwiddles[2 * k], wi = table.realTwiddles[2 * k + 1];
        const float tr = wr * orr - wi * oi;
        const float ti = wr * oi + wi * orr;
        buffer[2 * k] = er + tr;
        buffer[2 * k + 1] = ei + ti;
        buffer[2 * (n - k)] = er - tr;
        buffer[2 * (n - k) + 1] = -(ei - ti);
    }

    // The middle bin pairs with itself: X = 2 conj(Z).
    if (n >= 2) {
        const uint32_t k = n / 2;
        buffer[2 * k] = 2.0f * buffer[2 * k];
        buffer[2 * k + 1] = -2.0f * buffer[2 * k + 1];
    }
}
