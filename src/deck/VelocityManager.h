// CVelocityManager: the rate of one deck as the sync layer sees it. So far the least the transport
// needs: the rate, the target of a running rate ramp, the changed mark, the reverse flag and the
// nudge with its limits. Written by the GUI, MIDI and hardware threads and by the decoder's render
// block; plain atomics, no lock.
#pragma once

#include <algorithm>
#include <atomic>

class CVelocityManager {
public:
    // Adds to the rate: limited to 0..2 while following a leader, else to 0..1000.
    void Nudge(double delta) {
        const double limit = mFollowingLeader.load(std::memory_order_relaxed) ? 2.0 : 1000.0;
        const double rate = std::clamp(mRate.load(std::memory_order_relaxed) + delta, 0.0, limit);
        mRate.store(rate, std::memory_order_relaxed);
        mTargetRate.store(rate, std::memory_order_relaxed);
    }
    // A rate ramp runs while the target differs from the rate by more than 0.005.
    bool IsRamping() const {
        const double d = mTargetRate.load(std::memory_order_relaxed) - mRate.load(std::memory_order_relaxed);
        return d > 0.005 || d < -0.005;
    }
    // The rate was set from outside the sync layer; followers read it from here.
    void RateChanged() { mRateChanges.fetch_add(1, std::memory_order_relaxed); }
    double GetSignedRate() const {
        const double rate = mRate.load(std::memory_order_relaxed);
        return mReverse.load(std::memory_order_relaxed) ? -rate : rate;
    }

    std::atomic<double> mRate{1.0};
    std::atomic<double> mTargetRate{1.0};
    std::atomic<bool> mChanged{false};
    std::atomic<bool> mReverse{false};
    std::atomic<bool> mFollowingLeader{false};
    std::atomic<double> mBpm{0.0};
    std::atomic<int32_t> mRateChanges{0};
};
