#include "audio/TapTempoControl.h"

#include "platform/Threads.h"

namespace {

// Beats without a tap after which a sequence ends.
constexpr double kSilentBeats = 5.0;

}  // namespace

TapWindow ChooseTapWindow(double interval) {
    if (interval <= 400.0) return {500.0, 250.0};
    if (interval < 600.0) return {750.0, 375.0};
    if (interval < 800.0) return {1000.0, 500.0};
    return {1500.0, 750.0};
}

double FoldTapInterval(double interval, const TapWindow& window) {
    // A window of nothing (no sequence yet) folds nothing: the loops below would never end.
    if (!(window.lower > 0.0) || !(window.upper > window.lower) || !(interval > 0.0)) return interval;
    while (interval > window.upper) interval *= 0.5;
    while (window.lower >= interval) interval *= 2.0;
    return interval;
}

CTapTempoControl::CTapTempoControl() = default;

CTapTempoControl::~CTapTempoControl() { Deactivate(); }

void ResetTapTempoCounter(CTapTempoControl& c) {
    CLockGuard guard(c.mLock);
    c.mLastTap = c.mLastActivity = 0;
    c.mState = 0;
    c.mTempo = c.mInterval = c.mWindowUpper = c.mWindowLower = 0.0;
    c.mHistoryCount = c.mRingIndex = c.mTotalTaps = 0;
    for (float& value : c.mHistory) value = 0.0f;
    c.mEnabled = true;
}

void CTapTempoControl::Tap() {
    const uint64_t now = platform::MillisecondClock();
    CLockGuard guard(mLock);
    if (mState == 0) {
        ResetTapTempoCounter(*this);
        mLastTap = now;
        mState = 1;
        return;
    }
    const double interval = static_cast<double>(static_cast<int64_t>(now - mLastTap));
    mLastActivity = now;
    mLastTap = now;
    if (mState == 1) {
        const TapWindow window = ChooseTapWindow(interval);
        mWindowUpper = window.upper, mWindowLower = window.lower;
        mInterval = interval;
        mState = 2;
        Activate();
        return;
    }
    if (interval <= 0.0) return;
    const double folded = FoldTapInterval(interval, {mWindowUpper, mWindowLower});
    mInterval = folded;
    mHistory[mRingIndex] = static_cast<float>(60000.0 / folded);
    mRingIndex = (mRingIndex + 1) % 10;
    double sum = 0.0;
    for (int32_t i = 0; i <= mHistoryCount; ++i) sum += mHistory[i];
    mTempo = sum / (mHistoryCount + 1);
    if (mHistoryCount < 9) ++mHistoryCount;
    ++mTotalTaps;
}

float CTapTempoControl::GetUrgency(uint32_t) {
    CLockGuard guard(mLock);
    return mEnabled && mState != 0 ? 1.0f : 0.0f;
}

void CTapTempoControl::Run() {
    CLockGuard guard(mLock);
    if (!mEnabled || mState != 2 || !(mTempo > 0.0)) return;
    const uint64_t now = platform::MillisecondClock();
    if (static_cast<double>(static_cast<int64_t>(now - mLastActivity)) > 60000.0 / mTempo * kSilentBeats) {
        mState = 0;
        Deactivate();
    }
}
