#include "media/mpeg/PolyphaseSynthesis.h"

#include "media/mpeg/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The window coefficients D[0] to D[256] of ISO/IEC 11172-3 (table B.3) in units of 2^-16, with the
// sign pattern of the blocks of 64 taken out: every coefficient is a multiple of 2^-16, and the
// window is this prototype mirrored about 256 (h[512 - i] = h[i]) with the signs of odd blocks of
// 64 inverted.
constexpr int32_t kPrototype[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    -213, -218, -222, -225, -227, -228, -228, -227, -224, -221, -215, -208, -200, -189, -177, -163,
    -146, -127, -106, -83, -57, -29, 2, 36, 72, 111, 153, 197, 244, 294, 347, 401,
    459, 519, 581, 645, 711, 779, 848, 919, 991, 1064, 1137, 1210, 1283, 1356, 1428, 1498,
    1567, 1634, 1698, 1759, 1817, 1870, 1919, 1962, 2001, 2032, 2057, 2075, 2085, 2087, 2080, 2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    -6574, -5959, -5288, -4561, -3776, -2935, -2037, -1082, -70, 998, 2122, 3300, 4533, 5818, 7154, 8540,
    9975, 11455, 12980, 14548, 16155, 17799, 19478, 21189, 22929, 24694, 26482, 28289, 30112, 31947, 33791, 35640,
    37489, 39336, 41176, 43006, 44821, 46617, 48390, 50137, 51853, 53534, 55178, 56778, 58333, 59838, 61289, 62684,
    64019, 65290, 66494, 67629, 68692, 69679, 70590, 71420, 72169, 72835, 73415, 73908, 74313, 74630, 74856, 74992,
    75038,
};

struct SynthesisTables {
    float window[512];
    // Per pair of ages 2m (E) and 2m + 1 (O): the weights of outputs j (lo) and 32 - j (hi).
    alignas(16) float lowEven[8][16];
    alignas(16) float lowOdd[8][16];
    alignas(16) float highEven[8][16];
    alignas(16) float highOdd[8][16];
    float middle[8];
    // The transform's coefficients: N = 32 at 0-15, 16 at 16-23, 8 at 24-27, 4 at 28-29, 2 at 30.
    float cosine[32];

    SynthesisTables() {
        for (int32_t i = 0; i < 512; ++i) {
            const int32_t h = kPrototype[i <= 256 ? i : 512 - i];
            const double value = std::ldexp(static_cast<double>(h), -16);
            window[i] = static_cast<float>(((i >> 6) & 1) ? -value : value);
        }
        for (int32_t m = 0; m < 8; ++m) {
            for (int32_t j = 0; j < 16; ++j) {
                lowEven[m][j] = window[64 * m + j];
                lowOdd[m][j] = -window[64 * m + 32 + j];
                highEven[m][j] = j == 0 ? 0.0f : -window[64 * m + 32 - j];
                highOdd[m][j] = j == 0 ? 0.0f : -window[64 * m + 64 - j];
            }
            middle[m] = -window[64 * m + 48];
        }
        const double pi = std::acos(-1.0);
        int32_t k = 0;
        for (int32_t n = 32; n >= 2; n /= 2)
            for (int32_t i = 0; i < n / 2; ++i)
                cosine[k++] = static_cast<float>(1.0 / (2.0 * std::cos((2 * i + 1) * pi / (2.0 * n))));
    }
};

// Built during static initialisation, before any thread decodes.
const SynthesisTables gSynthesis;

// Unnormalised DCT-II, X[k] = sum x[n] cos(pi (2n+1) k / 2N), in place, by Lee's factorisation:
// the sums of mirrored inputs give the even outputs, their scaled differences the odd ones. T is a
// float, or Lanes for four sets at once.
template <int N, typename T>
inline void LeeDct(T* x) {
    if constexpr (N > 1) {
        constexpr int Half = N / 2;
        const float* c = gSynthesis.cosine + (32 - N);
        T g[Half];
        T h[Half];
        for (int n = 0; n < Half; ++n) {
            g[n] = x[n] + x[N - 1 - n];
            h[n] = (x[n] - x[N - 1 - n]) * c[n];
        }
        LeeDct<Half>(g);
        LeeDct<Half>(h);
        for (int k = 0; k < Half - 1; ++k) {
            x[2 * k] = g[k];
            x[2 * k + 1] = h[k] + h[k + 1];
        }
        x[N - 2] = g[Half - 1];
        x[N - 1] = h[Half - 1];
    }
}

