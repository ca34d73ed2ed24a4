#include "media/mpeg/Layer3FrameDecoder.h"

#include "media/mpeg/Ibitstream.h"
#include "media/mpeg/Lanes.h"
#include "media/mpeg/MpegFrameHeader.h"
#include "media/mpeg/PolyphaseSynthesis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Scale-factor lengths of MPEG-1 by scalefac_compress.
constexpr int32_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr int32_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// MPEG-2 scale factors per partition (ISO/IEC 13818-3): rows 0-2 by scalefac_compress, rows 3-5 for
// the intensity-stereo channel; columns long, short, mixed blocks.
constexpr int32_t kLsfCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},      {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr float kMidSide = 0.70710677f;

// The inverse transforms run on four neighbouring sub-bands at once, one per lane; their rows of
// lines and samples are 32 floats apart (one float per sub-band).
//
// The sign of a sub-band's output sample: the odd samples of the odd sub-bands are inverted (the
// frequency inversion before synthesis). It is folded into the windows, and the overlap is kept
// with it.
inline float InversionSign(int32_t time, int32_t lane) { return (time & 1) && (lane & 1) ? -1.0f : 1.0f; }

// Fast DCT-IV of 18 and 6 points (the cores of the 36- and 12-point inverse transforms) through a
// complex DFT of half the size: pre-twiddle, DFT, post-twiddle. The windows per lane carry the
// transforms' output signs and the frequency inversion.
struct TransformTables {
    float pre18[9][2];
    float post18[9][2];
    float twiddle9[3][3][2];
    float pre6[3][2];
    float post6[3][2];
    // Long windows by block type (0, 1 and 3; 2 is not used), in the order InverseLong uses them.
    alignas(16) float longWindows[4][36][kLanes];
    // Short windows: for each of the three windows, its twelve coefficients.
    alignas(16) float shortWindows[3][12][kLanes];

    TransformTables() {
        const double pi = std::acos(-1.0);
        auto fill = [pi](float (*pre)[2], float (*post)[2], int32_t n) {
            for (int32_t k = 0; k < n / 2; ++k) {
                const double a = -pi * (4 * k + 1) / (4.0 * n);
                pre[k][0] = static_cast<float>(std::cos(a));
                pre[k][1] = static_cast<float>(std::sin(a));
                const double b = -pi * k / n;
                post[k][0] = static_cast<float>(std::cos(b));
                post[k][1] = static_cast<float>(std::sin(b));
            }
        };
        fill(pre18, post18, 18);
        fill(pre6, post6, 6);
        for (int32_t n2 = 0; n2 < 3; ++n2)
            for (int32_t k1 = 0; k1 < 3; ++k1) {
                const double a = -2.0 * pi * n2 * k1 / 9.0;
                twiddle9[n2][k1][0] = static_cast<float>(std::cos(a));
                twiddle9[n2][k1][1] = static_cast<float>(std::sin(a));
            }
        // Each coefficient's sign: the transforms leave their odd outputs negated, the inverse
        // transforms subtract all but the first few products, and the frequency inversion.
        const MpegLayer3Tables& t = GetMpegLayer3Tables();
        auto sign = [](int32_t output, bool subtracted) { return ((output & 1) != 0) != subtracted ? -1.0f : 1.0f; };
        for (int32_t type = 0; type < 4; ++type)
            for (int32_t i = 0; i < 36; ++i) {
                // Coefficients 0-8 window y[t + 9], 9-17 y[17 - t], 18-26 y[8 - t], 27-35 y[t].
                const int32_t output = i < 9 ? i + 9 : (i < 27 ? 26 - i : i - 27);
                for (int32_t j = 0; j < kLanes; ++j)
                    longWindows[type][i][j] = sign(output, i >= 9) * t.windows[type][i] * InversionSign(i % 18, j);
            }
        for (int32_t w = 0; w < 3; ++w)
            for (int32_t n = 0; n < 12; ++n) {
                // Coefficients 0-2 window y[n + 3], 3-8 y[8 - n], 9-11 y[n - 9]; window w starts at
                // sample 6 + 6 w.
                const int32_t output = n < 3 ? n + 3 : (n < 9 ? 8 - n : n - 9);
                for (int32_t j = 0; j < kLanes; ++j)
                    shortWindows[w][n][j] =
                        sign(output, n >= 3) * t.windows[2][n] * InversionSign((6 + 6 * w + n) % 18, j);
            }
    }
};

const TransformTables gTransform;

constexpr float kSin60 = 0.86602540378f;

// 3-point DFT of (a, b, c) in place. Six of them make a transform; the compiler's inlining budget
// counts each lane's operations apart and would keep them out of line.
[[gnu::always_inline]] inline void Dft3(Lanes& ar, Lanes& ai, Lanes& br, Lanes& bi, Lanes& cr, Lanes& ci) {
    const Lanes tr = br + cr;
    const Lanes ti = bi + ci;
    const Lanes mr = ar - tr * 0.5f;
    const Lanes mi = ai - ti * 0.5f;
    const Lanes dr = (bi - ci) * kSin60;
    const Lanes di = (cr - br) * kSin60;
    ar += tr;
    ai += ti;
    br = mr + dr;
    bi = mi + di;
    cr = mr - dr;
    ci = mi - di;
}

// y[k] = sum x[n] cos(pi/18 (n + 1/2)(k + 1/2)), the odd outputs negated (the windows restore
// them); x[n] is the row `x + n * stride`.
inline void Dct4Of18(const float* x, int32_t stride, Lanes* y) {
    const TransformTables& t = gTransform;
    Lanes re[9];
    Lanes im[9];
    for (int32_t n = 0; n < 9; ++n) {
        const Lanes a = LoadLanes(x + 2 * n * stride);
        const Lanes b = LoadLanes(x + (17 - 2 * n) * stride);
        re[n] = a * t.pre18[n][0] - b * t.pre18[n][1];
        im[n] = a * t.pre18[n][1] + b * t.pre18[n][0];
    }
    // 9-point DFT as 3 x 3: DFTs over n1 for each n2, twiddles, DFTs over n2.
    for (int32_t n2 = 0; n2 < 3; ++n2) Dft3(re[n2], im[n2], re[3 + n2], im[3 + n2], re[6 + n2], im[6 + n2]);
    for (int32_t n2 = 1; n2 < 3; ++n2)
        for (int32_t k1 = 1; k1 < 3; ++k1) {
            const float* w = t.twiddle9[n2][k1];
            const Lanes r = re[3 * k1 + n2];
            const Lanes i = im[3 * k1 + n2];
            re[3 * k1 + n2] = r * w[0] - i * w[1];
            im[3 * k1 + n2] = r * w[1] + i * w[0];
        }
    // Element 3 k1 + n2 now holds A[n2][k1]; the DFT over n2 gives W[k1 + 3 k2].
    Lanes outRe[9];
    Lanes outIm[9];
    for (int32_t k1 = 0; k1 < 3; ++k1) {
        Lanes ar = re[3 * k1];
        Lanes ai = im[3 * k1];
        Lanes br = re[3 * k1 + 1];
        Lanes bi = im[3 * k1 + 1];
        Lanes cr = re[3 * k1 + 2];
        Lanes ci = im[3 * k1 + 2];
        Dft3(ar, ai, br, bi, cr, ci);
        outRe[k1] = ar;
        outIm[k1] = ai;
        outRe[k1 + 3] = br;
        outIm[k1 + 3] = bi;
        outRe[k1 + 6] = cr;
        outIm[k1 + 6] = ci;
    }
    // The odd outputs y[17 - 2k] are left negated: the windows restore them.
    for (int32_t k = 0; k < 9; ++k) {
        y[2 * k] = outRe[k] * t.post18[k][0] - outIm[k] * t.post18[k][1];
        y[17 - 2 * k] = outRe[k] * t.post18[k][1] + outIm[k] * t.post18[k][0];
    }
}

// y[k] = sum x[n] cos(pi/6 (n + 1/2)(k + 1/2)), the odd outputs negated (the windows restore
// them); x[n] is the row `x + n * stride`.
inline void Dct4Of6(const float* x, int32_t stride, Lanes* y) {
    const TransformTables& t = gTransform;
    Lanes re[3];
    Lanes im[3];
    for (int32_t n = 0; n < 3; ++n) {
        const Lanes a = LoadLanes(x + 2 * n * stride);
        const Lanes b = LoadLanes(x + (5 - 2 * n) * stride);
        re[n] = a * t.pre6[n][0] - b * t.pre6[n][1];
        im[n] = a * t.pre6[n][1] + b * t.pre6[n][0];
    }
    Dft3(re[0], im[0], re[1], im[1], re[2], im[2]);
    for (int32_t k = 0; k < 3; ++k) {
        y[2 * k] = re[k] * t.post6[k][0] - im[k] * t.post6[k][1];
        y[5 - 2 * k] = re[k] * t.post6[k][1] + im[k] * t.post6[k][0];
    }
}

// The 36-point inverse transform of four sub-bands (lane rows 32 floats apart), windowed and
// overlapped with the previous granule's second half; the new second half replaces the overlap.
inline void InverseLong(const float* in, const float (*window)[kLanes], float* overlap, float* out) {
    Lanes y[18];
    Dct4Of18(in, 32, y);
    for (int32_t t = 0; t < 9; ++t) {
        const int32_t u = t + 9;
        StoreLanes(out + t * 32, y[t + 9] * LoadLanes(window[t]) + LoadLanes(overlap + t * 32));
        StoreLanes(out + u * 32, y[17 - t] * LoadLanes(window[u]) + LoadLanes(overlap + u * 32));
        StoreLanes(overlap + t * 32, y[8 - t] * LoadLanes(window[18 + t]));
        StoreLanes(overlap + u * 32, y[t] * LoadLanes(window[27 + t]));
    }
}

// Three 12-point inverse transforms of four sub-bands' short windows, placed at 6, 12 and 18 of the
// 36 samples.
inline void InverseShort(const float* in, float* overlap, float* out) {
    Lanes z[36] = {};
    for (int32_t w = 0; w < 3; ++w) {
        Lanes y[6];
        Dct4Of6(in + 6 * w * 32, 32, y);
        const float (*window)[kLanes] = gTransform.shortWindows[w];
        Lanes* to = z + 6 + 6 * w;
        for (int32_t n = 0; n < 3; ++n) {
            to[n] += y[n + 3] * LoadLanes(window[n]);
            to[n + 9] += y[n] * LoadLanes(window[n + 9]);
        }
        for (int32_t n = 3; n < 9; ++n) to[n] += y[8 - n] * LoadLanes(window[n]);
    }
    for (int32_t t = 0; t < 18; ++t) {
        StoreLanes(out + t * 32, z[t] + LoadLanes(overlap + t * 32));
        StoreLanes(overlap + t * 32, z[18 + t]);
    }
}

inline void MidSide(float* left, float* right, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const float m = left[i];
        const float s = right[i];
        left[i] = (m + s) * kMidSide;
        right[i] = (m - s) * kMidSide;
    }
}

}  // namespace

