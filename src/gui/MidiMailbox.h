// CMidiMailbox: what a controller's thread hands a GUI control for the GUI thread to apply. It
// holds the latest absolute value (which overtakes the relative steps that came before it) and the
// steps that came after, summed and held to the 32-bit range. Any thread puts; the GUI thread takes
// everything at once. The lock is held only to copy the contents.
#pragma once

#include "core/Lock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

template <class Value>
class CMidiMailbox {
public:
    struct Contents {
        bool hasValue = false;
        Value value{};
        int64_t steps = 0;
    };

    void PutValue(const Value& value) {
        CLockGuard guard(mLock);
        mContents.hasValue = true;
        mContents.value = value;
        mContents.steps = 0;
        mPending.store(true);
    }

    // Direction 0 adds the steps, 1 takes them away.
    void AddSteps(int32_t direction, int32_t steps) {
        CLockGuard guard(mLock);
        const int64_t limit = std::numeric_limits<int32_t>::max();
        mContents.steps = std::clamp<int64_t>(mContents.steps + (direction == 0 ? steps : -int64_t(steps)), -limit, limit);
        mPending.store(true);
    }

    bool IsPending() const { return mPending.load(); }

    // Empties the mailbox into `out`; false when nothing was put since the last take.
    bool Take(Contents& out) {
        CLockGuard guard(mLock);
        if (!mPending.exchange(false)) return false;
        out = mContents;
        mContents = Contents();
        return true;
    }

private:
    CLock mLock;
    Contents mContents;
    std::atomic<bool> mPending{false};
};
