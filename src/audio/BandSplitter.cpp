#include "audio/BandSplitter.h"

#include "effects/LRFilter.h"
#include "effects/SineTables.h"

#include <algorithm>

namespace {

band_splitter::Section Coefficients(const lr_filter& f) { return {f.a0, f.a1, f.a2, f.b1, f.b2}; }

// The six sections run as three pairs side by side: (0, 3) on the input, (1, 2) on the low band
// and (4, 5) on the negated high path. Each lane computes what one section computes alone, in the
// same order, so the pairs give the same floats as the sections one by one.
using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));
constexpr int32_t kPairSections[3][2] = {{0, 3}, {1, 2}, {4, 5}};

struct PairCoefficients {
    Pair a0, a1, a2, b1, b2;
};
// The history holds the stored floats, widened.
struct PairHistory {
    Pair x1, x2, y1, y2;
};

[[gnu::always_inline]] inline FloatPair RunPair(const PairCoefficients& c, PairHistory& h, Pair x) {
    Pair y = c.a0 * x + c.a1 * h.x1 + c.a2 * h.x2 - c.b1 * h.y1 - c.b2 * h.y2;
    y = (y + 1e-18) - 1e-18;  // flushes denormals out of the feedback
    const FloatPair out = __builtin_convertvector(y, FloatPair);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = __builtin_convertvector(out, Pair);
    return out;
}

}  // namespace

// One channel's sections with their history held in registers over a run of samples.
class band_splitter::Channel {
public:
    Channel(const band_splitter& owner, const StateSet& states) {
        for (int32_t p = 0; p < 3; ++p) {
            const Section& l = owner.mSections[kPairSections[p][0]];
            const Section& r = owner.mSections[kPairSections[p][1]];
            c[p] = {Pair{l.a0, r.a0}, Pair{l.a1, r.a1}, Pair{l.a2, r.a2}, Pair{l.b1, r.b1}, Pair{l.b2, r.b2}};
            const SectionState& sl = states.s[kPairSections[p][0]];
            const SectionState& sr = states.s[kPairSections[p][1]];
            h[p] = {Pair{sl.x1, sr.x1}, Pair{sl.x2, sr.x2}, Pair{sl.y1, sr.y1}, Pair{sl.y2, sr.y2}};
        }
        Gains(owner);
    }
    void Gains(const band_splitter& owner) {
        low = owner.mLow;
        mid = owner.mMid;
        high = owner.mHigh;
    }
    void Store(StateSet& states) const {
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t lane = 0; lane < 2; ++lane) {
                SectionState& s = states.s[kPairSections[p][lane]];
                s.x1 = static_cast<float>(h[p].x1[lane]);
                s.x2 = static_cast<float>(h[p].x2[lane]);
                s.y1 = static_cast<float>(h[p].y1[lane]);
                s.y2 = static_cast<float>(h[p].y2[lane]);
            }
    }
    [[gnu::always_inline]] float Run(float x) {
        const FloatPair first = RunPair(c[0], h[0], Pair{x, x});
        const float lowBand = first[0];
        const float highPath = -first[1];
        const FloatPair m_b = RunPair(c[1], h[1], Pair{lowBand, lowBand});
        const FloatPair r_q = RunPair(c[2], h[2], Pair{highPath, highPath});
        const float m = m_b[0], b = m_b[1], r = r_q[0], q = r_q[1];
        // m - b: the low band through the high crossover's all-pass; r: the mid band; -q: the high band.
        return static_cast<float>((m - b) * low + r * mid - q * high);
    }

private:
    PairCoefficients c[3];
    PairHistory h[3];
    double low, mid, high;
};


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
    Channel channel(*this, st);
    const float y = channel.Run(x);
    channel.Store(st);
    return y;
}

void band_splitter::ProcessStereo(float* block, int32_t frames) {
    FollowOutputRate();
    Channel left(*this, mStates[0]), right(*this, mStates[1]);
    for (int32_t i = 0; i < frames; ++i) {
        block[2 * i] = left.Run(block[2 * i]);
        block[2 * i + 1] = right.Run(block[2 * i + 1]);
        if (i % kStepFrames == 0) {
            StepGains();
            left.Gains(*this);
            right.Gains(*this);
        }
    }
    left.Store(mStates[0]);
    right.Store(mStates[1]);
}