// A sample that is not finite counts as 0 and is reported in `bad`.
inline float Finite(float v, uint32_t& bad) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    const bool infinite = (bits & 0x7F800000u) == 0x7F800000u;
    bad |= infinite;
    return infinite ? 0.0f : v;
}

inline float Clamp(float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); }

}  // namespace

PolyphaseSynthesis::PolyphaseSynthesis(int32_t channel) : mChannel(channel) { Reset(); }

void PolyphaseSynthesis::Reset() {
    std::memset(mRing, 0, sizeof(mRing));
    std::memset(mInput, 0, sizeof(mInput));
    mWritePosition = 0;
}

void PolyphaseSynthesis::ClearInputs() { std::memset(mInput, 0, sizeof(mInput)); }

float PolyphaseSynthesis::GetWindowCoefficient(int32_t i) { return gSynthesis.window[i & 511]; }

void PolyphaseSynthesis::Synthesize(const float* subbandSamples) {
    alignas(16) float x[32];
    uint32_t bad = 0;
    for (int32_t i = 0; i < 32; ++i) x[i] = Finite(subbandSamples[i], bad);
    if (bad) mError = true;
    LeeDct<32>(x);
    Push(x, 1);
    Window();
}

void PolyphaseSynthesis::SynthesizeSets(const float (*sets)[32], int32_t count) {
    for (int32_t first = 0; first < count; first += kLanes) {
        const int32_t lanes = std::min(kLanes, count - first);
        // Lane j holds set first + j; lanes past the last set are 0.
        Lanes x[32];
        uint32_t bad = 0;
        for (int32_t i = 0; i < 32; ++i)
            for (int32_t j = 0; j < kLanes; ++j) x[i].v[j] = j < lanes ? Finite(sets[first + j][i], bad) : 0.0f;
        if (bad) mError = true;
        LeeDct<32>(x);
        for (int32_t j = 0; j < lanes; ++j) {
            Push(&x[0].v[j], kLanes);
            Window();
        }
    }
}

// The matrixed vector V of the standard is X[16..31], 0, -X[31..17] in its first half and
// -X[16..1], -X[0..15] in its second: E = X[16 + j] and O = X[16 - j] are all it needs.
void PolyphaseSynthesis::Push(const float* x, int32_t stride) {
    mWritePosition = (mWritePosition - 1) & 15;
    float* a = mRing + mWritePosition * kSetStride;
    float* b = a + 16 * kSetStride;
    for (int32_t j = 0; j < 16; ++j) {
        a[j] = b[j] = x[(16 + j) * stride];
        a[16 + j] = b[16 + j] = x[(16 - j) * stride];
    }
    a[32] = b[32] = x[0];
}

void PolyphaseSynthesis::Window() {
    // Output j = sum over m of E(age 2m)[j] D[64m + j] - O(age 2m+1)[j] D[64m + 32 + j]; output
    // 32 - j uses the same values with the mirrored coefficients; output 16 only O's last value.
    alignas(16) float low[16] = {};
    alignas(16) float high[16] = {};
    float middle = 0.0f;
    const float* base = mRing + mWritePosition * kSetStride;
    for (int32_t m = 0; m < 8; ++m) {
        const float* e = base + (2 * m) * kSetStride;
        const float* o = base + (2 * m + 1) * kSetStride + 16;
        const float* le = gSynthesis.lowEven[m];
        const float* lo = gSynthesis.lowOdd[m];
        const float* he = gSynthesis.highEven[m];
        const float* ho = gSynthesis.highOdd[m];
        for (int32_t j = 0; j < 16; ++j) {
            low[j] += e[j] * le[j] + o[j] * lo[j];
            high[j] += e[j] * he[j] + o[j] * ho[j];
        }
        middle += o[16] * gSynthesis.middle[m];
    }
    float* out = mOutput;
    for (int32_t j = 0; j < 16; ++j) out[j] = Clamp(low[j]);
    out[16] = Clamp(middle);
    for (int32_t j = 1; j < 16; ++j) out[32 - j] = Clamp(high[j]);
    mOutput = out + 32;
}
