#include "metadata/LoudnessAnalyser.h"

#include "media/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kRates[CLoudnessAnalyser::kRateCount] = {48000, 44100, 32000, 24000, 22050,
                                                           16000, 12000, 11025, 8000};
constexpr int32_t kWindows[CLoudnessAnalyser::kRateCount] = {2400, 2205, 1600, 1200, 1103,
                                                             800,  600,  552,  400};

// Equal-loudness filter coefficients of the ReplayGain proposal, one row per rate above. Yule-Walker
// rows: b0, a1, b1, a2, b2, ..., a10, b10; Butterworth rows: b0, a1, b1, a2, b2.
constexpr float kYule[CLoudnessAnalyser::kRateCount][21] = {
    {0.0385759957f, -3.84664607f, -0.0216036718f, 7.81501675f, -0.00123395317f, -11.3417034f, -9.291678e-05f, 13.0550423f, -0.0165526029f, -12.2875986f, 0.0216152687f, 9.48293781f, -0.0207404513f, -5.87257862f, 0.00594298076f, 2.7546587f, 0.00306428014f, -0.869843781f, 0.000120253222f, 0.139193147f, 0.00288463687f},  // 48000
    {0.0541865639f, -3.4784596f, -0.0291100778f, 6.36317778f, -0.00848709419f, -8.54751492f, -0.0085116569f, 9.47693634f, -0.00834990945f, -8.81498718f, 0.0224529319f, 6.85401535f, -0.0259633847f, -4.39471006f, 0.016248649f, 2.19611692f, -0.0024087904f, -0.751043022f, 0.00674613705f, 0.131493181f, -0.00187763781f},  // 44100
    {0.154572994f, -2.37898827f, -0.0933104903f, 2.84868145f, -0.0624788031f, -2.64577174f, 0.0216354188f, 2.23697662f, -0.0558839329f, -1.67148149f, 0.0478147678f, 1.00595951f, 0.00222312589f, -0.459534585f, 0.0317409262f, 0.163781643f, -0.013905894f, -0.050320778f, 0.00651420653f, 0.0234789737f, -0.00881362706f},  // 32000
    {0.302969068f, -1.6127317f, -0.226139888f, 1.07977498f, -0.0858732387f, -0.256562591f, 0.0328293033f, -0.162767187f, -0.00915702898f, -0.226388931f, -0.0236414112f, 0.391207993f, -0.00584456045f, -0.221381396f, 0.0627610162f, 0.0450023524f, -8.28086741e-06f, 0.0200585183f, 0.00205861893f, 0.0030243909f, -0.0295013506f},  // 24000
    {0.336423039f, -1.49858975f, -0.255722404f, 0.873502731f, -0.118285701f, 0.122050226f, 0.119211487f, -0.80774945f, -0.0783448964f, 0.478547961f, -0.00469977921f, -0.124534585f, -0.00589500228f, -0.0406751037f, 0.0572422817f, 0.0833375528f, 0.00832043961f, -0.0423734784f, -0.0163538139f, 0.029772073f, -0.0176017657f},  // 22050
    {0.449152559f, -0.628206193f, -0.143517569f, 0.296617836f, -0.22784394f, -0.37256372f, -0.0141914012f, 0.00213767868f, 0.0407826267f, -0.420298189f, -0.123981632f, 0.221996501f, 0.0409756526f, 0.00613424368f, 0.104785033f, 0.0674762055f, -0.0186388772f, 0.0578482039f, -0.0319342837f, 0.0322275423f, 0.00541907735f},  // 16000
    {0.566194713f, -1.04800332f, -0.754644573f, 0.291563123f, 0.162421376f, -0.268059999f, 0.167442441f, 0.00819999631f, -0.189016044f, 0.450547338f, 0.309317827f, -0.330324024f, -0.27562961f, 0.0673936829f, 0.0064731068f, -0.0478425436f, 0.086475037f, 0.0163990781f, -0.0378898457f, 0.0180736426f, -0.00588215422f},  // 12000
    {0.581004977f, -0.510353267f, -0.53174907f, -0.318635643f, -0.142897993f, -0.202564135f, 0.175207049f, 0.147281542f, 0.0237794518f, 0.389526397f, 0.155584484f, -0.23313272f, -0.25344789f, -0.0524601899f, 0.0162846241f, -0.0250596181f, 0.0692046806f, 0.0244235732f, -0.0372161157f, 0.0181880109f, -0.00749618793f},  // 11025
    {0.536487877f, -0.250498712f, -0.421630353f, -0.431939423f, -0.00275953603f, -0.0342468098f, 0.0426784232f, -0.0467832871f, -0.102148645f, 0.264082998f, 0.14590773f, 0.151131302f, -0.0245986488f, -0.17556493f, -0.112023152f, -0.188230097f, -0.0406003408f, 0.054777205f, 0.0478866547f, 0.0470440984f, -0.0221793689f},  // 8000
};
constexpr float kButter[CLoudnessAnalyser::kRateCount][5] = {
    {0.986211896f, -1.97223377f, -1.97242379f, 0.97261399f, 0.986211896f},  // 48000
    {0.985001743f, -1.96977854f, -1.97000349f, 0.970228493f, 0.985001743f},  // 44100
    {0.97938931f, -1.95835376f, -1.95877862f, 0.959203482f, 0.97938931f},  // 32000
    {0.975318432f, -1.95002759f, -1.95063686f, 0.951246142f, 0.975318432f},  // 24000
    {0.973165214f, -1.94561028f, -1.94633043f, 0.947050691f, 0.973165214f},  // 22050
    {0.964545131f, -1.92783284f, -1.92909026f, 0.930347741f, 0.964545131f},  // 16000
    {0.960091412f, -1.91858947f, -1.92018282f, 0.921776175f, 0.960091412f},  // 12000
    {0.958569169f, -1.91542113f, -1.91713834f, 0.918855608f, 0.958569169f},  // 11025
    {0.945976853f, -1.88903308f, -1.89195371f, 0.894874334f, 0.945976853f},  // 8000
};

