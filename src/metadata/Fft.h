// The real forward FFT of the analysis. A real block of 2^(m+1) samples is transformed as 2^m
// complex values (even samples as real parts, odd samples as imaginary parts), then separated into
// the spectrum of the real block by a post-processing pass. One transform is these four calls:
//
//   FftBitReverse(buffer, m, 0.5f, table);      // reorder, and scale the input
//   FftRadix2Pass(buffer, m);                   // the first butterfly stage
//   FftRadix4Pass(buffer, m, table, 2);         // the remaining stages
//   RealFftForwardPost(buffer, m + 1, table);   // the real spectrum
//
// With an input factor of 0.5 the buffer then holds bins 0 to 2^m - 1 of the discrete Fourier
// transform of the block as (re, im) pairs, bin 0 first; bin 0 is real, and its imaginary slot
// carries the real bin 2^m (the Nyquist bin). Other factors scale every bin by twice the factor.
//
// The butterflies are plain radix-2 stages; the stage function keeps the name of the radix-4 pass
// that the call sequence names.
#pragma once

#include <cstdint>
#include <vector>

// The tables of one transform size, built once and shared by every caller (read-only).
struct FftTable {
    // For real blocks of 2^log2RealSize samples (2 to 16).
    explicit FftTable(int log2RealSize);

    int log2Complex = 0;
    // Bit-reversed index of each complex position.
    std::vector<uint32_t> bitReverse;
    // e^(-2 pi i k / N) for k < N / 2, N the complex size, as (cos, -sin) pairs.
    std::vector<float> twiddles;
    // e^(-pi i k / N) for k <= N / 2, as (cos, -sin) pairs: the post-processing rotation.
    std::vector<float> realTwiddles;
};

// The table for real blocks of 512 samples, the size of the band levels.
const FftTable& GetFftTable512();

// Puts the 2^log2n complex values in bit-reversed order and multiplies each by the factor.
void FftBitReverse(float* buffer, int log2n, float factor, const FftTable& table);
// The butterflies of span 1 (no twiddles).
void FftRadix2Pass(float* buffer, int log2n);
// The butterflies of every span from firstSpan up to 2^(log2n - 1).
void FftRadix4Pass(float* buffer, int log2n, const FftTable& table, int firstSpan);
// Turns the transform of the packed real block (2^(log2RealSize - 1) complex values) into its
// real spectrum, in place.
void RealFftForwardPost(float* buffer, int log2RealSize, const FftTable& table);
