#include "metadata/Fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int kCosineSlots = 32;
constexpr int kBitReverseSlots = 16;

// The most points whose whole bit-reversed order is kept as a list (2^15).
constexpr int kPermutationSlots = 16;

// The bit-reversed order of 2^bits points as two lists: the pairs (i, reversed i) with i below its
// reversal, and the points that are their own reversal. One pass over them both moves and scales
// every value exactly once.
struct PermutationTable {
    std::vector<uint16_t> pairs;  // i, r, i, r, ...
    std::vector<uint16_t> fixed;
};

// The twiddles of the radix-4 stages of the real transform of 2^m samples (2^(m-1) points, stride
// 2), made from that transform's cosine table: for every stage span (1, 4, 16, ... or 2, 8, 32, ...
// as the point count is an even or odd power of two) and every k below it, cos and the forward sin
// of the turns k, 2k and 3k. `values` holds six floats per k, a span's entries from
// (span - first span) / 3 on. `pairs` holds, for the spans of two or more, the same twiddles of two
// neighbouring k at a time ready for a register of two complex values: per pair and turn, the cos
// of each k twice, then minus and plus the sin of each k (24 floats per pair), a span's pairs from
// (span - first even span) / 6 on.
struct TwiddleTable {
    uint32_t firstSpan = 1;
    uint32_t firstPairSpan = 2;
    std::vector<float> values;
    std::vector<float> pairs;
};

// Written once under the lock, read without it: a table is complete before its pointer is published.
std::atomic<float*> gCosineTables[kCosineSlots];
std::atomic<TwiddleTable*> gTwiddleTables[kPermutationSlots + 1];
std::atomic<uint16_t*> gBitReverseTables[kBitReverseSlots];
std::atomic<PermutationTable*> gPermutationTables[kPermutationSlots];
std::mutex gBuildLock;

uint32_t ReverseBits(uint32_t value, int bits) {
    uint32_t reversed = 0;
    for (int bit = 0; bit < bits; ++bit)
        if (value & (1u << bit)) reversed |= 1u << (bits - 1 - bit);
    return reversed;
}

bool BuildPermutationTable(int bits) {
    if (bits < 0 || bits >= kPermutationSlots || gPermutationTables[bits].load(std::memory_order_acquire)) return true;
    auto* table = new (std::nothrow) PermutationTable;
    if (!table) return false;
    const uint32_t m = 1u << bits;
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t r = ReverseBits(i, bits);
        if (i == r) {
            table->fixed.push_back(static_cast<uint16_t>(i));
        } else if (i < r) {
            table->pairs.push_back(static_cast<uint16_t>(i));
            table->pairs.push_back(static_cast<uint16_t>(r));
        }
    }
    gPermutationTables[bits].store(table, std::memory_order_release);
    return true;
}

// Bit-reversal slot k: 2^(k-1) entries reversing k - 1 bits.
bool BuildBitReverseTable(int slot) {
    if (gBitReverseTables[slot].load(std::memory_order_acquire)) return true;
    const uint32_t bits = static_cast<uint32_t>(slot - 1);
    const uint32_t count = 1u << bits;
    uint16_t* table = new (std::nothrow) uint16_t[count];
    if (!table) return false;
    for (uint32_t i = 0; i < count; ++i) table[i] = static_cast<uint16_t>(ReverseBits(i, static_cast<int>(bits)));
    gBitReverseTables[slot].store(table, std::memory_order_release);
    return true;
}

// After CosSin (below): the forward twiddles of the real transform of 2^m samples.
bool BuildTwiddleTable(int m);

bool BuildCosineTable(int m) {
    if (gCosineTables[m].load(std::memory_order_acquire)) return true;
    const uint64_t n = uint64_t{1} << m;
    const uint64_t quarter = n / 4;
    float* table = new (std::nothrow) float[quarter + 1];
    if (!table) return false;
    for (uint64_t i = 0; i < quarter; ++i)
        table[i] = static_cast<float>(std::cos(static_cast<double>(i) * 6.283185307179586 / static_cast<double>(n)));
    table[quarter] = 0.0f;
    gCosineTables[m].store(table, std::memory_order_release);
    return true;
}