// Reads the reservoir most significant bit first through a 64-bit window that each refill tops up
// to at least 56 bits with one 8-byte load; bytes past the readable ones read as 0.
class Layer3FrameDecoder::BitReader {
public:
    // `readable` counts the held bytes and the zero padding after them.
    BitReader(const uint8_t* data, int32_t readable) : mData(data), mReadable(readable) {}

    void Seek(int32_t bit) {
        if (bit < 0) bit = 0;
        mNext = bit >> 3;
        mCache = 0;
        mBits = 0;
        Refill();
        Skip(bit & 7);
    }

    // The bytes from `mNext` are placed right after the valid bits; only whole bytes are counted
    // as read, and the partial one is loaded again, unchanged, by the next refill.
    inline void Refill() {
        mCache |= Load(mNext) >> mBits;
        mNext += (63 - mBits) >> 3;
        mBits |= 56;
    }
    inline uint32_t Peek(int32_t n) const { return static_cast<uint32_t>(mCache >> (64 - n)); }
    inline void Skip(int32_t n) {
        mCache <<= n;
        mBits -= n;
    }
    // n from 0 to 32; refills first.
    uint32_t Get(int32_t n) {
        if (n <= 0) return 0;
        Refill();
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    int32_t Position() const { return mNext * 8 - mBits; }

    uint64_t mCache = 0;
    int32_t mBits = 0;

private:
    inline uint64_t Load(int32_t at) const {
        uint64_t v = 0;
        if (at + 8 <= mReadable) {
            std::memcpy(&v, mData + at, sizeof(v));
            if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
            return v;
        }
        for (int32_t i = 0; i < 8; ++i) v = (v << 8) | (at + i < mReadable ? mData[at + i] : 0u);
        return v;
    }
    static inline uint64_t ByteSwap(uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_bswap64(v);
#else
        uint64_t r = 0;
        for (int32_t i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xFF);
        return r;
#endif
    }

    const uint8_t* mData;
    int32_t mReadable;
    int32_t mNext = 0;
};

Layer3FrameDecoder::Layer3FrameDecoder(Ibitstream* stream, MpegFrameHeader* header, PolyphaseSynthesis* filter0,
                                       PolyphaseSynthesis* filter1, bool mono, int32_t /*channelMode*/,
                                       bool mpeg1, int32_t sampleRateIndex)
    : mStream(stream),
      mHeader(header),
      mFilters{filter0, filter1},
      mGranules(mpeg1 ? 2 : 1),
      mChannels(mono || !filter1 ? 1 : 2),
      mMpeg1(mpeg1),
      mBands(&kMpegScaleFactorBands[std::clamp(sampleRateIndex, 0, 2) + (mpeg1 ? 3 : 0)]),
      mTables(&GetMpegLayer3Tables()),
      mHuffman(GetMpegHuffmanTables()) {
    // Short blocks arrive band by band, window by window; the transform wants each sub-band's six
    // lines of window 0, then of 1 and 2.
    for (int32_t i = 0; i < 576; ++i) mReorderMixed[i] = static_cast<int16_t>(i);
    for (int32_t s = 0; s < 13; ++s) {
        const int32_t start = mBands->shortBounds[s];
        const int32_t width = mBands->shortBounds[s + 1] - start;
        for (int32_t w = 0; w < 3; ++w)
            for (int32_t i = 0; i < width; ++i) {
                const int32_t f = start + i;
                const int32_t to = (f / 6) * 18 + w * 6 + f % 6;
                const auto from = static_cast<int16_t>(3 * start + w * width + i);
                mReorderShort[to] = from;
                if (s >= 3) mReorderMixed[to] = from;
            }
    }
    Reset();
}

void Layer3FrameDecoder::Reset() {
    mReservoir.Reset();
    std::memset(mOverlap, 0, sizeof(mOverlap));
    mOverlapSubbands[0] = mOverlapSubbands[1] = 0;
    std::memset(mSpectrum, 0, sizeof(mSpectrum));
    mNonZero[0] = mNonZero[1] = 0;
}

bool Layer3FrameDecoder::ReadSideInfo() {
    Ibitstream& s = *mStream;
    SideInfo& side = mSide;
    if (mMpeg1) {
        side.mainDataBegin = static_cast<int32_t>(s.GetBits(9));
        side.privateBits = static_cast<int32_t>(s.GetBits(mChannels == 1 ? 5 : 3));
        for (int32_t ch = 0; ch < mChannels; ++ch)
            for (int32_t band = 0; band < 4; ++band) side.scfsi[ch][band] = static_cast<int32_t>(s.GetBits(1));
    } else {
        side.mainDataBegin = static_cast<int32_t>(s.GetBits(8));
        side.privateBits = static_cast<int32_t>(s.GetBits(mChannels == 1 ? 1 : 2));
    }
    bool readable = true;
    for (int32_t gr = 0; gr < mGranules; ++gr)
        for (int32_t ch = 0; ch < mChannels; ++ch) {
            GranuleChannel& g = side.granules[gr][ch];
            g.part23Length = static_cast<int32_t>(s.GetBits(12));
            g.bigValues = static_cast<int32_t>(s.GetBits(9));
            g.globalGain = static_cast<int32_t>(s.GetBits(8));
            g.scalefacCompress = static_cast<int32_t>(s.GetBits(mMpeg1 ? 4 : 9));
            g.windowSwitching = static_cast<int32_t>(s.GetBits(1));
            if (g.windowSwitching) {
                g.blockType = static_cast<int32_t>(s.GetBits(2));
                g.mixedBlock = static_cast<int32_t>(s.GetBits(1));
                for (int32_t r = 0; r < 2; ++r) g.tableSelect[r] = static_cast<int32_t>(s.GetBits(5));
                g.tableSelect[2] = 0;
                for (int32_t w = 0; w < 3; ++w) g.subblockGain[w] = static_cast<int32_t>(s.GetBits(3));
                g.region0Count = g.blockType == 2 && !g.mixedBlock ? 8 : 7;
                g.region1Count = 20 - g.region0Count;
                if (g.blockType == 0) readable = false;
            } else {
                g.blockType = 0;
                g.mixedBlock = 0;
                for (int32_t r = 0; r < 3; ++r) g.tableSelect[r] = static_cast<int32_t>(s.GetBits(5));
                g.subblockGain[0] = g.subblockGain[1] = g.subblockGain[2] = 0;
                g.region0Count = static_cast<int32_t>(s.GetBits(4));
                g.region1Count = static_cast<int32_t>(s.GetBits(3));
            }
            g.preflag = mMpeg1 ? static_cast<int32_t>(s.GetBits(1)) : 0;
            g.scalefacScale = static_cast<int32_t>(s.GetBits(1));
            g.count1TableSelect = static_cast<int32_t>(s.GetBits(1));
        }
    return readable;
}

void Layer3FrameDecoder::ReadScaleFactors(BitReader& reader, int32_t granule, int32_t channel) {
    if (!mMpeg1) {
        ReadScaleFactorsLsf(reader, channel);
        return;
    }
    const GranuleChannel& g = mSide.granules[granule][channel];
    const int32_t slen1 = kSlen1[g.scalefacCompress & 15];
    const int32_t slen2 = kSlen2[g.scalefacCompress & 15];
    int32_t* longs = mLong[channel];
    int32_t (*shorts)[3] = mShort[channel];
    if (g.windowSwitching && g.blockType == 2) {
        int32_t firstShort = 0;
        if (g.mixedBlock) {
            for (int32_t b = 0; b < 8; ++b) longs[b] = static_cast<int32_t>(reader.Get(slen1));
            for (int32_t b = 8; b < 22; ++b) longs[b] = 0;
            firstShort = 3;
        } else {
            for (int32_t b = 0; b < 22; ++b) longs[b] = 0;
        }
        for (int32_t s = 0; s < firstShort; ++s) shorts[s][0] = shorts[s][1] = shorts[s][2] = 0;
        for (int32_t s = firstShort; s < 12; ++s)
            for (int32_t w = 0; w < 3; ++w) shorts[s][w] = static_cast<int32_t>(reader.Get(s < 6 ? slen1 : slen2));
        shorts[12][0] = shorts[12][1] = shorts[12][2] = 0;
        return;
    }
    // Long blocks in four groups of bands; granule 1 may take a group over from granule 0.
    static constexpr int32_t kGroupStart[5] = {0, 6, 11, 16, 21};
    for (int32_t group = 0; group < 4; ++group) {
        if (granule == 1 && mSide.scfsi[channel][group]) continue;
        const int32_t bits = group < 2 ? slen1 : slen2;
        for (int32_t b = kGroupStart[group]; b < kGroupStart[group + 1]; ++b)
            longs[b] = static_cast<int32_t>(reader.Get(bits));
    }
    longs[21] = 0;
}

void Layer3FrameDecoder::ReadScaleFactorsLsf(BitReader& reader, int32_t channel) {
    GranuleChannel& g = mSide.granules[0][channel];
    const bool intensityChannel = channel == 1 && mHeader->mChannelMode == 1 && (mHeader->mModeExtension & 1);
    const int32_t sfc = g.scalefacCompress;
    int32_t slen[4] = {0, 0, 0, 0};
    int32_t row = 0;
    g.preflag = 0;
    if (!intensityChannel) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            row = 0;
        } else if (sfc < 500) {
            const int32_t t = sfc - 400;
            slen[0] = (t >> 2) / 5;
            slen[1] = (t >> 2) % 5;
            slen[2] = t & 3;
            row = 1;
        } else {
            const int32_t t = sfc - 500;
            slen[0] = t / 3;
            slen[1] = t % 3;
            row = 2;
            g.preflag = 1;
        }
    } else {
        mIntensityScale = sfc & 1;
        const int32_t t = sfc >> 1;
        if (t < 180) {
            slen[0] = t / 36;
            slen[1] = (t % 36) / 6;
            slen[2] = (t % 36) % 6;
            row = 3;
        } else if (t < 244) {
            const int32_t u = t - 180;
            slen[0] = (u & 63) >> 4;
            slen[1] = (u & 15) >> 2;
            slen[2] = u & 3;
            row = 4;
        } else {
            const int32_t u = t - 244;
            slen[0] = u / 3;
            slen[1] = u % 3;
            row = 5;
        }
    }
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    const int32_t column = shortBlocks ? (g.mixedBlock ? 2 : 1) : 0;
    int32_t values[40];
    int32_t maxima[40];
    int32_t count = 0;
    for (int32_t p = 0; p < 4; ++p)
        for (int32_t i = 0; i < kLsfCounts[row][column][p] && count < 40; ++i) {
            values[count] = static_cast<int32_t>(reader.Get(slen[p]));
            maxima[count] = (1 << slen[p]) - 1;
            ++count;
        }
    for (int32_t k = count; k < 40; ++k) values[k] = maxima[k] = 0;

    int32_t* longs = mLong[channel];
    int32_t (*shorts)[3] = mShort[channel];
    for (int32_t b = 0; b < 22; ++b) longs[b] = 0;
    for (int32_t s = 0; s < 13; ++s) shorts[s][0] = shorts[s][1] = shorts[s][2] = 0;
    if (!shortBlocks) {
        for (int32_t b = 0; b < 21; ++b) {
            longs[b] = values[b];
            if (intensityChannel) mIntensityMaxLong[b] = maxima[b];
        }
        if (intensityChannel) mIntensityMaxLong[21] = mIntensityMaxLong[20];
        return;
    }
    int32_t k = 0;
    int32_t firstShort = 0;
    if (g.mixedBlock) {
        for (int32_t b = 0; b < 6; ++b, ++k) {
            longs[b] = values[k];
            if (intensityChannel) mIntensityMaxLong[b] = maxima[k];
        }
        firstShort = 3;
    }
    for (int32_t s = firstShort; s < 12; ++s)
        for (int32_t w = 0; w < 3; ++w, ++k) {
            shorts[s][w] = values[k];
            if (intensityChannel) mIntensityMaxShort[s] = maxima[k];
        }
    if (intensityChannel) mIntensityMaxShort[12] = mIntensityMaxShort[11];
}

