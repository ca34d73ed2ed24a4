// CTapTempoControl: the tap tempo of an effect insert. Every tap interval is folded into one octave
// window chosen from the first interval; the tempo is the mean of the last ten folded values.
//
// So far the taps and the reset are here; the control's own time-out task arrives with the rest
// of the tap-tempo controls.
#pragma once

#include <cstdint>

class CTapTempoControl {
public:
    CTapTempoControl();

    // One tap at the current tick. The first tap starts a sequence, the second only chooses the
    // window, every later one records a tempo value.
    void Tap();

    uint64_t mLastTap = 0;       // ms
    uint64_t mLastActivity = 0;  // ms
    int32_t mState = 0;          // 0 idle, 1 first tap done, 2 running
    double mTempo = 0.0;         // BPM, the mean of the history
    double mInterval = 0.0;      // ms
    double mWindowUpper = 0.0;   // ms
    double mWindowLower = 0.0;   // ms
    int32_t mHistoryCount = 0;   // earlier values in the ring, at most 9
    int32_t mRingIndex = 0;
    int32_t mTotalTaps = 0;
    float mHistory[10] = {};
    bool mEnabled = true;
};

// Counters, times, window and history to 0; enabled again.
void ResetTapTempoCounter(CTapTempoControl& control);