// cos and sin of 2 pi j / (4 quarter), for any j, from the quarter wave (whose last entry is 0). A
// quarter that is a power of two (every table's) is divided by shifting.
inline void CosSin(const float* cosTable, uint32_t quarter, uint32_t j, float& c, float& s) {
    uint32_t r, turn;
    if ((quarter & (quarter - 1)) == 0) {
        r = j & (quarter - 1);
        turn = j >> __builtin_ctz(quarter);
    } else {
        r = j % quarter;
        turn = j / quarter;
    }
    switch (turn & 3u) {
        case 0: c = cosTable[r]; s = cosTable[quarter - r]; break;
        case 1: c = -cosTable[quarter - r]; s = cosTable[r]; break;
        case 2: c = -cosTable[r]; s = -cosTable[quarter - r]; break;
        default: c = cosTable[quarter - r]; s = -cosTable[r]; break;
    }
}

bool BuildTwiddleTable(int m) {
    if (m < 2 || m > kPermutationSlots || gTwiddleTables[m].load(std::memory_order_acquire)) return true;
    const float* cosTable = gCosineTables[m].load(std::memory_order_acquire);
    if (!cosTable) return false;
    auto* table = new (std::nothrow) TwiddleTable;
    if (!table) return false;
    const uint32_t points = 1u << (m - 1);
    const uint32_t quarter = 2 * points / 4;
    table->firstSpan = (m - 1) % 2 ? 2 : 1;
    table->firstPairSpan = table->firstSpan == 1 ? 4 : 2;
    for (uint32_t span = table->firstSpan; span < points; span *= 4) {
        const uint32_t step = 2 * points / (4 * span);
        for (uint32_t k = 0; k < span; ++k) {
            float c[3], sn[3];
            for (uint32_t turn = 0; turn < 3; ++turn) CosSin(cosTable, quarter, (turn + 1) * k * step, c[turn], sn[turn]);
            table->values.insert(table->values.end(), {c[0], -sn[0], c[1], -sn[1], c[2], -sn[2]});
        }
        if (span < 2) continue;
        const float* first = table->values.data() + 6 * ((span - table->firstSpan) / 3);
        for (uint32_t k = 0; k < span; k += 2) {
            const float* a = first + 6 * k;
            const float* b = a + 6;
            for (int turn = 0; turn < 3; ++turn) {
                const float ca = a[2 * turn], sa = a[2 * turn + 1], cb = b[2 * turn], sb = b[2 * turn + 1];
                table->pairs.insert(table->pairs.end(), {ca, ca, cb, cb, -sa, sa, -sb, sb});
            }
        }
    }
    gTwiddleTables[m].store(table, std::memory_order_release);
    return true;
}

inline void Rotate(float& re, float& im, float c, float s) {
    const float r = re * c - im * s;
    im = re * s + im * c;
    re = r;
}

// One radix-4 butterfly: a, b, c, d (b, c, d already turned by their twiddles) become the four
// outputs at p0..p3 (p1 and p2 hold the residues 2 and 1, as the bit-reversed order has them).
template <bool inverse>
inline void Butterfly4(float* p0, float* p1, float* p2, float* p3, float ar, float ai, float br, float bi, float cr,
                       float ci, float dr, float di) {
    const float t0r = ar + cr, t0i = ai + ci;
    const float t1r = ar - cr, t1i = ai - ci;
    const float t2r = br + dr, t2i = bi + di;
    // (b - d) turned by -i (forward) or +i (inverse).
    const float t3r = inverse ? -(bi - di) : (bi - di);
    const float t3i = inverse ? (br - dr) : -(br - dr);
    p0[0] = t0r + t2r;
    p0[1] = t0i + t2i;
    p1[0] = t1r + t3r;
    p1[1] = t1i + t3i;
    p2[0] = t0r - t2r;
    p2[1] = t0i - t2i;
    p3[0] = t1r - t3r;
    p3[1] = t1i - t3i;
}

// Two complex values side by side, (re, im, re, im), at any float's alignment.
typedef float ComplexPair __attribute__((vector_size(16), aligned(4), may_alias));
inline ComplexPair SwapParts(ComplexPair v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }

// (re, im) turned by the twiddle whose cos is in `cos` and whose sin, negated for the real part, is
// in `sin`: re c - im s, re s + im c in every lane, as Rotate computes them one by one.
inline ComplexPair RotatePair(ComplexPair v, ComplexPair cos, ComplexPair sin) { return v * cos + SwapParts(v) * sin; }

