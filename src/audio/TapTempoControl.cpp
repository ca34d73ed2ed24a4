/*
 * Tap moves mState from 0 to 2, then turns each further positive interval into a BPM value in a
 * ten-slot ring. ResetTapTempoCounter returns mState to 0, so the next tap begins a new sequence.
 * Each window spans one octave, its upper bound twice its lower.
 */
#include "audio/TapTempoControl.h"

#include "platform/Threads.h"

namespace {

// The octave window chosen from the first interval of a sequence.
void ChooseWindow(CTapTempoControl& c, double interval) {
    if (interval <= 400.0) {
        c.mWindowUpper = 500.0, c.mWindowLower = 250.0;
    } else if (interval < 600.0) {
        c.mWindowUpper = 750.0, c.mWindowLower = 375.0;
    } else if (interval < 800.0) {
        c.mWindowUpper = 1000.0, c.mWindowLower = 500.0;
    } else {
        c.mWindowUpper = 1500.0, c.mWindowLower = 750.0;
    }
}

}  // namespace

CTapTempoControl::CTapTempoControl() = default;

void ResetTapTempoCounter(CTapTempoControl& c) {
    c.mLastTap = c.mLastActivity = 0;
    c.mState = 0;
    c.mTempo = c.mInterval = c.mWindowUpper = c.mWindowLower = 0.0;
    c.mHistoryCount = c.mRingIndex = c.mTotalTaps = 0;
    for (float& value : c.mHistory) value = 0.0f;
    c.mEnabled = true;
}

void CTapTempoControl::Tap() {
    const uint64_t now = platform::MillisecondClock();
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
        ChooseWindow(*this, interval);
        mInterval = interval;
        mState = 2;
        return;
    }
    // Zero would stay zero in the doubling loop below and never end it.
    if (interval <= 0.0) return;
    // After a first interval of 500 ms the window is 375 to 750, so 1000 ms folds to 500 and
    // records 120 BPM.
    double folded = interval;
    while (folded > mWindowUpper) folded *= 0.5;
    while (mWindowLower >= folded) folded *= 2.0;
    mInterval = folded;
    mHistory[mRingIndex] = static_cast<float>(60000.0 / folded);
    mRingIndex = (mRingIndex + 1) % 10;
    double sum = 0.0;
    // mHistoryCount excludes the value just written, hence the inclusive bound: the first pass
    // averages one value, a full ring ten.
    for (int32_t i = 0; i <= mHistoryCount; ++i) sum += mHistory[i];
    mTempo = sum / (mHistoryCount + 1);
    if (mHistoryCount < 9) ++mHistoryCount;
    ++mTotalTaps;
}
