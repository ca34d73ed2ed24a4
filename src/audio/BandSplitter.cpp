#include "audio/BandSplitter.h"

#include "effects/LRFilter.h"
#include "effects/SineTables.h"

#include <algorithm>

namespace {

band_splitter::Section Coefficients(const lr_filter& f) { return {f.a0, f.a1, f.a2, f.b1, f.b2}; }

inline float RunSection(const band_splitter::Section& c, band_splitter::SectionState& s, float x) {
    double y = c.a0 * x + c.a1 * s.x1 + c.a2 * s.x2 - c.b1 * s.y1 - c.b2 * s.y2;
    y = (y + 1e-18) - 1e-18;  // flushes denormals out of the feedback
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = static_cast<float>(y);
    return s.y1;
}

}  // namespace

band_splitter::band_splitter(int32_t lowCrossover, int32_t highCrossover) : fa(lowCrossover), fb(highCrossover) {
    Design(static_cast<int32_t>(EffectOutputRate()));
}

void band_splitter::Design(int32_t sampleRate) {
    if (sampleRate <= 0) return;
    const auto rate = static_cast<uint32_t>(sampleRate);
    // A crossover at or above half the rate would make an unstable section.
    const uint32_t highest = std::max(rate / 2, 2u) - 1;
    const uint32_t a = std::min(static_cast<uint32_t>(std::max(fa, 1)), highest);
    const uint32_t b = std::min(static_cast<uint32_t>(std::max(fb, 1)), highest);
    mSections[0] = Coefficients(lr2_lpf(a, rate));
    mSections[1] = Coefficients(lr2_lpf(b, rate));
    mSections[2] = Coefficients(lr2_hpf(b, rate));
    mSections[3] = Coefficients(lr2_hpf(a, rate));
    mSections[4] = Coefficients(lr2_lpf(b, rate));
    mSections[5] = Coefficients(lr2_hpf(b, rate));
    mSampleRate = sampleRate;
}

void band_splitter::FollowOutputRate() {
    const auto rate = static_cast<int32_t>(EffectOutputRate());
    if (rate != mSampleRate) Design(rate);
}

float band_splitter::ProcessSample(StateSet& st, float x) {
    const float low = RunSection(mSections[0], st.s[0], x);
    const float m = RunSection(mSections[1], st.s[1], low);
    const float b = RunSection(mSections[2], st.s[2], low);
    const float h = -RunSection(mSections[3], st.s[3], x);
    const float r = RunSection(mSections[4], st.s[4], h);
    const float q = RunSection(mSections[5], st.s[5], h);
    // m - b: the low band through the high crossover's all-pass; r: the mid band; -q: the high band.
    return static_cast<float>((m - b) * mLow + r * mMid - q * mHigh);
}

void band_splitter::ProcessStereo(float* block, int32_t frames) {
    FollowOutputRate();
    for (int32_t i = 0; i < frames; ++i) {
        block[2 * i] = ProcessSample(mStates[0], block[2 * i]);
        block[2 * i + 1] = ProcessSample(mStates[1], block[2 * i + 1]);
        if (i % kStepFrames == 0) StepGains();
    }
}

void band_splitter::ProcessMono(float* samples, int32_t count) {
    FollowOutputRate();
    for (int32_t i = 0; i < count; ++i) {
        samples[i] = ProcessSample(mStates[0], samples[i]);
        if (i % kStepFrames == 0) StepGains();
    }
}

void band_splitter::StepGains() {
    const double tl = mTargetLow.load(std::memory_order_relaxed);
    const double tm = mTargetMid.load(std::memory_order_relaxed);
    const double th = mTargetHigh.load(std::memory_order_relaxed);
    int32_t countdown = mCountdown.load(std::memory_order_acquire);
    if (countdown <= 0) {
        mLow = tl, mMid = tm, mHigh = th;
        return;
    }
    if (mLow != tl) mLow += (tl - mLow) / countdown;
    if (mMid != tm) mMid += (tm - mMid) / countdown;
    if (mHigh != th) mHigh += (th - mHigh) / countdown;
    // A restart by the owner in the meantime wins over this step's count.
    mCountdown.compare_exchange_strong(countdown, countdown - 1, std::memory_order_acq_rel);
}

void band_splitter::Reset() {
    mStates[0] = StateSet();
    mStates[1] = StateSet();
}

void band_splitter::SetTargets(double low, double mid, double high) {
    mTargetLow.store(low, std::memory_order_relaxed);
    mTargetMid.store(mid, std::memory_order_relaxed);
    mTargetHigh.store(high, std::memory_order_relaxed);
    mCountdown.store(mStepCount, std::memory_order_release);
}