int32_t Layer3FrameDecoder::DecodeSpectrum(BitReader& reader, const GranuleChannel& gc, int32_t endBit, float* xr) {
    const float* power = mTables->power43;
    int32_t bigEnd = gc.bigValues * 2;
    if (bigEnd > 576) {
        mError = true;
        bigEnd = 576;
    }
    int32_t bounds[3];
    if (gc.windowSwitching) {
        bounds[0] = gc.blockType == 2 ? mBands->shortBounds[3] * 3 : mBands->longBounds[8];
        bounds[1] = 576;
    } else {
        const int32_t r1 = gc.region0Count + 1;
        const int32_t r2 = r1 + gc.region1Count + 1;
        bounds[0] = mBands->longBounds[std::min(r1, 22)];
        bounds[1] = mBands->longBounds[std::min(r2, 22)];
    }
    bounds[0] = std::min(bounds[0], bigEnd);
    bounds[1] = std::min(std::max(bounds[1], bounds[0]), bigEnd);
    bounds[2] = bigEnd;

    // The window stays in locals through the hot loops. Each step refills it to at least 56 bits,
    // more than a pair takes (a code word of up to 19 bits, then per value up to 13 linbits and a
    // sign). Signs and linbits are taken without branches: the leaf says which values carry them.
    uint64_t cache = reader.mCache;
    int32_t bits = reader.mBits;
    auto refill = [&] {
        reader.mCache = cache;
        reader.mBits = bits;
        reader.Refill();
        cache = reader.mCache;
        bits = reader.mBits;
    };
    auto decode = [&cache](const uint32_t* tree, int32_t rootBits) {
        uint32_t entry = tree[cache >> (64 - rootBits)];
        while (entry & kHuffmanBranch) {
            const uint64_t rest = cache << ((entry >> 5) & 31);
            entry = tree[(entry >> 10 & 0x1FFFFF) + (rest >> (64 - (entry & 31)))];
        }
        return entry;
    };
    auto withSign = [power](uint32_t value, uint32_t sign) {
        return std::bit_cast<float>(std::bit_cast<uint32_t>(power[value]) | sign << 31);
    };
    int32_t line = 0;
    for (int32_t region = 0; region < 3; ++region) {
        const int32_t end = bounds[region];
        const MpegHuffmanTable& table = mHuffman[gc.tableSelect[region] & 31];
        if (table.rootBits == 0) {
            for (; line < end; ++line) xr[line] = 0.0f;
            continue;
        }
        const uint32_t* tree = table.tree;
        const int32_t rootBits = table.rootBits;
        const int32_t linbits = table.linbits;
        if (linbits == 0) {
            for (; line < end; line += 2) {
                refill();
                const uint32_t entry = decode(tree, rootBits);
                uint64_t c = cache << (entry & 31);
                const uint32_t hasX = (entry >> 10) & 1;
                const uint32_t hasY = (entry >> 11) & 1;
                const uint32_t signX = static_cast<uint32_t>(c >> 63) & hasX;
                c <<= hasX;
                const uint32_t signY = static_cast<uint32_t>(c >> 63) & hasY;
                const int32_t used = static_cast<int32_t>((entry >> 5) & 31);
                cache <<= used;
                bits -= used;
                xr[line] = withSign((entry >> 12) & 15, signX);
                xr[line + 1] = withSign((entry >> 16) & 15, signY);
            }
        } else {
            const uint64_t linMask = (uint64_t{1} << linbits) - 1;
            // One value of the pair: 15 continues in linbits, then the sign when it is not 0.
            auto value = [&](uint64_t& c, int32_t& used, uint32_t v, uint32_t has) {
                const bool escaped = v == 15;
                v += static_cast<uint32_t>((c >> (64 - linbits)) & (escaped ? linMask : 0));
                c <<= escaped ? linbits : 0;
                const uint32_t sign = static_cast<uint32_t>(c >> 63) & has;
                c <<= has;
                used += (escaped ? linbits : 0) + static_cast<int32_t>(has);
                return withSign(v, sign);
            };
            for (; line < end; line += 2) {
                refill();
                const uint32_t entry = decode(tree, rootBits);
                int32_t used = static_cast<int32_t>(entry & 31);
                uint64_t c = cache << used;
                xr[line] = value(c, used, (entry >> 12) & 15, (entry >> 10) & 1);
                xr[line + 1] = value(c, used, (entry >> 16) & 15, (entry >> 11) & 1);
                cache <<= used;
                bits -= used;
            }
        }
    }

    // Count-1 region: quadruples of -1, 0, 1 up to the end of the granule's bits. A quadruple that
    // runs past the end is not part of the data.
    const MpegHuffmanTable& quad = mHuffman[32 + (gc.count1TableSelect & 1)];
    while (line <= 572) {
        refill();
        if (reader.Position() >= endBit) break;
        const uint32_t entry = decode(quad.tree, quad.rootBits);
        uint64_t c = cache << (entry & 31);
        const int32_t used = static_cast<int32_t>((entry >> 5) & 31);
        cache <<= used;
        bits -= used;
        reader.mCache = cache;
        reader.mBits = bits;
        if (reader.Position() > endBit) break;
        const uint32_t q = (entry >> 12) & 15;
        for (int32_t i = 0; i < 4; ++i) {
            const uint32_t present = (q >> (3 - i)) & 1;
            const uint32_t sign = static_cast<uint32_t>(c >> 63) & present;
            c <<= present;
            xr[line + i] = std::bit_cast<float>((present ? 0x3F800000u : 0u) | sign << 31);
        }
        line += 4;
    }
    reader.mCache = cache;
    reader.mBits = bits;
    std::fill(xr + line, xr + 576, 0.0f);
    return line;
}

