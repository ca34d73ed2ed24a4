// CTapTempoControl: the tap tempo of an effect insert. Every tap interval is folded into one octave
// window chosen from the first interval; the tempo is the mean of the last ten folded values. Its
// task ends a running sequence after five beats without a tap.
//
// Also here: the octave window and the folding that the decks' tap buttons share.
//
// Threads: the insert taps it on the sender's thread; the task runs on the GUI thread. The tap, the
// reset and the task take the control's lock; the owner reads the fields on the thread that tapped.
// The owner deletes it only once no tap can arrive; the destructor leaves the scheduler.
#pragma once

#include "core/Lock.h"
#include "core/Task.h"

#include <cstdint>

// The octave window (ms) chosen from the first interval of a sequence.
struct TapWindow {
    double upper = 0.0;
    double lower = 0.0;
};
TapWindow ChooseTapWindow(double intervalMs);
// The interval halved while above the window's upper bound, then doubled while not above its lower.
double FoldTapInterval(double intervalMs, const TapWindow& window);

class CTapTempoControl : public CTask {
public:
    CTapTempoControl();
    ~CTapTempoControl() override;

    // One tap at the current tick. The first tap starts a sequence, the second only chooses the
    // window, every later one records a tempo value.
    void Tap();

    // 1 while enabled and a sequence runs, else 0.
    float GetUrgency(uint32_t now) override;
    // Ends the sequence once five beats at its tempo passed without a tap.
    void Run() override;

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
    CLock mLock;
};

// Counters, times, window and history to 0; enabled again.
void ResetTapTempoCounter(CTapTempoControl& control);