// Halving FIR: odd length, cut-off at 0.23 of the input rate (20.3 kHz when 88200 Hz is halved),
// Blackman window, unity gain at 0 Hz.
constexpr int32_t kHalverTaps = 63;

struct SHalverKernel {
    float taps[kHalverTaps];
    SHalverKernel() {
        constexpr double kPi = 3.14159265358979323846;
        constexpr double cutoff = 0.23;
        const int32_t mid = kHalverTaps / 2;
        double total = 0.0;
        double values[kHalverTaps];
        for (int32_t k = 0; k < kHalverTaps; ++k) {
            const double t = k - mid;
            const double sinc = t == 0 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * t) / (kPi * t);
            const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * k / (kHalverTaps - 1)) +
                             0.08 * std::cos(4.0 * kPi * k / (kHalverTaps - 1));
            values[k] = sinc * w;
            total += values[k];
        }
        for (int32_t k = 0; k < kHalverTaps; ++k) taps[k] = static_cast<float>(values[k] / total);
    }
};

const SHalverKernel& HalverKernel() {
    static const SHalverKernel kernel;
    return kernel;
}


// The left and right samples of one frame side by side: the two channels' filters run in the lanes
// of one register, each lane computing exactly what a filter of its own would.
typedef float StereoPair __attribute__((vector_size(8), may_alias));

// Flushes denormal numbers to 0 so that silent passages do not slow the filters down.
inline StereoPair Flush(StereoPair v) { return (v + 1e-20f) - 1e-20f; }

// One output of the recursion y[i] = b0 x[i] + b1 x[i-1] + ... - a1 y[i-1] - ..., at pointers that
// stand at frame i (with the history in front). The terms of the older frames are added first and
// those of the frame just before last, so that a frame waits for its predecessor only for one
// multiplication and two additions and the recursion runs at the speed of that chain.
template <int order>
inline StereoPair FilterStep(const StereoPair* x, const StereoPair* y, const StereoPair* coef) {
    StereoPair acc = coef[0] * x[0];
    for (int32_t k = order; k >= 1; --k) acc += coef[2 * k] * x[-k] - coef[2 * k - 1] * y[-k];
    return acc;
}

} // namespace

CLoudnessAnalyser::CLoudnessAnalyser() = default;

CLoudnessAnalyser::~CLoudnessAnalyser() { FreeBuffers(); }

