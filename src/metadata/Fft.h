// A small FFT for float data whose length is a power of two, built from steps that the callers
// string together themselves. Two callers: the buffer readers' band levels (512 real samples per
// channel) and the tempo display's autocorrelation (2048 values forward, squared, and back).
//
// Data layout. A complex array of M points is 2M floats, (re, im) pairs. A real array of N samples
// is transformed as N / 2 complex points (even samples as real parts, odd samples as imaginary
// parts). Its spectrum takes the same N floats: float 0 = X[0], float 1 = X[N/2] (both real), then
// X[k] for k = 1 .. N/2 - 1 as (re, im) in floats 2k and 2k + 1. The forward transform is not
// normalised: X[k] = sum over n of x[n] e^(-2 pi i k n / N).
//
// The steps of each use (the cosine table of N samples, the bit-reversal table of slot bits / 2):
//
//   512-point forward:   FftBitReverse(d, 8, 0.5f, GetFftBitReverseTable(4));
//                        FftFirstPass(d, 8);
//                        FftRadix4Pass(d, 8, GetFftCosineTable(9), 2, 4, 3);
//                        RealFftForwardPost(d, 9, GetFftCosineTable(9));
//   2048-point forward:  FftBitReverse(d, 10, 0.5f, GetFftBitReverseTable(5));
//                        FftRadix4Pass(d, 10, GetFftCosineTable(11), 2, 1, 5);
//                        RealFftForwardPost(d, 11, GetFftCosineTable(11));
//   2048-point inverse:  RealFftInversePre(d, GetFftCosineTable(11));
//                        FftBitReverse(d, 10, 1.0f / 2048, GetFftBitReverseTable(5));
//                        FftRadix4PassInverse(d, 10, GetFftCosineTable(11), 2, 1, 5);
//
// The 0.5 of the forward bit reversal and the 1/N of the inverse one are what make the real
// post- and pre-processing give the unnormalised spectrum and the samples back.
//
// Speed: the tables of a real transform of 2^m samples also hold the whole bit-reversed order of its
// 2^(m-1) points (each value moved and scaled once) and its stages' twiddles, laid out for two
// complex values per register; the steps take them when the caller's table is that transform's,
// and compute the same values from the cosine table otherwise.
//
// Threads: the tables are built once (BuildFftTables) and only read afterwards; the steps keep no
// state and work in place on the caller's buffer, so any thread may run them on its own data.
#pragma once

#include <cstdint>

// Results of BuildFftTables.
inline constexpr int kFftTablesBuilt = 0;
inline constexpr int kFftTablesTooLarge = 1;
inline constexpr int kFftTablesNoMemory = 2;

// Builds, unless present, the cosine table of size 2^m, the bit-reversal tables of slots m / 2
// (for m > 1) and (m - 1) / 2 (for m > 2), and for m up to 16 the reversed order and the twiddles of
// the real transform of 2^m samples. Tables are never freed. kFftTablesTooLarge for m > 31 (and
// for m < 0). Safe to call from any thread.
int BuildFftTables(int m);

// The quarter-wave cosine table of size N = 2^m: N / 4 + 1 floats, entry i = cos(2 pi i / N) for
// i < N / 4 and entry N / 4 = 0. Null while not built or for m outside 0 to 31.
const float* GetFftCosineTable(int m);
// Bit-reversal table slot k: 2^(k-1) entries, entry i = i with its k - 1 low bits reversed. Null
// while not built or for k outside 1 to 15.
const uint16_t* GetFftBitReverseTable(int slot);

// Puts the 2^bits complex points in bit-reversed order and multiplies every value by the scale.
// The table is the bit-reversal table of slot bits / 2 (ignored for bits < 4, whose reversal is
// computed directly).
void FftBitReverse(float* data, int bits, float scale, const uint16_t* bitReverseTable);

// The first butterfly stage, which needs no twiddle factors: radix 4 over groups of four points
// (spans 1 and 2) when bits is even, radix 2 over pairs (span 1) when it is odd. FftRadix4Pass then
// continues with a first span of 4 or 2.
void FftFirstPass(float* data, int bits);

// Forward radix-4 stages over the 2^bits points, in place: stageCount stages, the first combining
// blocks of firstSpan points, each next one blocks four times as long. The stages must end the
// transform (firstSpan x 4^stageCount = 2^bits), else nothing is done. The cosine table is that of
// stride x 2^bits points (2 for the real transforms, whose table is that of N = 2M).
void FftRadix4Pass(float* data, int bits, const float* cosTable, int stride, int firstSpan, int stageCount);
// The same stages of the inverse transform (conjugate twiddles, not scaled).
void FftRadix4PassInverse(float* data, int bits, const float* cosTable, int stride, int firstSpan,
                          int stageCount);

// Turns the complex transform of the N / 2 packed points (N = 2^log2N, input scaled by 0.5) into the
// real spectrum layout above. The cosine table is that of N.
void RealFftForwardPost(float* data, int log2N, const float* cosTable);
// The mirror of RealFftForwardPost for N = 2048: turns a real spectrum back into 1024 complex points
// ready for the bit reversal (scale 1/2048) and the inverse stages.
void RealFftInversePre(float* data, const float* cosTable);