void Layer3FrameDecoder::Dequantise(const GranuleChannel& gc, int32_t channel, int32_t lines, float* xr) {
    const float global = mTables->globalGain[gc.globalGain & 255];
    const int32_t scale = gc.scalefacScale & 1;
    const int32_t preflag = gc.preflag & 1;
    const int32_t* longs = mLong[channel];
    const int16_t* lb = mBands->longBounds;
    auto longGain = [&](int32_t b) {
        const int32_t k = longs[b];
        if (k < 0 || k > 15) return 0.0f;
        return global * mTables->longGain[((scale * 16 + k) * 2 + preflag) * 22 + b];
    };
    const bool shortBlocks = gc.windowSwitching && gc.blockType == 2;
    if (!shortBlocks) {
        for (int32_t b = 0; b < 22 && lb[b] < lines; ++b) {
            const float gain = longGain(b);
            const int32_t end = std::min<int32_t>(lb[b + 1], lines);
            for (int32_t i = lb[b]; i < end; ++i) xr[i] *= gain;
        }
        return;
    }
    int32_t firstShort = 0;
    if (gc.mixedBlock) {
        const int32_t longBands = mMpeg1 ? 8 : 6;
        for (int32_t b = 0; b < longBands && lb[b] < lines; ++b) {
            const float gain = longGain(b);
            const int32_t end = std::min<int32_t>(lb[b + 1], lines);
            for (int32_t i = lb[b]; i < end; ++i) xr[i] *= gain;
        }
        firstShort = 3;
    }
    const int16_t* sb = mBands->shortBounds;
    for (int32_t s = firstShort; s < 13 && sb[s] * 3 < lines; ++s) {
        const int32_t width = sb[s + 1] - sb[s];
        for (int32_t w = 0; w < 3; ++w) {
            const int32_t k = mShort[channel][s][w];
            const int32_t gainIndex = gc.subblockGain[w] & 7;
            const float gain = k < 0 || k > 15 ? 0.0f : global * mTables->shortGain[(gainIndex * 2 + scale) * 16 + k];
            const int32_t start = sb[s] * 3 + w * width;
            const int32_t end = std::min(start + width, lines);
            for (int32_t i = start; i < end; ++i) xr[i] *= gain;
        }
    }
}