void CLoudnessAnalyser::FreeBuffers() {
    mWindowPowers = {};
    for (auto& b : mBuffers) b = {};
    mHalvers = {};
    mCapacity = 0;
    mInitialised = false;
}

void CLoudnessAnalyser::Init(double sampleRate, double lengthSamples, int32_t largestFeed) {
    if (mInitialised) return;
    mSum = 0.0;
    mSampleCount = 0;
    mWindowCount = 0;
    mFeedCount = 0;
    mUnsupported = false;
    mRateIndex = 0;
    mWindow = 2205;

    // Rates above the filters' table are halved until they reach it.
    // No rate of the table is near 10^12 Hz; beyond it (or not a number) the value is not converted.
    int64_t rate = sampleRate > 0.0 && sampleRate < 1e12 ? static_cast<int64_t>(sampleRate) : 0;
    int32_t halvings = 0;
    auto find = [](int64_t r) {
        for (int32_t i = 0; i < kRateCount; ++i)
            if (kRates[i] == r) return i;
        return -1;
    };
    while (find(rate) < 0 && rate > kRates[0] && rate % 2 == 0) {
        rate /= 2;
        ++halvings;
    }
    const int32_t index = find(rate);
    if (index < 0) {
        mUnsupported = true;
    } else {
        mRateIndex = index;
        mWindow = kWindows[index];
    }
    const double length = lengthSamples / static_cast<double>(int64_t{1} << halvings);
    const double capacity = std::trunc(length / mWindow + 5.0);
    if (!(lengthSamples >= 1.0) || !(capacity >= 1.0) || capacity > 1e9 || largestFeed < 1 ||
        mUnsupported)
        return;

    if (static_cast<int32_t>(capacity) != mCapacity || mWindowPowers.empty()) {
        mCapacity = static_cast<int32_t>(capacity);
        mWindowPowers.assign(static_cast<size_t>(mCapacity), 0.0);
    }
    int32_t filterLargest = largestFeed;
    mHalvers.resize(static_cast<size_t>(halvings));
    for (auto& h : mHalvers) {
        h.largestInput = filterLargest;
        h.keepNext = true;
        for (int32_t c = 0; c < 2; ++c) {
            h.in[c].assign(static_cast<size_t>(kHalverTaps - 1 + filterLargest), 0.0f);
            h.out[c].resize(static_cast<size_t>(filterLargest / 2 + 1));
        }
        filterLargest = filterLargest / 2 + 1;
    }
    for (auto& b : mBuffers) {
        if (b.empty() || filterLargest != mFilterLargestFeed)
            b.resize(2 * static_cast<size_t>(kHistory + filterLargest));
        std::fill(b.begin(), b.begin() + 2 * kHistory, 0.0f);
    }
    mLargestFeed = largestFeed;
    mFilterLargestFeed = filterLargest;
    mInitialised = true;
}

int32_t CLoudnessAnalyser::Halve(SHalver& h, const float* left, const float* right,
                                 int32_t frames) {
    const float* taps = HalverKernel().taps;
    constexpr int32_t kKeep = kHalverTaps - 1;
    const float* source[2] = {left, right};
    int32_t produced = 0;
    for (int32_t c = 0; c < 2; ++c) {
        float* in = h.in[c].data();
        std::memcpy(in + kKeep, source[c], sizeof(float) * static_cast<size_t>(frames));
        bool keep = h.keepNext;
        int32_t n = 0;
        for (int32_t i = 0; i < frames; ++i, keep = !keep) {
            if (!keep) continue;
            const float* x = in + i;
            float acc = 0.0f;
            for (int32_t k = 0; k < kHalverTaps; ++k) acc += taps[k] * x[k];
            h.out[c][static_cast<size_t>(n++)] = acc;
        }
        std::memmove(in, in + frames, sizeof(float) * kKeep);
        produced = n;
        if (c == 1) h.keepNext = keep;
    }
    return produced;
}

void CLoudnessAnalyser::Feed(const float* left, const float* right, int32_t frames) {
    if (!mInitialised || left == nullptr || right == nullptr || mUnsupported) return;
    ++mFeedCount;
    if (frames > mLargestFeed) {
        mInitialised = false;
        return;
    }
    if (frames <= 0) return;
    for (auto& h : mHalvers) {
        frames = Halve(h, left, right, frames);
        left = h.out[0].data();
        right = h.out[1].data();
    }
    FeedFiltered(left, right, frames);
}

