// The constant tables of MPEG audio decoding (ISO/IEC 11172-3 and 13818-3): frame header values,
// the layer I and II allocation, quantisation and scale-factor tables, and the layer III scale-factor
// bands, pre-emphasis, Huffman codes, transform windows and the 4/3 power. Derived tables are built
// once, on first use, through thread-safe static initialisation; afterwards they are read-only and
// shared by every decoder on every thread.
#pragma once

#include <cstdint>

// Bit rates in bits per second by [MPEG-1 flag][layer - 1][bit-rate index]; entries 0 and 15 are 0.
extern const int32_t kMpegBitRates[2][3][16];
// Sampling rates in Hz by [MPEG-1 flag][sampling-frequency index]; the reserved index 3 holds 1.
extern const int32_t kMpegSampleRates[2][4];

// 384 for layer I, 1152 for layer II, 1152 (MPEG-1) or 576 for layer III; 0 for another layer.
int32_t GetMpegSamplesPerFrame(int32_t layer, bool mpeg1);

// Layers I and II.

// One quantisation class: `steps` levels coded in `bits` bits per sample, or, when grouped, three
// samples in one code of `bits` bits. A sample code c dequantises to factor x c + offset (before the
// scale factor), which is the standard's C x (c / 2^(n-1) - 1 + D) with its constants C and D.
struct MpegQuantClass {
    int32_t steps;
    int32_t bits;
    bool grouped;
    float factor;
    float offset;
};

// Quantisation class 0 means "no samples"; classes 1 to 17 hold 3, 5, 7, 9, 15, 31, ... 65535 steps.
inline constexpr int32_t kMpegQuantClassCount = 18;

// A layer II allocation table: the number of sub-bands, the allocation bits per sub-band and, per
// sub-band, the quantisation class of each allocation value.
struct Layer2AllocationTable {
    int32_t subbands;
    uint8_t allocationBits[32];
    const uint8_t* classes[32];
};

// The table of a frame: the low-sampling-frequency table when not MPEG-1, else the MPEG-1 table
// with that number of sub-bands (8, 12, 27 or 30).
const Layer2AllocationTable& GetLayer2AllocationTable(bool mpeg1, int32_t subbands);

struct MpegLayer12Tables {
    // 2 x 2^(-i/3); the unused code 63 continues the series.
    float scaleFactors[64];
    MpegQuantClass classes[kMpegQuantClassCount];
    // Layer I: the quantisation class of each 4-bit allocation (0 and the forbidden 15 have none).
    uint8_t layer1Classes[16];
    // Grouped codes split into three dequantised samples, for 3, 5 and 9 steps.
    float ungroup3[32][3];
    float ungroup5[128][3];
    float ungroup9[1024][3];
};

const MpegLayer12Tables& GetMpegLayer12Tables();

// Layer III.

// Scale-factor band boundaries in spectral lines: 22 long bands and 13 short bands (per window).
struct MpegScaleFactorBands {
    int16_t longBounds[23];
    int16_t shortBounds[14];
};

// Rows 0-2: 22.05, 24 and 16 kHz; rows 3-5: 44.1, 48 and 32 kHz (sampling-frequency index + 3).
extern const MpegScaleFactorBands kMpegScaleFactorBands[6];
// Pre-emphasis added to the long-block scale factors when the pre-flag is set.
extern const uint8_t kMpegPretab[22];

// A Huffman table: a decoding tree read several bits per step. Each node is a block of 2^bits
// entries indexed by the next bits of the stream. An entry is either a leaf (bit 31 clear: bits 0-4
// the length of the code word, 5-9 that length with the sign bits that follow it, bit 10 set when
// the first value is not 0, bit 11 when the second is not, 12-15 the first value, 16-19 the second;
// a quadruple table's four values as a mask in bits 12-15, the first in bit 15) or a branch (bit 31
// set: bits 0-4 the next node's width, 5-9 the code bits read before it, 10-30 its first entry).
// The tables that share their code words share their tree.
struct MpegHuffmanTable {
    const char* name;
    // Values run 0 to size - 1 in each dimension (1 for table 0, 0 for the quadruple tables).
    int32_t size;
    int32_t linbits;
    const uint32_t* tree;
    int32_t rootBits;
};

inline constexpr uint32_t kHuffmanBranch = 0x80000000u;

// Tables 0 to 31 of the big-values region (4 and 14 do not exist and decode like table 0), then
// the count-1 tables A (index 32) and B (index 33).
const MpegHuffmanTable* GetMpegHuffmanTables();

// The code words of one table as the standard lists them (x-major, then y); for the quadruple
// tables, index 8v + 4w + 2x + y. Null for the tables without codes.
struct MpegHuffmanCodes {
    int32_t count;
    const uint16_t* codes;
    const uint8_t* lengths;
};
MpegHuffmanCodes GetMpegHuffmanCodes(int32_t table);

struct MpegLayer3Tables {
    // |x|^(4/3) for every magnitude a stream can carry (15 + 2^13 - 1 with the widest linbits).
    static constexpr int32_t kPowerCount = 8207;
    float power43[kPowerCount];
    // Anti-alias butterflies: cs = 1/sqrt(1 + c^2), ca = c/sqrt(1 + c^2).
    float antialiasCs[8];
    float antialiasCa[8];
    // Windows of the long transform by block type (0 normal, 1 start, 3 stop); [2] holds the
    // 12-point short window in its first 12 values.
    float windows[4][36];
    // Intensity stereo, MPEG-1: left and right factors for positions 0-6.
    float intensityLeft[7];
    float intensityRight[7];
    // Intensity stereo, MPEG-2: io^k for io = 2^-1/4 (scale 0) and 2^-1/2 (scale 1), k = 0..31.
    float intensityLsf[2][32];
    // Gains: short blocks 2^(-2i) x 2^(-(s+1)/2 x k) by subblock gain i, scale-factor scale s and
    // scale factor k; long blocks 2^(-(s+1)/2 x (k + p x pretab[b])) by s, k, pre-flag p and band b;
    // global gains 2^((g - 210)/4).
    float shortGain[256];
    float longGain[1408];
    float globalGain[256];
};

const MpegLayer3Tables& GetMpegLayer3Tables();