void Layer3FrameDecoder::IntensityBand(int32_t channelScale, int32_t position, int32_t maxPosition, bool ms,
                                       float* left, float* right, int32_t count) {
    float kl = 1.0f;
    float kr = 1.0f;
    if (mMpeg1) {
        if (position < 0 || position >= 7) {
            if (ms) MidSide(left, right, count);
            return;
        }
        kl = mTables->intensityLeft[position];
        kr = mTables->intensityRight[position];
    } else {
        // The largest value a band's scale-factor length can code (0 for a band without bits)
        // marks it as not intensity-coded.
        if (position == maxPosition || position < 0 || position > 31) {
            if (ms) MidSide(left, right, count);
            return;
        }
        if (position & 1)
            kl = mTables->intensityLsf[channelScale][(position + 1) >> 1];
        else
            kr = mTables->intensityLsf[channelScale][position >> 1];
    }
    for (int32_t i = 0; i < count; ++i) {
        const float v = left[i];
        left[i] = v * kl;
        right[i] = v * kr;
    }
}

void Layer3FrameDecoder::ProcessStereo(int32_t granule) {
    if (mChannels != 2 || mHeader->mChannelMode != 1) return;
    const bool ms = (mHeader->mModeExtension & 2) != 0;
    const bool intensity = (mHeader->mModeExtension & 1) != 0;
    if (!ms && !intensity) return;
    float* left = mSpectrum[0];
    float* right = mSpectrum[1];
    const int32_t extent = std::max(mNonZero[0], mNonZero[1]);
    mNonZero[0] = mNonZero[1] = extent;
    if (!intensity) {
        MidSide(left, right, extent);
        return;
    }
    const GranuleChannel& g = mSide.granules[granule][1];
    const int16_t* lb = mBands->longBounds;
    const int16_t* sb = mBands->shortBounds;
    const int32_t scale = mIntensityScale;
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    if (!shortBlocks) {
        // Intensity stereo from the band after the last one in which the right channel has values.
        int32_t last = extent - 1;
        while (last >= 0 && right[last] == 0.0f) --last;
        int32_t start = 0;
        if (last >= 0) {
            while (start < 22 && lb[start + 1] <= last) ++start;
            ++start;
        }
        if (ms) MidSide(left, right, lb[std::min(start, 22)]);
        for (int32_t b = start; b < 22; ++b) {
            const int32_t source = b < 21 ? b : 20;
            IntensityBand(scale, mLong[1][source], mIntensityMaxLong[source], ms, left + lb[b], right + lb[b],
                          lb[b + 1] - lb[b]);
        }
        mNonZero[0] = mNonZero[1] = 576;
        return;
    }
    const int32_t firstShort = g.mixedBlock ? 3 : 0;
    int32_t startShort[3];
    bool shortValues = false;
    for (int32_t w = 0; w < 3; ++w) {
        startShort[w] = firstShort;
        for (int32_t s = 12; s >= firstShort; --s) {
            const int32_t width = sb[s + 1] - sb[s];
            const float* r = right + sb[s] * 3 + w * width;
            bool any = false;
            for (int32_t i = 0; i < width && !any; ++i) any = r[i] != 0.0f;
            if (any) {
                startShort[w] = s + 1;
                shortValues = true;
                break;
            }
        }
    }
    if (g.mixedBlock) {
        // The long part takes part in intensity stereo only when the short part holds no values.
        const int32_t longBands = mMpeg1 ? 8 : 6;
        int32_t startLong = longBands;
        if (!shortValues) {
            int32_t last = lb[longBands] - 1;
            while (last >= 0 && right[last] == 0.0f) --last;
            startLong = 0;
            if (last >= 0) {
                while (startLong < longBands && lb[startLong + 1] <= last) ++startLong;
                ++startLong;
            }
        }
        if (ms) MidSide(left, right, lb[startLong]);
        for (int32_t b = startLong; b < longBands; ++b)
            IntensityBand(scale, mLong[1][b], mIntensityMaxLong[b], ms, left + lb[b], right + lb[b],
                          lb[b + 1] - lb[b]);
    }
    for (int32_t s = firstShort; s < 13; ++s) {
        const int32_t width = sb[s + 1] - sb[s];
        const int32_t source = s < 12 ? s : 11;
        for (int32_t w = 0; w < 3; ++w) {
            const int32_t offset = sb[s] * 3 + w * width;
            if (s < startShort[w]) {
                if (ms) MidSide(left + offset, right + offset, width);
            } else {
                IntensityBand(scale, mShort[1][source][w], mIntensityMaxShort[source], ms, left + offset,
                              right + offset, width);
            }
        }
    }
    mNonZero[0] = mNonZero[1] = 576;
}