void CLoudnessAnalyser::FeedFiltered(const float* left, const float* right, int32_t frames) {
    if (frames <= 0) return;
    auto* x = reinterpret_cast<StereoPair*>(mBuffers[0].data()) + kHistory;
    auto* yule = reinterpret_cast<StereoPair*>(mBuffers[1].data()) + kHistory;
    auto* butter = reinterpret_cast<StereoPair*>(mBuffers[2].data()) + kHistory;
    // Denormal values are flushed once, where they enter a filter's history.
    for (int32_t i = 0; i < frames; ++i) x[i] = Flush(StereoPair{left[i], right[i]});
    // Each coefficient in both lanes, once for the whole feed.
    StereoPair yuleCoef[21], butterCoef[5];
    for (int32_t k = 0; k < 21; ++k) yuleCoef[k] = StereoPair{kYule[mRateIndex][k], kYule[mRateIndex][k]};
    for (int32_t k = 0; k < 5; ++k) butterCoef[k] = StereoPair{kButter[mRateIndex][k], kButter[mRateIndex][k]};
    for (int32_t i = 0; i < frames; ++i) {
        yule[i] = Flush(FilterStep<10>(x + i, yule + i, yuleCoef));
        // The Butterworth filter's own history is flushed as it is read; its output is summed as it is.
        StereoPair acc = butterCoef[0] * yule[i];
        for (int32_t k = 2; k >= 1; --k) acc += butterCoef[2 * k] * yule[i - k] - butterCoef[2 * k - 1] * Flush(butter[i - k]);
        butter[i] = acc;
    }
    // The window sums: a run of frames up to the next window's end at a time, in two sums that
    // alternate, so that the additions do not wait for each other frame by frame.
    const uint32_t full = 2u * static_cast<uint32_t>(mWindow);
    for (int32_t i = 0; i < frames;) {
        const bool emits = mWindowCount < mCapacity - 1;
        const int32_t toEnd = emits && mSampleCount < full ? static_cast<int32_t>((full - mSampleCount + 1) / 2) : frames - i;
        const int32_t end = std::min(frames, i + std::max(toEnd, 1));
        double sums[2] = {0.0, 0.0};
        for (int32_t j = i; j < end; ++j) {
            const double l = butter[j][0], r = butter[j][1];
            sums[j & 1] += l * l + r * r;
        }
        mSum += sums[0] + sums[1];
        mSampleCount += 2u * static_cast<uint32_t>(end - i);
        i = end;
        if (mSampleCount >= full && emits) {
            mWindowPowers[static_cast<size_t>(mWindowCount)] = mSum / mSampleCount;
            ++mWindowCount;
            mWindowPowers[static_cast<size_t>(mWindowCount)] = 0.0;
            mSum = 0.0;
            mSampleCount = 0;
        }
    }
    for (auto& b : mBuffers)
        std::memmove(b.data(), b.data() + 2 * frames, sizeof(StereoPair) * kHistory);
}

double CLoudnessAnalyser::GetGain() {
    if (!mInitialised || mFeedCount == 0 || mUnsupported || mWindowCount >= mCapacity) return 0.0;
    const int32_t n = mWindowCount;
    std::sort(mWindowPowers.begin(), mWindowPowers.begin() + n);
    const int32_t first = static_cast<int32_t>(0.95 * n);
    double total = 0.0;
    int32_t taken = 0;
    for (int32_t p = first; p < n && p < 0.96 * n; ++p) {
        total += 10.0 * std::log10(mWindowPowers[static_cast<size_t>(p)] + 1e-10);
        ++taken;
    }
    if (taken == 0) return 0.0;
    return kTargetLevel - total / taken;
}

void CLoudnessAnalyser::StoreAutoGain(CSongInfo& song) {
    if (song.mHasAutoGain) return;
    const double gain = GetGain();
    song.mAutoGain = gain == 0.0 ? -0.001 : gain;
    song.mAutoGainAdjust = 0.0;
    song.mHasAutoGain = true;
}
