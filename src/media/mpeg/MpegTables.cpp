#include "media/mpeg/MpegTables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

// Indexed by the MPEG-1 flag, then layer minus 1, then the header's 4-bit index, in bits per
// second: [1][2][9] is 128000, MPEG-1 layer III. The first and last columns are 0 because index 0
// means free format and 15 is forbidden, so a caller has to rule out 0 before it computes a frame
// length from the rate.
const int32_t kMpegBitRates[2][3][16] = {
    // MPEG-2, low sampling frequencies.
    {
        {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000, 224000,
         256000, 0},
        {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 0},
        {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 0},
    },
    // MPEG-1.
    {
        {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000, 384000, 416000,
         448000, 0},
        {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000,
         384000, 0},
        {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000,
         320000, 0},
    },
};

// Indexed by the MPEG-1 flag, then the header's 2-bit index. The reserved index 3 holds 1, not 0,
// so a division by the entry stays defined, but 1 is no real rate and the index still has to be
// rejected.
const int32_t kMpegSampleRates[2][4] = {
    {22050, 24000, 16000, 1},
    {44100, 48000, 32000, 1},
};

int32_t GetMpegSamplesPerFrame(int32_t layer, bool mpeg1) {
    switch (layer) {
        case 1: return 384;
        case 2: return 1152;
        case 3: return mpeg1 ? 1152 : 576;
        default: return 0;
    }
}

// Layers I and II