void Layer3FrameDecoder::Hybrid(const GranuleChannel& gc, int32_t channel, PolyphaseSynthesis* filter) {
    float* xr = mSpectrum[channel];
    float(*overlap)[32] = mOverlap[channel];
    const int32_t extent = mNonZero[channel];
    const bool shortBlocks = gc.windowSwitching && gc.blockType == 2;
    const bool mixed = shortBlocks && gc.mixedBlock;
    const MpegLayer3Tables& t = *mTables;

    // The sub-bands that hold values. Anti-aliasing spreads a long block's values into the first
    // empty one.
    int32_t limit = 0;
    int32_t boundaries = 0;
    if (!shortBlocks) {
        limit = (extent + 17) / 18;
        boundaries = std::min(limit, 31);
        if (limit > 0) limit = std::min(limit + 1, 32);
    } else if (extent > (mixed ? 36 : 0)) {
        // The highest frequency with values: the end of the short band holding the last line.
        const int16_t* sbnd = mBands->shortBounds;
        int32_t s = 0;
        while (s < 12 && sbnd[s + 1] * 3 <= extent - 1) ++s;
        limit = std::min((sbnd[s + 1] + 5) / 6, 32);
    }
    if (mixed) {
        // The two lowest sub-bands of a mixed block are long blocks, anti-aliased between each other.
        limit = std::max(limit, 2);
        boundaries = 1;
    }

    // Transformed are the sub-bands with values and those whose overlap may not be 0, in whole
    // groups of lanes; an empty sub-band hands out what the last granule left in the overlap.
    const int32_t count = (std::max(limit, mOverlapSubbands[channel]) + kLanes - 1) / kLanes * kLanes;

    // The transforms' input, line by line: row k holds line k of every sub-band. Short blocks come
    // reordered to each sub-band's six lines of window 0, then of 1 and 2.
    alignas(16) float in[18][32];
    if (!shortBlocks) {
        for (int32_t sb = 0; sb < count; ++sb)
            for (int32_t k = 0; k < 18; ++k) in[k][sb] = xr[sb * 18 + k];
    } else {
        const int16_t* order = mixed ? mReorderMixed : mReorderShort;
        for (int32_t sb = 0; sb < count; ++sb)
            for (int32_t k = 0; k < 18; ++k) in[k][sb] = xr[order[sb * 18 + k]];
    }
    // Anti-aliasing butterflies between neighbouring sub-bands: line 17 - i of the lower one with
    // line i of the upper, for all boundaries at once.
    for (int32_t i = 0; i < 8; ++i) {
        float* lo = in[17 - i];
        float* hi = in[i] + 1;
        const float cs = t.antialiasCs[i];
        const float ca = t.antialiasCa[i];
        for (int32_t sb = 0; sb < boundaries; ++sb) {
            const float a = lo[sb];
            const float b = hi[sb];
            lo[sb] = a * cs - b * ca;
            hi[sb] = b * cs + a * ca;
        }
    }

    // A mixed block's group of its two long sub-bands is transformed both ways; they take the long
    // result.
    alignas(16) float mixedOut[18][32];
    alignas(16) float mixedOverlap[18][32];
    if (mixed) {
        for (int32_t k = 0; k < 18; ++k) std::copy(overlap[k], overlap[k] + kLanes, mixedOverlap[k]);
        InverseLong(in[0], gTransform.longWindows[0], mixedOverlap[0], mixedOut[0]);
    }

    const int32_t blockType = gc.windowSwitching ? gc.blockType : 0;
    for (int32_t sb = 0; sb < count; sb += kLanes) {
        if (shortBlocks)
            InverseShort(in[0] + sb, overlap[0] + sb, mSubbandSamples[0] + sb);
        else
            InverseLong(in[0] + sb, gTransform.longWindows[blockType], overlap[0] + sb, mSubbandSamples[0] + sb);
    }
    if (mixed)
        for (int32_t k = 0; k < 18; ++k) {
            std::copy(mixedOut[k], mixedOut[k] + 2, mSubbandSamples[k]);
            std::copy(mixedOverlap[k], mixedOverlap[k] + 2, overlap[k]);
        }
    for (int32_t k = 0; k < 18; ++k) std::fill(mSubbandSamples[k] + count, mSubbandSamples[k] + 32, 0.0f);
    mOverlapSubbands[channel] = limit;

    filter->SynthesizeSets(mSubbandSamples, 18);
}