void band_splitter::ProcessMono(float* samples, int32_t count) {
    FollowOutputRate();
    Channel channel(*this, mStates[0]);
    for (int32_t i = 0; i < count; ++i) {
        samples[i] = channel.Run(samples[i]);
        if (i % kStepFrames == 0) {
            StepGains();
            channel.Gains(*this);
        }
    }
    channel.Store(mStates[0]);
}

namespace {

// Two splitters side by side, the first in the first lane of every pair and the second in the
// second: each lane runs its splitter's six sections as Channel::Run runs them, in the same order,
// so the lanes give the floats of the splitters one by one. Where Channel::Run pairs a splitter's
// sections, this pairs the splitters, so that each section's wait on its last output is shared.
class SplitterPair {
public:
    SplitterPair(const band_splitter& first, const band_splitter& second) {
        for (int32_t k = 0; k < 6; ++k) {
            const band_splitter::Section& l = first.mSections[k];
            const band_splitter::Section& r = second.mSections[k];
            c[k] = {Pair{l.a0, r.a0}, Pair{l.a1, r.a1}, Pair{l.a2, r.a2}, Pair{l.b1, r.b1}, Pair{l.b2, r.b2}};
            const band_splitter::SectionState& sl = first.mStates[0].s[k];
            const band_splitter::SectionState& sr = second.mStates[0].s[k];
            h[k] = {Pair{sl.x1, sr.x1}, Pair{sl.x2, sr.x2}, Pair{sl.y1, sr.y1}, Pair{sl.y2, sr.y2}};
        }
        Gains(first, second);
    }
    void Gains(const band_splitter& first, const band_splitter& second) {
        low = Pair{first.mLow, second.mLow};
        mid = Pair{first.mMid, second.mMid};
        high = Pair{first.mHigh, second.mHigh};
    }
    void Store(band_splitter& first, band_splitter& second) const {
        for (int32_t k = 0; k < 6; ++k)
            for (int32_t lane = 0; lane < 2; ++lane) {
                band_splitter::SectionState& s = (lane == 0 ? first : second).mStates[0].s[k];
                s.x1 = static_cast<float>(h[k].x1[lane]);
                s.x2 = static_cast<float>(h[k].x2[lane]);
                s.y1 = static_cast<float>(h[k].y1[lane]);
                s.y2 = static_cast<float>(h[k].y2[lane]);
            }
    }
    [[gnu::always_inline]] FloatPair Run(FloatPair x) {
        const Pair in = __builtin_convertvector(x, Pair);
        const FloatPair lowBand = RunPair(c[0], h[0], in);
        const FloatPair highPath = -RunPair(c[3], h[3], in);
        const Pair lowIn = __builtin_convertvector(lowBand, Pair);
        const Pair highIn = __builtin_convertvector(highPath, Pair);
        const FloatPair m = RunPair(c[1], h[1], lowIn);
        const FloatPair b = RunPair(c[2], h[2], lowIn);
        const FloatPair r = RunPair(c[4], h[4], highIn);
        const FloatPair q = RunPair(c[5], h[5], highIn);
        const Pair y = __builtin_convertvector(m - b, Pair) * low + __builtin_convertvector(r, Pair) * mid -
                       __builtin_convertvector(q, Pair) * high;
        return __builtin_convertvector(y, FloatPair);
    }

private:
    PairCoefficients c[6];
    PairHistory h[6];
    Pair low, mid, high;
};

}  // namespace

void band_splitter::ProcessMonoPair(band_splitter& first, float* a, band_splitter& second, float* b, int32_t count) {
    first.FollowOutputRate();
    second.FollowOutputRate();
    SplitterPair pair(first, second);
    for (int32_t i = 0; i < count; ++i) {
        const FloatPair y = pair.Run(FloatPair{a[i], b[i]});
        a[i] = y[0];
        b[i] = y[1];
        if (i % kStepFrames == 0) {
            first.StepGains();
            second.StepGains();
            pair.Gains(first, second);
        }
    }
    pair.Store(first, second);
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