namespace {

// Steps of quantisation classes 1 to 17.
constexpr int32_t kClassSteps[kMpegQuantClassCount] = {0,    3,    5,    7,     9,     15,    31,   63,  127,
                                                       255,  511,  1023, 2047,  4095,  8191,  16383, 32767, 65535};

// The allocation rows of ISO/IEC 11172-3 Annex B (tables B.2a to B.2d) and of the low-sampling-
// frequency table of ISO/IEC 13818-3, as quantisation classes per allocation value.
// 3 7 15 31 ... 65535 (no 5 and 9): the lowest sub-bands of tables B.2a and B.2b.
constexpr uint8_t kRowLow[16] = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
// 3 5 7 9 15 ... 8191 65535.
constexpr uint8_t kRowMiddle[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17};
// 3 5 7 9 15 31 65535.
constexpr uint8_t kRowHigh[16] = {0, 1, 2, 3, 4, 5, 6, 17};
// 3 5 65535.
constexpr uint8_t kRowTop[16] = {0, 1, 2, 17};
// 3 5 9 15 ... 32767: the lowest sub-bands of tables B.2c and B.2d.
constexpr uint8_t kRowNarrowLow[16] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// 3 5 9 15 31 63 127: tables B.2c and B.2d above sub-band 1, and the low-sampling-frequency
// table's sub-bands 4-10.
constexpr uint8_t kRowNarrowHigh[16] = {0, 1, 2, 4, 5, 6, 7, 8};
// 3 5 7 9 15 ... 16383: the low-sampling-frequency table's sub-bands 0-3.
constexpr uint8_t kRowLsfLow[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// 3 5 9: the low-sampling-frequency table's sub-bands 11-29.
constexpr uint8_t kRowLsfHigh[16] = {0, 1, 2, 4};

// Builds one allocation table from the number of coded sub-bands and the low-sampling-frequency
// flag. The width of a sub-band's allocation field and the row that translates its value are
// chosen together: a 4-bit field can reach all 16 entries of a row, a 3-bit field the first 8 and
// a 2-bit field the first 4, so changing one without the other would leave classes unreachable or
// read the zero filling.
Layer2AllocationTable MakeAllocationTable(int32_t subbands, bool lsf) {
    Layer2AllocationTable t{};
    t.subbands = subbands;
    for (int32_t sb = 0; sb < 32; ++sb) {
        uint8_t bits = 0;
        const uint8_t* row = kRowTop;
        // Tested before the sub-band count, since this table has its own split: 4 sub-bands of 4
        // bits, 7 of 3 and 19 of 2, which makes 75 allocation bits per channel.
        if (lsf) {
            if (sb < 4) {
                bits = 4;
                row = kRowLsfLow;
            } else if (sb < 11) {
                bits = 3;
                row = kRowNarrowHigh;
            } else {
                bits = 2;
                row = kRowLsfHigh;
            }
        } else if (subbands <= 12) {
            // The two narrow tables differ only in where they end: 8 sub-bands take 2 x 4 + 6 x 3
            // = 26 allocation bits per channel, 12 take 38.
            if (sb < 2) {
                bits = 4;
                row = kRowNarrowLow;
            } else {
                bits = 3;
                row = kRowNarrowHigh;
            }
        } else {
            // The two wide tables likewise share their rows: 27 sub-bands take 3 x 4 + 8 x 4 + 12
            // x 3 + 4 x 2 = 88 allocation bits per channel, 30 take 94. The first two ranges have
            // the same width but different rows, as the lowest three sub-bands give up 5 and 9
            // steps for 16383 and 32767.
            if (sb < 3) {
                bits = 4;
                row = kRowLow;
            } else if (sb < 11) {
                bits = 4;
                row = kRowMiddle;
            } else if (sb < 23) {
                bits = 3;
                row = kRowHigh;
            } else {
                bits = 2;
                row = kRowTop;
            }
        }
        // A sub-band past the coded range gets a field of no bits, so nothing may be read for it
        // from the stream. Its row pointer is set all the same, so no entry of classes is null,
        // and allocation value 0 there gives class 0.
        t.allocationBits[sb] = sb < subbands ? bits : 0;
        t.classes[sb] = row;
    }
    return t;
}

// The five distinct tables, each made by its member initialiser. They hold pointers to the
// constant rows above, which live as long as the program, so a table may be copied freely.
struct AllocationTables {
    Layer2AllocationTable table8 = MakeAllocationTable(8, false);
    Layer2AllocationTable table12 = MakeAllocationTable(12, false);
    Layer2AllocationTable table27 = MakeAllocationTable(27, false);
    Layer2AllocationTable table30 = MakeAllocationTable(30, false);
    Layer2AllocationTable tableLsf = MakeAllocationTable(30, true);
};

const AllocationTables& GetAllocationTables() {
    static const AllocationTables tables;
    return tables;
}

// The standard's dequantisation: C x (c / 2^(n-1) - 1 + D) with C = 2^n / steps and
// D = 1 - (steps - 1) / 2^n, n the bits of an ungrouped sample.
void DequantConstants(int32_t steps, double& factor, double& offset) {
    // Finds the smallest n with 2^n >= steps, the width of one ungrouped sample: 3 steps need 2
    // bits, 7 need 3 and 65535 need 16. The comparison is with steps - 1 because that is the
    // highest code.
    int32_t n = 0;
    while ((1 << n) <= steps - 1) ++n;
    const double scale = std::ldexp(1.0, n);
    const double c = scale / steps;
    const double d = 1.0 - (steps - 1) / scale;
    // The constants reduce to factor = 2 / steps and offset = -(steps - 1) / steps, so the levels
    // lie evenly around 0 and stay inside +-1. With 3 steps, n is 2, C is 4/3 and D is 0.5, which
    // gives factor 2/3 and offset -2/3: codes 0, 1 and 2 become -2/3, 0 and 2/3.
    factor = c / std::ldexp(1.0, n - 1);
    offset = c * (d - 1.0);
}

// Expands each grouped code into its three dequantised samples ahead of time, which saves the
// divisions while decoding. The number of codes is deduced from the array, so the table's declared
// size decides how far the loop runs.
template <size_t Codes>
void FillUngroup(float (&table)[Codes][3], int32_t steps) {
    double factor = 0.0;
    double offset = 0.0;
    DequantConstants(steps, factor, offset);
    for (size_t code = 0; code < Codes; ++code) {
        int32_t c = static_cast<int32_t>(code);
        // The code is a number in base `steps` with the first sample as its lowest digit. With 3
        // steps, code 5 splits into 2, 1 and 0, that is 2/3, 0 and -2/3. The last digit is taken
        // without a modulo: code 27 gives 0, 0 and 3, and its third value is 4/3, outside the
        // normal range.
        for (int32_t i = 0; i < 3; ++i) {
            // A code beyond steps^3 - 1 is invalid; its last digit runs past the levels but stays finite.
            const int32_t digit = i < 2 ? c % steps : c;
            c /= steps;
            table[code][i] = static_cast<float>(factor * digit + offset);
        }
    }
}

MpegLayer12Tables* MakeLayer12Tables() {
    auto* t = new MpegLayer12Tables{};
    // Each step of the index lowers the scale factor by a third of a power of two, so three steps
    // halve it: index 0 is 2.0, 3 is 1.0 and 63 is 2^-20. All 64 values of a 6-bit index are
    // filled, so no index of that width needs a range check.
    for (int32_t i = 0; i < 64; ++i) t->scaleFactors[i] = static_cast<float>(2.0 * std::pow(2.0, -i / 3.0));
    // Starts at 1 because class 0 stands for a sub-band without samples and has no steps;
    // DequantConstants would divide by zero for it.
    for (int32_t k = 1; k < kMpegQuantClassCount; ++k) {
        MpegQuantClass& q = t->classes[k];
        q.steps = kClassSteps[k];
        // Only these three step counts are packed three samples to a code, because a power-of-two
        // field per sample would waste the most bits on them.
        q.grouped = q.steps == 3 || q.steps == 5 || q.steps == 9;
        double factor = 0.0;
        double offset = 0.0;
        DequantConstants(q.steps, factor, offset);
        q.factor = static_cast<float>(factor);
        q.offset = static_cast<float>(offset);
        int32_t n = 0;
        while ((1 << n) <= q.steps - 1) ++n;
        // For a grouped class this is the width of the whole triple, not of one sample: 27, 125
        // and 729 combinations fit in 5, 7 and 10 bits, where separate samples would take 6, 9 and
        // 12. For the other classes it is the width of one sample, so a reader must look at
        // `grouped` before it uses the number.
        q.bits = q.steps == 3 ? 5 : q.steps == 5 ? 7 : q.steps == 9 ? 10 : n;
    }
    // Layer I allocation a (1-14) codes a + 1 bits, 2^(a+1) - 1 steps: classes 1 (3), 3 (7), 5 (15)...
    for (int32_t a = 0; a < 16; ++a) {
        uint8_t cls = 0;
        if (a >= 1 && a <= 14) {
            const int32_t steps = (1 << (a + 1)) - 1;
            for (int32_t k = 1; k < kMpegQuantClassCount; ++k)
                if (kClassSteps[k] == steps) cls = static_cast<uint8_t>(k);
        }
        t->layer1Classes[a] = cls;
    }
    // The argument must match the table's name, since the step count fixes both the base of the
    // digits and the levels. FillUngroup derives its own constants, so these calls don't depend on
    // the class loop above.
    FillUngroup(t->ungroup3, 3);
    FillUngroup(t->ungroup5, 5);
    FillUngroup(t->ungroup9, 9);
    return t;
}

}  // namespace

// Picks the table by the number of coded sub-bands, which the caller has to work out from bit rate
// and sampling rate. For MPEG-2 the number is ignored, as there is a single table. In MPEG-1, a
// number other than 8, 12 or 27 gets the 30 sub-band table and raises no error.
const Layer2AllocationTable& GetLayer2AllocationTable(bool mpeg1, int32_t subbands) {
    const AllocationTables& t = GetAllocationTables();
    if (!mpeg1) return t.tableLsf;
    if (subbands == 8) return t.table8;
    if (subbands == 12) return t.table12;
    if (subbands == 27) return t.table27;
    return t.table30;
}

const MpegLayer12Tables& GetMpegLayer12Tables() {
    // Made once and kept for the life of the program, like the other shared tables.
    static const MpegLayer12Tables* tables = MakeLayer12Tables();
    return *tables;
}

// Layer III

const MpegScaleFactorBands kMpegScaleFactorBands[6] = {
    // 22.05 kHz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    // 24 kHz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    // 16 kHz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    // 44.1 kHz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    // 48 kHz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    // 32 kHz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
};

// Fixed amounts added to the scale factors of the upper long-block bands when a granule's
// pre-emphasis flag is set. They are multiplied into longGain below, so a caller that uses that
// table must not add them again. The last entry belongs to band 21, which has no scale factor of
// its own.
const uint8_t kMpegPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

namespace {

// The Huffman code tables of ISO/IEC 11172-3 (Annex B, table B.7): code word and length of every
// value pair, x-major.
// table 1: 2x2 values
const uint16_t kCodes1[] = {
    1, 1,
    1, 0,
};
// Code and length belong together, because the code word is stored right-aligned and its leading
// zeros are only known from the length. Here (0,0) is 1, (0,1) is 001, (1,0) is 01 and (1,1) is
// 000. The lengths also show that the code is complete: 1/2 + 1/8 + 1/4 + 1/8 = 1.
const uint8_t kLengths1[] = {
    1, 3,
    2, 3,
};
// table 2: 3x3 values
const uint16_t kCodes2[] = {
    1, 2, 1,
    3, 1, 1,
    3, 2, 0,
};
const uint8_t kLengths2[] = {
    1, 3, 6,
    3, 3, 5,
    5, 5, 6,
};
// table 3: 3x3 values
const uint16_t kCodes3[] = {
    3, 2, 1,
    1, 1, 1,
    3, 2, 0,
};
// Covers the same values as table 2 with other lengths: (0,0) costs 2 bits instead of 1 and (1,1)
// 2 instead of 3. The value range alone therefore doesn't identify a table.
const uint8_t kLengths3[] = {
    2, 2, 6,
    3, 2, 5,
    5, 5, 6,
};
// table 5: 4x4 values
const uint16_t kCodes5[] = {
    1, 2, 6, 5,
    3, 1, 4, 4,
    7, 5, 7, 1,
    6, 1, 1, 0,
};
// The tables are not symmetric, so the x-major order matters: (1,3) is a 7-bit code and (3,1) a
// 6-bit one. Swapping x and y would assign wrong code words, not merely exchange the two values.
const uint8_t kLengths5[] = {
    1, 3, 6, 7,
    3, 3, 6, 7,
    6, 6, 7, 8,
    7, 6, 7, 8,
};
// table 6: 4x4 values
const uint16_t kCodes6[] = {
    7, 3, 5, 1,
    6, 2, 3, 2,
    5, 4, 4, 1,
    3, 3, 2, 0,
};
const uint8_t kLengths6[] = {
    3, 3, 5, 7,
    3, 2, 4, 5,
    4, 4, 5, 6,
    6, 5, 6, 7,
};
// table 7: 6x6 values
const uint16_t kCodes7[] = {
    1, 2, 10, 19, 16, 10,
    3, 3, 7, 10, 5, 3,
    11, 4, 13, 17, 8, 4,
    12, 11, 18, 15, 11, 2,
    7, 6, 9, 14, 3, 1,
    6, 4, 5, 3, 2, 0,
};
// With codes of up to 10 bits, this is the first table that doesn't fit in a single node of 8
// bits; its 9- and 10-bit codes end in child nodes one or two bits wide.
const uint8_t kLengths7[] = {
    1, 3, 6, 8, 8, 9,
    3, 4, 6, 7, 7, 8,
    6, 5, 7, 8, 8, 9,
    7, 7, 8, 9, 9, 9,
    7, 7, 8, 9, 9, 10,
    8, 8, 9, 10, 10, 10,
};
// table 8: 6x6 values
const uint16_t kCodes8[] = {
    3, 4, 6, 18, 12, 5,
    5, 1, 2, 16, 9, 3,
    7, 3, 5, 14, 7, 3,
    19, 17, 15, 13, 10, 4,
    13, 5, 8, 11, 5, 1,
    12, 4, 4, 1, 1, 0,
};
const uint8_t kLengths8[] = {
    2, 3, 6, 8, 8, 9,
    3, 2, 4, 8, 8, 8,
    6, 4, 6, 8, 8, 9,
    8, 8, 8, 9, 9, 10,
    8, 7, 8, 9, 10, 10,
    9, 8, 9, 9, 11, 11,
};
// table 9: 6x6 values
const uint16_t kCodes9[] = {
    7, 5, 9, 14, 15, 7,
    6, 4, 5, 5, 6, 7,
    7, 6, 8, 8, 8, 5,
    15, 6, 9, 10, 5, 1,
    11, 7, 9, 6, 4, 1,
    14, 4, 6, 2, 6, 0,
};
const uint8_t kLengths9[] = {
    3, 3, 5, 6, 8, 9,
    3, 3, 4, 5, 6, 8,
    4, 4, 5, 6, 7, 8,
    6, 5, 6, 7, 7, 8,
    7, 6, 7, 7, 8, 9,
    8, 7, 8, 8, 9, 9,
};
// table 10: 8x8 values
const uint16_t kCodes10[] = {
    1, 2, 10, 23, 35, 30, 12, 17,
    3, 3, 8, 12, 18, 21, 12, 7,
    11, 9, 15, 21, 32, 40, 19, 6,
    14, 13, 22, 34, 46, 23, 18, 7,
    20, 19, 33, 47, 27, 22, 9, 3,
    31, 22, 41, 26, 21, 20, 5, 3,
    14, 13, 10, 11, 16, 6, 5, 1,
    9, 8, 7, 8, 4, 4, 2, 0,
};
const uint8_t kLengths10[] = {
    1, 3, 6, 8, 9, 9, 9, 10,
    3, 4, 6, 7, 8, 9, 8, 8,
    6, 6, 7, 8, 9, 10, 9, 9,
    7, 7, 8, 9, 10, 10, 9, 10,
    8, 8, 9, 10, 10, 10, 10, 10,
    9, 9, 10, 10, 11, 11, 10, 11,
    8, 8, 9, 10, 10, 10, 11, 11,
    9, 8, 9, 10, 10, 11, 11, 11,
};
// table 11: 8x8 values
const uint16_t kCodes11[] = {
    3, 4, 10, 24, 34, 33, 21, 15,
    5, 3, 4, 10, 32, 17, 11, 10,
    11, 7, 13, 18, 30, 31, 20, 5,
    25, 11, 19, 59, 27, 18, 12, 5,
    35, 33, 31, 58, 30, 16, 7, 5,
    28, 26, 32, 19, 17, 15, 8, 14,
    14, 12, 9, 13, 14, 9, 4, 1,
    11, 4, 6, 6, 6, 3, 2, 0,
};
const uint8_t kLengths11[] = {
    2, 3, 5, 7, 8, 9, 8, 9,
    3, 3, 4, 6, 8, 8, 7, 8,
    5, 5, 6, 7, 8, 9, 8, 8,
    7, 6, 7, 9, 8, 10, 8, 9,
    8, 8, 8, 9, 9, 10, 9, 10,
    8, 8, 9, 10, 10, 11, 10, 11,
    8, 7, 7, 8, 9, 10, 10, 10,
    8, 7, 8, 9, 10, 10, 10, 10,
};
// table 12: 8x8 values
const uint16_t kCodes12[] = {
    9, 6, 16, 33, 41, 39, 38, 26,
    7, 5, 6, 9, 23, 16, 26, 11,
    17, 7, 11, 14, 21, 30, 10, 7,
    17, 10, 15, 12, 18, 28, 14, 5,
    32, 13, 22, 19, 18, 16, 9, 5,
    40, 17, 31, 29, 17, 13, 4, 2,
    27, 12, 11, 15, 10, 7, 4, 1,
    27, 12, 8, 12, 6, 3, 1, 0,
};
const uint8_t kLengths12[] = {
    4, 3, 5, 7, 8, 9, 9, 9,
    3, 3, 4, 5, 7, 7, 8, 8,
    5, 4, 5, 6, 7, 8, 7, 8,
    6, 5, 6, 6, 7, 8, 8, 8,
    7, 6, 7, 7, 8, 8, 8, 9,
    8, 7, 8, 8, 8, 9, 8, 9,
    8, 7, 7, 8, 8, 9, 9, 10,
    9, 8, 8, 9, 9, 9, 9, 10,
};
// table 13: 16x16 values
const uint16_t kCodes13[] = {
    1, 5, 14, 21, 34, 51, 46, 71, 42, 52, 68, 52, 67, 44, 43, 19,
    3, 4, 12, 19, 31, 26, 44, 33, 31, 24, 32, 24, 31, 35, 22, 14,
    15, 13, 23, 36, 59, 49, 77, 65, 29, 40, 30, 40, 27, 33, 42, 16,
    22, 20, 37, 61, 56, 79, 73, 64, 43, 76, 56, 37, 26, 31, 25, 14,
    35, 16, 60, 57, 97, 75, 114, 91, 54, 73, 55, 41, 48, 53, 23, 24,
    58, 27, 50, 96, 76, 70, 93, 84, 77, 58, 79, 29, 74, 49, 41, 17,
    47, 45, 78, 74, 115, 94, 90, 79, 69, 83, 71, 50, 59, 38, 36, 15,
    72, 34, 56, 95, 92, 85, 91, 90, 86, 73, 77, 65, 51, 44, 43, 42,
    43, 20, 30, 44, 55, 78, 72, 87, 78, 61, 46, 54, 37, 30, 20, 16,
    53, 25, 41, 37, 44, 59, 54, 81, 66, 76, 57, 54, 37, 18, 39, 11,
    35, 33, 31, 57, 42, 82, 72, 80, 47, 58, 55, 21, 22, 26, 38, 22,
    53, 25, 23, 38, 70, 60, 51, 36, 55, 26, 34, 23, 27, 14, 9, 7,
    34, 32, 28, 39, 49, 75, 30, 52, 48, 40, 52, 28, 18, 17, 9, 5,
    45, 21, 34, 64, 56, 50, 49, 45, 31, 19, 12, 15, 10, 7, 6, 3,
    48, 23, 20, 39, 36, 35, 53, 21, 16, 23, 13, 10, 6, 1, 4, 2,
    16, 15, 17, 27, 25, 20, 29, 11, 17, 12, 16, 8, 1, 1, 0, 1,
};
// Holds the longest code words of all, 19 bits for (15,12) and (15,14). Their trees are three
// nodes deep (8 + 8 + 3 bits), and with two sign bits they take 21 bits, which still fits the
// 5-bit length fields of a leaf.
const uint8_t kLengths13[] = {
    1, 4, 6, 7, 8, 9, 9, 10, 9, 10, 11, 11, 12, 12, 13, 13,
    3, 4, 6, 7, 8, 8, 9, 9, 9, 9, 10, 10, 11, 12, 12, 12,
    6, 6, 7, 8, 9, 9, 10, 10, 9, 10, 10, 11, 11, 12, 13, 13,
    7, 7, 8, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 13, 13,
    8, 7, 9, 9, 10, 10, 11, 11, 10, 11, 11, 12, 12, 13, 13, 14,
    9, 8, 9, 10, 10, 10, 11, 11, 11, 11, 12, 11, 13, 13, 14, 14,
    9, 9, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 13, 13, 14, 14,
    10, 9, 10, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 14, 16, 16,
    9, 8, 9, 10, 10, 11, 11, 12, 12, 12, 12, 13, 13, 14, 15, 15,
    10, 9, 10, 10, 11, 11, 11, 13, 12, 13, 13, 14, 14, 14, 16, 15,
    10, 10, 10, 11, 11, 12, 12, 13, 12, 13, 14, 13, 14, 15, 16, 17,
    11, 10, 10, 11, 12, 12, 12, 12, 13, 13, 13, 14, 15, 15, 15, 16,
    11, 11, 11, 12, 12, 13, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16,
    12, 11, 12, 13, 13, 13, 14, 14, 14, 14, 14, 15, 16, 15, 16, 16,
    13, 12, 12, 13, 13, 13, 15, 14, 14, 17, 15, 15, 15, 17, 16, 16,
    12, 12, 13, 14, 14, 14, 15, 14, 15, 15, 16, 16, 19, 18, 19, 16,
};
// table 15: 16x16 values
const uint16_t kCodes15[] = {
    7, 12, 18, 53, 47, 76, 124, 108, 89, 123, 108, 119, 107, 81, 122, 63,
    13, 5, 16, 27, 46, 36, 61, 51, 42, 70, 52, 83, 65, 41, 59, 36,
    19, 17, 15, 24, 41, 34, 59, 48, 40, 64, 50, 78, 62, 80, 56, 33,
    29, 28, 25, 43, 39, 63, 55, 93, 76, 59, 93, 72, 54, 75, 50, 29,
    52, 22, 42, 40, 67, 57, 95, 79, 72, 57, 89, 69, 49, 66, 46, 27,
    77, 37, 35, 66, 58, 52, 91, 74, 62, 48, 79, 63, 90, 62, 40, 38,
    125, 32, 60, 56, 50, 92, 78, 65, 55, 87, 71, 51, 73, 51, 70, 30,
    109, 53, 49, 94, 88, 75, 66, 122, 91, 73, 56, 42, 64, 44, 21, 25,
    90, 43, 41, 77, 73, 63, 56, 92, 77, 66, 47, 67, 48, 53, 36, 20,
    71, 34, 67, 60, 58, 49, 88, 76, 67, 106, 71, 54, 38, 39, 23, 15,
    109, 53, 51, 47, 90, 82, 58, 57, 48, 72, 57, 41, 23, 27, 62, 9,
    86, 42, 40, 37, 70, 64, 52, 43, 70, 55, 42, 25, 29, 18, 11, 11,
    118, 68, 30, 55, 50, 46, 74, 65, 49, 39, 24, 16, 22, 13, 14, 7,
    91, 44, 39, 38, 34, 63, 52, 45, 31, 52, 28, 19, 14, 8, 9, 3,
    123, 60, 58, 53, 47, 43, 32, 22, 37, 24, 17, 12, 15, 10, 2, 1,
    71, 37, 34, 30, 28, 20, 17, 26, 21, 16, 10, 6, 8, 6, 2, 0,
};
const uint8_t kLengths15[] = {
    3, 4, 5, 7, 7, 8, 9, 9, 9, 10, 10, 11, 11, 11, 12, 13,
    4, 3, 5, 6, 7, 7, 8, 8, 8, 9, 9, 10, 10, 10, 11, 11,
    5, 5, 5, 6, 7, 7, 8, 8, 8, 9, 9, 10, 10, 11, 11, 11,
    6, 6, 6, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11,
    7, 6, 7, 7, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 11,
    8, 7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 11, 11, 11, 12,
    9, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 12, 12,
    9, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 11, 12,
    9, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 12, 12, 12,
    9, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12,
    10, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 11, 11, 12, 13, 12,
    10, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13,
    11, 10, 9, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 13, 13,
    11, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 12, 13, 13,
    12, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 12, 13,
    12, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 13, 13, 13, 13,
};
// table 16: 16x16 values
const uint16_t kCodes16[] = {
    1, 5, 14, 44, 74, 63, 110, 93, 172, 149, 138, 242, 225, 195, 376, 17,
    3, 4, 12, 20, 35, 62, 53, 47, 83, 75, 68, 119, 201, 107, 207, 9,
    15, 13, 23, 38, 67, 58, 103, 90, 161, 72, 127, 117, 110, 209, 206, 16,
    45, 21, 39, 69, 64, 114, 99, 87, 158, 140, 252, 212, 199, 387, 365, 26,
    75, 36, 68, 65, 115, 101, 179, 164, 155, 264, 246, 226, 395, 382, 362, 9,
    66, 30, 59, 56, 102, 185, 173, 265, 142, 253, 232, 400, 388, 378, 445, 16,
    111, 54, 52, 100, 184, 178, 160, 133, 257, 244, 228, 217, 385, 366, 715, 10,
    98, 48, 91, 88, 165, 157, 148, 261, 248, 407, 397, 372, 380, 889, 884, 8,
    85, 84, 81, 159, 156, 143, 260, 249, 427, 401, 392, 383, 727, 713, 708, 7,
    154, 76, 73, 141, 131, 256, 245, 426, 406, 394, 384, 735, 359, 710, 352, 11,
    139, 129, 67, 125, 247, 233, 229, 219, 393, 743, 737, 720, 885, 882, 439, 4,
    243, 120, 118, 115, 227, 223, 396, 746, 742, 736, 721, 712, 706, 223, 436, 6,
    202, 224, 222, 218, 216, 389, 386, 381, 364, 888, 443, 707, 440, 437, 1728, 4,
    747, 211, 210, 208, 370, 379, 734, 723, 714, 1735, 883, 877, 876, 3459, 865, 2,
    377, 369, 102, 187, 726, 722, 358, 711, 709, 866, 1734, 871, 3458, 870, 434, 0,
    12, 10, 7, 11, 10, 17, 11, 9, 13, 12, 10, 7, 5, 3, 1, 3,
};
// Row and column 15 are the escape values, to which linbits are added, and have comparatively
// short codes: (15,15) takes 8 bits, while (14,12) takes 17.
const uint8_t kLengths16[] = {
    1, 4, 6, 8, 9, 9, 10, 10, 11, 11, 11, 12, 12, 12, 13, 9,
    3, 4, 6, 7, 8, 9, 9, 9, 10, 10, 10, 11, 12, 11, 12, 8,
    6, 6, 7, 8, 9, 9, 10, 10, 11, 10, 11, 11, 11, 12, 12, 9,
    8, 7, 8, 9, 9, 10, 10, 10, 11, 11, 12, 12, 12, 13, 13, 10,
    9, 8, 9, 9, 10, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 9,
    9, 8, 9, 9, 10, 11, 11, 12, 11, 12, 12, 13, 13, 13, 14, 10,
    10, 9, 9, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 14, 10,
    10, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 13, 15, 15, 10,
    10, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 13, 14, 14, 14, 10,
    11, 10, 10, 11, 11, 12, 12, 13, 13, 13, 13, 14, 13, 14, 13, 11,
    11, 11, 10, 11, 12, 12, 12, 12, 13, 14, 14, 14, 15, 15, 14, 10,
    12, 11, 11, 11, 12, 12, 13, 14, 14, 14, 14, 14, 14, 13, 14, 11,
    12, 12, 12, 12, 12, 13, 13, 13, 13, 15, 14, 14, 14, 14, 16, 11,
    14, 12, 12, 12, 13, 13, 14, 14, 14, 16, 15, 15, 15, 17, 15, 11,
    13, 13, 11, 12, 14, 14, 13, 14, 14, 15, 16, 15, 17, 15, 14, 11,
    9, 8, 8, 9, 9, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 8,
};
// table 24: 16x16 values
const uint16_t kCodes24[] = {
    15, 13, 46, 80, 146, 262, 248, 434, 426, 669, 653, 649, 621, 517, 1032, 88,
    14, 12, 21, 38, 71, 130, 122, 216, 209, 198, 327, 345, 319, 297, 279, 42,
    47, 22, 41, 74, 68, 128, 120, 221, 207, 194, 182, 340, 315, 295, 541, 18,
    81, 39, 75, 70, 134, 125, 116, 220, 204, 190, 178, 325, 311, 293, 271, 16,
    147, 72, 69, 135, 127, 118, 112, 210, 200, 188, 352, 323, 306, 285, 540, 14,
    263, 66, 129, 126, 119, 114, 214, 202, 192, 180, 341, 317, 301, 281, 262, 12,
    249, 123, 121, 117, 113, 215, 206, 195, 185, 347, 330, 308, 291, 272, 520, 10,
    435, 115, 111, 109, 211, 203, 196, 187, 353, 332, 313, 298, 283, 531, 381, 17,
    427, 212, 208, 205, 201, 193, 186, 177, 169, 320, 303, 286, 268, 514, 377, 16,
    335, 199, 197, 191, 189, 181, 174, 333, 321, 305, 289, 275, 521, 379, 371, 11,
    668, 184, 183, 179, 175, 344, 331, 314, 304, 290, 277, 530, 383, 373, 366, 10,
    652, 346, 171, 168, 164, 318, 309, 299, 287, 276, 263, 513, 375, 368, 362, 6,
    648, 322, 316, 312, 307, 302, 292, 284, 269, 261, 512, 376, 370, 364, 359, 4,
    620, 300, 296, 294, 288, 282, 273, 266, 515, 380, 374, 369, 365, 361, 357, 2,
    1033, 280, 278, 274, 267, 264, 259, 382, 378, 372, 367, 363, 360, 358, 356, 0,
    43, 20, 19, 17, 15, 13, 11, 9, 7, 6, 4, 7, 5, 3, 1, 3,
};
// Favours large values even more than table 16: (15,15) costs only 4 bits, as much as (0,0), and
// no code is longer than 12 bits, so two nodes are enough.
const uint8_t kLengths24[] = {
    4, 4, 6, 7, 8, 9, 9, 10, 10, 11, 11, 11, 11, 11, 12, 9,
    4, 4, 5, 6, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10, 10, 8,
    6, 5, 6, 7, 7, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 7,
    7, 6, 7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 7,
    8, 7, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 11, 7,
    9, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 7,
    9, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 7,
    10, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 8,
    10, 9, 9, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 8,
    10, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 11, 8,
    11, 9, 9, 9, 9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 8,
    11, 10, 9, 9, 9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 8,
    11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 8,
    11, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 8,
    12, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 8,
    8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 4,
};
// table Quad: quadruples
const uint16_t kCodesQuadA[] = {
    1, 5, 4, 5, 6, 5, 4, 4, 7, 3, 6, 0, 7, 2, 3, 1,
};
// Indexed by the quadruple as a 4-bit mask. The lengths form a complete code: one of 1 bit, four
// of 4, five of 5 and six of 6 give 1/2 + 4/16 + 5/32 + 6/64 = 1.
const uint8_t kLengthsQuadA[] = {
    1, 4, 4, 5, 4, 6, 5, 6, 4, 5, 5, 6, 5, 6, 6, 6,
};

// Count-1 table B: four bits, the complement of the quadruple's index.
const uint16_t kCodesQuadB[] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
// All code words have the same length, so the tree is one node of 16 entries without repeated
// fills. Reading 1010 (10) gives mask 5.
const uint8_t kLengthsQuadB[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Points to a pair of parallel arrays and doesn't own them. The address of the code array also
// serves as the identity of a code when trees are shared, so tables with the same code words must
// name the same array.
struct CodeSource {
    int32_t size;  // values per dimension; 0 for a quadruple table, -1 for none
    const uint16_t* codes;
    const uint8_t* lengths;
};

// Which code words each of the 32 big-values tables uses, and its linbits.
struct TableSpec {
    const char* name;
    CodeSource source;
    int32_t linbits;
};

// For tables 0, 4 and 14: table 0 codes nothing but zeros, and the standard leaves 4 and 14
// undefined. The negative size keeps them apart from the quadruple tables, whose size is 0.
constexpr CodeSource kNone{-1, nullptr, nullptr};
constexpr CodeSource kSource1{2, kCodes1, kLengths1};
constexpr CodeSource kSource2{3, kCodes2, kLengths2};
constexpr CodeSource kSource3{3, kCodes3, kLengths3};
constexpr CodeSource kSource5{4, kCodes5, kLengths5};
constexpr CodeSource kSource6{4, kCodes6, kLengths6};
constexpr CodeSource kSource7{6, kCodes7, kLengths7};
constexpr CodeSource kSource8{6, kCodes8, kLengths8};
constexpr CodeSource kSource9{6, kCodes9, kLengths9};
constexpr CodeSource kSource10{8, kCodes10, kLengths10};
constexpr CodeSource kSource11{8, kCodes11, kLengths11};
constexpr CodeSource kSource12{8, kCodes12, kLengths12};
constexpr CodeSource kSource13{16, kCodes13, kLengths13};
constexpr CodeSource kSource15{16, kCodes15, kLengths15};
constexpr CodeSource kSource16{16, kCodes16, kLengths16};
constexpr CodeSource kSource24{16, kCodes24, kLengths24};
constexpr CodeSource kSourceQuadA{0, kCodesQuadA, kLengthsQuadA};
constexpr CodeSource kSourceQuadB{0, kCodesQuadB, kLengthsQuadB};

// The position is the table number of the stream's table selection, so the order must not change;
// the two quadruple tables follow at 32 and 33. Tables 16 to 23 and 24 to 31 differ only in
// linbits, the extra bits that follow an escape value of 15: with 13 of them a value can reach 15
// + 8191 = 8206.
constexpr TableSpec kTableSpecs[34] = {
    {"table 0", kNone, 0},        {"table 1", kSource1, 0},     {"table 2", kSource2, 0},
    {"table 3", kSource3, 0},     {"table 4", kNone, 0},        {"table 5", kSource5, 0},
    {"table 6", kSource6, 0},     {"table 7", kSource7, 0},     {"table 8", kSource8, 0},
    {"table 9", kSource9, 0},     {"table 10", kSource10, 0},   {"table 11", kSource11, 0},
    {"table 12", kSource12, 0},   {"table 13", kSource13, 0},   {"table 14", kNone, 0},
    {"table 15", kSource15, 0},   {"table 16", kSource16, 1},   {"table 17", kSource16, 2},
    {"table 18", kSource16, 3},   {"table 19", kSource16, 4},   {"table 20", kSource16, 6},
    {"table 21", kSource16, 8},   {"table 22", kSource16, 10},  {"table 23", kSource16, 13},
    {"table 24", kSource24, 4},   {"table 25", kSource24, 5},   {"table 26", kSource24, 6},
    {"table 27", kSource24, 7},   {"table 28", kSource24, 8},   {"table 29", kSource24, 9},
    {"table 30", kSource24, 11},  {"table 31", kSource24, 13},  {"table A", kSourceQuadA, 0},
    {"table B", kSourceQuadB, 0},
};

// Widest node of the decoding trees: most codes are resolved by the first node.
constexpr int32_t kNodeBits = 8;

// Used only while the trees are built; afterwards its fields survive in packed form in the leaves.
struct CodeWord {
    uint32_t code;
    int32_t length;
    uint32_t x;  // the values; a quadruple's four as a mask in x
    uint32_t y;
    int32_t signs;  // the sign bits that follow the code word (one per value that is not 0)
};

// Packs a decoded code word into 32 bits: code length in bits 0-4, length with signs in 5-9, flags
// for x and y not 0 in 10 and 11, x in 12-15 and y in 16-19. For table 1's (0,1) this is 3 | 4 <<
// 5 | 1 << 11 | 1 << 16. The second length leaves out linbits, so it isn't the full size of a pair
// with an escape value. For a quadruple, the mask takes the place of x and y stays 0.
uint32_t LeafEntry(const CodeWord& w) {
    return static_cast<uint32_t>(w.length) | static_cast<uint32_t>(w.length + w.signs) << 5 |
           static_cast<uint32_t>(w.x != 0) << 10 | static_cast<uint32_t>(w.y != 0) << 11 | w.x << 12 | w.y << 16;
}

// Builds the node for the code words that share `prefixLength` leading bits and returns the index of
// its first entry. A code word that ends inside the node fills every entry it prefixes; longer ones
// are grouped by their next bits into child nodes.
int32_t BuildNode(std::vector<uint32_t>& tree, const std::vector<CodeWord>& words, int32_t prefixLength) {
    // Lengths count from the start of the code word, so the leading bits already used are
    // subtracted. A node is as wide as its longest remainder, capped at kNodeBits and at least one
    // bit.
    int32_t longest = 0;
    for (const CodeWord& w : words) longest = std::max(longest, w.length - prefixLength);
    const int32_t bits = std::min(std::max(longest, 1), kNodeBits);
    // Nodes are appended to one vector and named by index, not address, because the recursive
    // calls resize the vector and may move it. The root comes first, at index 0.
    const int32_t first = static_cast<int32_t>(tree.size());
    // Entries no code word reaches (none in a complete table) use up the node's bits and give 0.
    tree.resize(tree.size() + (size_t{1} << bits), LeafEntry({0, prefixLength + bits, 0, 0, 0}));
    std::vector<std::vector<CodeWord>> children(size_t{1} << bits);
    for (const CodeWord& w : words) {
        const int32_t rest = w.length - prefixLength;
        if (rest <= bits) {
            // The remaining bits are moved to the top of the node's index and every setting of the
            // bits below gets the same leaf. In table 1 the node has 3 bits: code 1 fills entries
            // 4 to 7, 01 fills 2 and 3, 001 takes entry 1 and 000 entry 0. Since no code word is
            // the prefix of another, no entry is written twice.
            const uint32_t head = (w.code & ((1u << rest) - 1)) << (bits - rest);
            for (uint32_t fill = 0; fill < (1u << (bits - rest)); ++fill)
                tree[static_cast<size_t>(first) + head + fill] = LeafEntry(w);
        } else {
            // Selects the child by the next `bits` bits of the code word. As the remainder is
            // longer than the node, at least one bit is left for the child, so each level shortens
            // the words and the recursion ends.
            const uint32_t head = (w.code >> (rest - bits)) & ((1u << bits) - 1);
            children[head].push_back(w);
        }
    }
    for (size_t head = 0; head < children.size(); ++head) {
        if (children[head].empty()) continue;
        // The result goes into a local first; the parent's entry is looked up only after the child
        // has grown the vector.
        const int32_t child = BuildNode(tree, children[head], prefixLength + bits);
        int32_t childLongest = 0;
        // Repeats the child's own width calculation and must agree with it, or a lookup would
        // index the child with the wrong number of bits.
        for (const CodeWord& w : children[head]) childLongest = std::max(childLongest, w.length - prefixLength - bits);
        const int32_t childBits = std::min(childLongest, kNodeBits);
        // A branch has another layout than a leaf, so kHuffmanBranch has to be tested before any
        // field is read: the width of the child in bits 0-4, the bits consumed before it in 5-9
        // and the index of its first entry from bit 10 up. For a child of the root the consumed
        // count is 8, one level further down 16.
        tree[static_cast<size_t>(first) + head] = kHuffmanBranch | static_cast<uint32_t>(child) << 10 |
                                                  static_cast<uint32_t>(prefixLength + bits) << 5 |
                                                  static_cast<uint32_t>(childBits);
    }
    return first;
}

// The finished tables point into this object's own vectors and to its zeroTree, so it must not be
// copied or moved after construction, and the vectors must not grow again.
struct HuffmanTables {
    // One tree per code source: the tables that differ only in their linbits share it.
    std::vector<uint32_t> trees[34];
    MpegHuffmanTable tables[34];
    // Table 0: no bits, the pair (0, 0).
    uint32_t zeroTree[2] = {0, 0};

    // Goes through the tables in ascending order, which the sharing of trees relies on: every
    // earlier table already has its tree pointer when a later one looks for it.
    HuffmanTables() {
        for (int32_t t = 0; t < 34; ++t) {
            const TableSpec& spec = kTableSpecs[t];
            MpegHuffmanTable& table = tables[t];
            table.name = spec.name;
            table.linbits = spec.linbits;
            table.tree = nullptr;
            // With no root bits, a lookup always lands on entry 0, which has no length, no signs
            // and two zero values. Tables 4 and 14 get this too, so choosing them consumes no bits
            // and yields zeros.
            if (spec.source.size < 0) {
                table.size = 1;
                table.tree = zeroTree;
                table.rootBits = 0;
                continue;
            }
            table.size = spec.source.size;
            // A quadruple table has 16 masks; a pair table has size squared entries.
            const int32_t count = spec.source.size == 0 ? 16 : spec.source.size * spec.source.size;
            std::vector<CodeWord> words;
            int32_t longest = 0;
            for (int32_t i = 0; i < count; ++i) {
                CodeWord w{spec.source.codes[i], spec.source.lengths[i], 0, 0, 0};
                if (spec.source.size == 0) {
                    // Each set bit of the mask is a value of 1 and brings one sign bit. Mask 5 in
                    // table A has a 6-bit code and two signs, 8 bits together.
                    w.x = static_cast<uint32_t>(i);
                    w.signs = std::popcount(w.x);
                } else {
                    // Undoes the x-major order of the arrays: in a 16-value table, entry 35 is x =
                    // 2, y = 3.
                    w.x = static_cast<uint32_t>(i / spec.source.size);
                    w.y = static_cast<uint32_t>(i % spec.source.size);
                    w.signs = (w.x != 0) + (w.y != 0);
                }
                words.push_back(w);
                longest = std::max(longest, w.length);
            }
            // Must equal the width BuildNode gives the root, since it tells a lookup how many bits
            // to index with. It is computed for tables that share a tree as well, which is why
            // their words are collected even though no tree is built from them.
            table.rootBits = std::min(longest, kNodeBits);
            // Finds an earlier table with the same code array, so 17 to 23 use the tree of 16 and
            // 25 to 31 that of 24. The linbits are kept in the table, not in the tree, which makes
            // the sharing possible.
            for (int32_t earlier = 0; earlier < t && !table.tree; ++earlier)
                if (kTableSpecs[earlier].source.codes == spec.source.codes) table.tree = tables[earlier].tree;
            if (!table.tree) {
                BuildNode(trees[t], words, 0);
                // Taken only after the whole tree is built; an address from before the last resize
                // could be dangling.
                table.tree = trees[t].data();
            }
        }
    }
};

// Computes the layer III factors that would otherwise need powers, roots or sines while decoding.
MpegLayer3Tables* MakeLayer3Tables() {
    auto* t = new MpegLayer3Tables{};
    for (int32_t i = 0; i < MpegLayer3Tables::kPowerCount; ++i)
        t->power43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    // Index (i * 2 + s) * 16 + k combines sub-block gain i, scale flag s and scale factor k. One
    // step of i divides by 4; one of k divides by the square root of 2, or by 2 when s is set. For
    // i = 1, s = 1 and k = 3, entry 51 is 2^-5.
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t k = 0; k < 16; ++k)
                t->shortGain[(i * 2 + s) * 16 + k] = static_cast<float>(std::pow(2.0, -2.0 * i - (s + 1) / 2.0 * k));
    // Index ((s * 16 + k) * 2 + p) * 22 + b, with p as the pre-emphasis flag and b as the band.
    // For s = 0, k = 1, p = 1 and b = 11, the table above adds 1 to k, so entry 77 is 2^-1. Code
    // that reads the table must build the index in exactly this order.
    for (int32_t s = 0; s < 2; ++s)
        for (int32_t k = 0; k < 16; ++k)
            for (int32_t p = 0; p < 2; ++p)
                for (int32_t b = 0; b < 22; ++b)
                    t->longGain[((s * 16 + k) * 2 + p) * 22 + b] =
                        static_cast<float>(std::pow(2.0, -(s + 1) / 2.0 * (k + p * kMpegPretab[b])));
    // Covers all values of an 8-bit gain: 210 gives 1.0, and each 4 steps more double it.
    for (int32_t g = 0; g < 256; ++g) t->globalGain[g] = static_cast<float>(std::pow(2.0, (g - 210) / 4.0));
    static constexpr double kAntialias[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int32_t i = 0; i < 8; ++i) {
        // Turns each coefficient into the cosine and sine of a rotation. Their squares add up to
        // 1, so a butterfly keeps the energy of its two lines: -0.6 gives about 0.857 and -0.514.
        const double root = std::sqrt(1.0 + kAntialias[i] * kAntialias[i]);
        t->antialiasCs[i] = static_cast<float>(1.0 / root);
        t->antialiasCa[i] = static_cast<float>(kAntialias[i] / root);
    }
    const double pi = std::acos(-1.0);
    // The first index of windows is the block type: 0 normal, 1 start, 2 short, 3 stop. The
    // half-sample offset makes the normal window symmetric, and the stop window is the start
    // window reversed in time, so that overlapping halves of neighbouring blocks fit together.
    for (int32_t i = 0; i < 36; ++i) {
        const double normal = std::sin(pi / 36 * (i + 0.5));
        t->windows[0][i] = static_cast<float>(normal);
        // Start block: long rise, flat, short fall, zeros.
        double start = 0.0;
        if (i < 18)
            start = normal;
        else if (i < 24)
            start = 1.0;
        else if (i < 30)
            start = std::sin(pi / 12 * (i - 18 + 0.5));
        t->windows[1][i] = static_cast<float>(start);
        // Stop block: zeros, short rise, flat, long fall.
        double stop = 0.0;
        if (i >= 6 && i < 12)
            stop = std::sin(pi / 12 * (i - 6 + 0.5));
        else if (i >= 12 && i < 18)
            stop = 1.0;
        else if (i >= 18)
            stop = normal;
        t->windows[3][i] = static_cast<float>(stop);
        // A short window has 12 values; the other 24 are zero because the array is shared with the
        // long windows.
        t->windows[2][i] = i < 12 ? static_cast<float>(std::sin(pi / 12 * (i + 0.5))) : 0.0f;
    }
    for (int32_t p = 0; p < 7; ++p) {
        // tan(p pi / 12) as a ratio of sine and cosine, so that position 6 gives 1 and 0.
        const double s = std::sin(p * pi / 12);
        const double c = std::cos(p * pi / 12);
        // The two factors share the signal out and add up to 1: position 0 gives everything to the
        // right, 3 gives half to each and 6 everything to the left. The sum s + c is at least 1
        // over this range, so the division is always defined.
        t->intensityLeft[p] = static_cast<float>(s / (s + c));
        t->intensityRight[p] = static_cast<float>(c / (s + c));
    }
    // The MPEG-2 form of intensity stereo: k counts steps of 2^-1/4, or of 2^-1/2 when scale is 1.
    // Thus k = 4 with scale 0 and k = 2 with scale 1 both give 0.5.
    for (int32_t scale = 0; scale < 2; ++scale)
        for (int32_t k = 0; k < 32; ++k)
            t->intensityLsf[scale][k] = static_cast<float>(std::pow(2.0, -k * (scale + 1) / 4.0));
    return t;
}

}  // namespace

// Returns the first of 34 tables, to be indexed by table number. The object is never deleted, so
// the pointers inside it stay valid even while other statics are destroyed at exit.
const MpegHuffmanTable* GetMpegHuffmanTables() {
    static const HuffmanTables* tables = new HuffmanTables();
    return tables->tables;
}

// Gives the raw code words and lengths instead of the tree, as pointers to constant arrays that
// the caller must not free. A number out of range and tables 0, 4 and 14 all return a count of 0
// with null pointers, so the count has to be checked first. Tables that differ only in linbits
// return the same arrays.
MpegHuffmanCodes GetMpegHuffmanCodes(int32_t table) {
    if (table < 0 || table >= 34) return {0, nullptr, nullptr};
    const CodeSource& s = kTableSpecs[table].source;
    if (s.size < 0) return {0, nullptr, nullptr};
    return {s.size == 0 ? 16 : s.size * s.size, s.codes, s.lengths};
}

// Built on the first call, which therefore costs far more than later ones; calling it once before
// time-critical decoding avoids that delay.
const MpegLayer3Tables& GetMpegLayer3Tables() {
    static const MpegLayer3Tables* tables = MakeLayer3Tables();
    return *tables;
}