int32_t Layer3FrameDecoder::DecodeFrame(float* left, float* right) {
    if (mStream->IsInfoFrame()) return 0;
    if (!ReadSideInfo()) return 0;

    const int32_t count = mHeader->mMainDataSize;
    const int32_t offset = std::max(0, mHeader->mFrameDataSize - count);
    int32_t bit = 0;
    if (!mReservoir.Append(mStream->GetFrameData() + offset, count, mSide.mainDataBegin, bit)) return -1;

    mFilters[0]->SetOutput(left);
    if (mChannels == 2) mFilters[1]->SetOutput(right);
    BitReader reader(mReservoir.GetBytes(), mReservoir.GetHeldBytes() + MainDataReservoir::kPadding);
    for (int32_t gr = 0; gr < mGranules; ++gr) {
        for (int32_t ch = 0; ch < mChannels; ++ch) {
            const GranuleChannel& gc = mSide.granules[gr][ch];
            reader.Seek(bit);
            ReadScaleFactors(reader, gr, ch);
            const int32_t end = bit + gc.part23Length;
            mNonZero[ch] = DecodeSpectrum(reader, gc, end, mSpectrum[ch]);
            Dequantise(gc, ch, mNonZero[ch], mSpectrum[ch]);
            bit = end;
        }
        ProcessStereo(gr);
        for (int32_t ch = 0; ch < mChannels; ++ch) Hybrid(mSide.granules[gr][ch], ch, mFilters[ch]);
    }
    mReservoir.SetConsumedBits(bit);
    return mGranules * 576 * mChannels;
}