// One radix-4 stage of span two or more, two neighbouring k at a time, with the twiddle pairs of the
// stage: the same operations in the same order as the butterflies one k at a time.
template <bool inverse>
void PairStage(float* data, uint64_t m, uint32_t span, const float* pairs) {
    const ComplexPair turnSign = inverse ? ComplexPair{-1.0f, 1.0f, -1.0f, 1.0f} : ComplexPair{1.0f, -1.0f, 1.0f, -1.0f};
    for (uint32_t k = 0; k < span; k += 2, pairs += 24) {
        const auto* t = reinterpret_cast<const ComplexPair*>(pairs);
        // The forward sin with its signs; the inverse turns the other way.
        const ComplexPair s1 = inverse ? -t[1] : t[1], s2 = inverse ? -t[3] : t[3], s3 = inverse ? -t[5] : t[5];
        for (uint64_t g = 0; g < m; g += 4 * span) {
            auto* p0 = reinterpret_cast<ComplexPair*>(data + 2 * (g + k));
            auto* p1 = reinterpret_cast<ComplexPair*>(data + 2 * (g + k + span));
            auto* p2 = reinterpret_cast<ComplexPair*>(data + 2 * (g + k + 2 * span));
            auto* p3 = reinterpret_cast<ComplexPair*>(data + 2 * (g + k + 3 * span));
            const ComplexPair a = *p0;
            const ComplexPair c = RotatePair(*p1, t[2], s2);
            const ComplexPair b = RotatePair(*p2, t[0], s1);
            const ComplexPair d = RotatePair(*p3, t[4], s3);
            const ComplexPair t0 = a + c, t1 = a - c, t2 = b + d;
            // (b - d) turned by -i (forward) or +i (inverse).
            const ComplexPair t3 = SwapParts(b - d) * turnSign;
            *p0 = t0 + t2;
            *p1 = t1 + t3;
            *p2 = t0 - t2;
            *p3 = t1 - t3;
        }
    }
}

// The radix-4 stages shared by both directions; `inverse` conjugates the twiddles and the ±i.
template <bool inverse>
void Radix4Stages(float* data, int bits, const float* cosTable, int stride, int firstSpan, int stageCount) {
    if (!data || !cosTable || bits < 0 || bits > 30 || stride < 1 || firstSpan < 1 || stageCount < 0) return;
    if (firstSpan & (firstSpan - 1)) return;
    const uint64_t m = uint64_t{1} << bits;
    if (static_cast<uint64_t>(firstSpan) << (2 * std::min(stageCount, 16)) != m || stageCount > 15) return;
    const uint64_t quarter64 = static_cast<uint64_t>(stride) * m / 4;
    if (quarter64 > 0xFFFFFFFFu) return;
    const uint32_t quarter = static_cast<uint32_t>(quarter64);
    const float sign = inverse ? 1.0f : -1.0f;
    // The real transforms' twiddles come from their table when it was made from this cosine table.
    const TwiddleTable* twiddles = nullptr;
    if (stride == 2 && bits + 1 <= kPermutationSlots && gCosineTables[bits + 1].load(std::memory_order_acquire) == cosTable)
        twiddles = gTwiddleTables[bits + 1].load(std::memory_order_acquire);
    if (twiddles && static_cast<uint32_t>(firstSpan) % twiddles->firstSpan != 0) twiddles = nullptr;

    uint32_t span = static_cast<uint32_t>(firstSpan);
    for (int stage = 0; stage < stageCount; ++stage, span *= 4) {
        const uint32_t group = 4 * span;
        const uint32_t step = static_cast<uint32_t>(stride) * static_cast<uint32_t>(m / group);
        if (twiddles && span >= twiddles->firstPairSpan) {
            PairStage<inverse>(data, m, span, twiddles->pairs.data() + 24 * ((span - twiddles->firstPairSpan) / 6));
            continue;
        }
        const float* stageTwiddles = twiddles ? twiddles->values.data() + 6 * ((span - twiddles->firstSpan) / 3) : nullptr;
        for (uint32_t k = 0; k < span; ++k) {
            float c1 = 1.0f, s1 = 0.0f, c2 = 1.0f, s2 = 0.0f, c3 = 1.0f, s3 = 0.0f;
            if (k > 0 && stageTwiddles) {
                const float* t = stageTwiddles + 6 * k;
                c1 = t[0];
                c2 = t[2];
                c3 = t[4];
                // Stored with the forward sign.
                s1 = inverse ? -t[1] : t[1];
                s2 = inverse ? -t[3] : t[3];
                s3 = inverse ? -t[5] : t[5];
            } else if (k > 0 && quarter > 0) {
                CosSin(cosTable, quarter, k * step, c1, s1);
                CosSin(cosTable, quarter, 2 * k * step, c2, s2);
                CosSin(cosTable, quarter, 3 * k * step, c3, s3);
                s1 *= sign;
                s2 *= sign;
                s3 *= sign;
            }
            for (uint64_t g = 0; g < m; g += group) {
                // Bit-reversed input: the four blocks hold the sub-transforms of the points with
                // residues 0, 2, 1 and 3 modulo 4.
                float* p0 = data + 2 * (g + k);
                float* p1 = p0 + 2 * span;
                float* p2 = p1 + 2 * span;
                float* p3 = p2 + 2 * span;
                float ar = p0[0], ai = p0[1];
                float cr = p1[0], ci = p1[1];
                float br = p2[0], bi = p2[1];
                float dr = p3[0], di = p3[1];
                if (k > 0) {
                    Rotate(br, bi, c1, s1);
                    Rotate(cr, ci, c2, s2);
                    Rotate(dr, di, c3, s3);
                }
                Butterfly4<inverse>(p0, p1, p2, p3, ar, ai, br, bi, cr, ci, dr, di);
            }
        }
    }
}

}  // namespace

int BuildFftTables(int m) {
    if (m < 0 || m > 31) return kFftTablesTooLarge;
    std::lock_guard<std::mutex> guard(gBuildLock);
    if (!BuildCosineTable(m)) return kFftTablesNoMemory;
    if (m > 1 && !BuildBitReverseTable(m / 2)) return kFftTablesNoMemory;
    if (m > 2 && !BuildBitReverseTable((m - 1) / 2)) return kFftTablesNoMemory;
    // The complex points of a real transform of 2^m samples, and its stages' twiddles.
    if (m >= 1 && !BuildPermutationTable(m - 1)) return kFftTablesNoMemory;
    if (!BuildTwiddleTable(m)) return kFftTablesNoMemory;
    return kFftTablesBuilt;
}

const float* GetFftCosineTable(int m) {
    if (m < 0 || m >= kCosineSlots) return nullptr;
    return gCosineTables[m].load(std::memory_order_acquire);
}

const uint16_t* GetFftBitReverseTable(int slot) {
    if (slot < 1 || slot >= kBitReverseSlots) return nullptr;
    return gBitReverseTables[slot].load(std::memory_order_acquire);
}

void FftBitReverse(float* data, int bits, float scale, const uint16_t* bitReverseTable) {
    if (!data || bits < 0 || bits > 30) return;
    if (bits < kPermutationSlots) {
        if (const PermutationTable* order = gPermutationTables[bits].load(std::memory_order_acquire)) {
            const uint16_t* pair = order->pairs.data();
            for (size_t n = order->pairs.size() / 2; n > 0; --n, pair += 2) {
                float* a = data + 2 * pair[0];
                float* b = data + 2 * pair[1];
                const float ar = a[0], ai = a[1];
                a[0] = b[0] * scale;
                a[1] = b[1] * scale;
                b[0] = ar * scale;
                b[1] = ai * scale;
            }
            for (const uint16_t i : order->fixed) {
                data[2 * i] *= scale;
                data[2 * i + 1] *= scale;
            }
            return;
        }
    }
    const uint32_t m = 1u << bits;
    // The table reverses `width` bits; longer indices are reversed a chunk at a time.
    const int width = bits / 2 - 1;
    const bool useTable = bitReverseTable && width >= 1;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t reversed = 0;
        if (useTable) {
            uint32_t rest = i;
            for (int remaining = bits; remaining > 0;) {
                const int w = std::min(width, remaining);
                const uint32_t chunk = rest & ((1u << w) - 1);
                rest >>= w;
                remaining -= w;
                reversed = (reversed << w) | bitReverseTable[chunk << (width - w)];
            }
        } else {
            for (int bit = 0; bit < bits; ++bit)
                if (i & (1u << bit)) reversed |= 1u << (bits - 1 - bit);
        }
        if (i < reversed) {
            std::swap(data[2 * i], data[2 * reversed]);
            std::swap(data[2 * i + 1], data[2 * reversed + 1]);
        }
    }
    for (uint32_t i = 0; i < 2 * m; ++i) data[i] *= scale;
}

void FftFirstPass(float* data, int bits) {
    if (!data || bits < 1 || bits > 30) return;
    const uint32_t m = 1u << bits;
    if (bits % 2) {
        for (uint32_t i = 0; i < m; i += 2) {
            float* a = data + 2 * i;
            const float br = a[2], bi = a[3];
            a[2] = a[0] - br;
            a[3] = a[1] - bi;
            a[0] += br;
            a[1] += bi;
        }
        return;
    }
    // Radix 4 with every twiddle 1: the same butterfly as a stage of span 1.
    for (uint32_t i = 0; i < m; i += 4) {
        float* p = data + 2 * i;
        Butterfly4<false>(p, p + 2, p + 4, p + 6, p[0], p[1], p[4], p[5], p[2], p[3], p[6], p[7]);
    }
}

void FftRadix4Pass(float* data, int bits, const float* cosTable, int stride, int firstSpan, int stageCount) {
    Radix4Stages<false>(data, bits, cosTable, stride, firstSpan, stageCount);
}

void FftRadix4PassInverse(float* data, int bits, const float* cosTable, int stride, int firstSpan,
                          int stageCount) {
    Radix4Stages<true>(data, bits, cosTable, stride, firstSpan, stageCount);
}

void RealFftForwardPost(float* data, int log2N, const float* cosTable) {
    if (!data || !cosTable || log2N < 1 || log2N > 31) return;
    const uint32_t m = 1u << (log2N - 1);
    const uint32_t quarter = m / 2;

    // X[0] and X[N/2] are both real.
    const float r0 = data[0], i0 = data[1];
    data[0] = 2.0f * (r0 + i0);
    data[1] = 2.0f * (r0 - i0);

    // Bins k and M - k come from the same pair Z[k], Z[M - k]:
    //   E = Z[k] + conj(Z[M - k]), T = W^k (Z[k] - conj(Z[M - k])) / i, W = e^(-2 pi i / N),
    //   X[k] = E + T, X[M - k] = conj(E - T).
    for (uint32_t k = 1; k < quarter; ++k) {
        float* a = data + 2 * k;
        float* b = data + 2 * (m - k);
        const float er = a[0] + b[0], ei = a[1] - b[1];
        const float dr = a[0] - b[0], di = a[1] + b[1];
        float tr = di, ti = -dr;  // d / i
        // k stays below the quarter: the first quadrant, straight from the table.
        Rotate(tr, ti, cosTable[k], -cosTable[quarter - k]);
        a[0] = er + tr;
        a[1] = ei + ti;
        b[0] = er - tr;
        b[1] = -(ei - ti);
    }

    // The middle bin pairs with itself: X = 2 conj(Z).
    if (m >= 2) {
        data[2 * quarter] *= 2.0f;
        data[2 * quarter + 1] *= -2.0f;
    }
}

void RealFftInversePre(float* data, const float* cosTable) {
    if (!data || !cosTable) return;
    constexpr uint32_t m = 1024;
    constexpr uint32_t quarter = m / 2;

    // Twice the packed points, so that the inverse with scale 1/N gives the samples:
    //   F = X[k] + conj(X[M - k]), U = i W^-k (X[k] - conj(X[M - k])),
    //   2 Z[k] = F + U, 2 Z[M - k] = conj(F - U).
    const float x0 = data[0], xm = data[1];
    data[0] = x0 + xm;
    data[1] = x0 - xm;

    for (uint32_t k = 1; k < quarter; ++k) {
        float* a = data + 2 * k;
        float* b = data + 2 * (m - k);
        const float fr = a[0] + b[0], fi = a[1] - b[1];
        const float gr = a[0] - b[0], gi = a[1] + b[1];
        float ur = -gi, ui = gr;  // i g
        Rotate(ur, ui, cosTable[k], cosTable[quarter - k]);
        a[0] = fr + ur;
        a[1] = fi + ui;
        b[0] = fr - ur;
        b[1] = -(fi - ui);
    }

    data[2 * quarter] *= 2.0f;
    data[2 * quarter + 1] *= -2.0f;
}
