// CMIDIClock: the MIDI clock that the program sends to the controllers: 24 clock messages (F8) per
// beat at the tempo it runs at, and the beat in the bar (BA 02 beat) whenever it changes. The deck
// side starts it, sets its tempo and beat phase; the MIDI manager's worker collects what is due and
// sleeps until the next due time, woken at once through the callback when the clock starts or the
// beat changes.
//
// Threads: the fields are atomics: the deck side may write them on the audio thread (the callback
// it calls then must not block); the worker reads them. Times are microseconds of the steady clock.
#pragma once

#include "controllers/MIDIOutRecord.h"

#include <atomic>
#include <functional>

class CMIDIClock {
public:
    explicit CMIDIClock(std::function<void()> callback);
    CMIDIClock(const CMIDIClock&) = delete;
    CMIDIClock& operator=(const CMIDIClock&) = delete;

    // Runs the clock at the tempo (beats per minute) from now; a tempo of 0 or less does not run it.
    void Start(double tempo);
    void Stop();
    // A new tempo for a running clock; 0 or less stops it.
    void SetTempo(double tempo);
    // The position in the bar (1.0 = one bar of four beats): phase x 96 steps, 24 per beat, gives
    // the beat 1 to 4; below 0 the beat is 0. Only while running.
    void SetBeatPhase(float phase);
    bool IsRunning() const { return mRunning.load(); }
    int32_t GetCurrentBeat() const { return mCurrentBeat.load(); }

    // What is due now: the beat message when the beat changed, and one clock message when the next
    // clock time has come, or comes within `aheadMicroseconds` (a late one catches up over the
    // following calls). The clock message carries its due time.
    MIDIOutRecordList CollectDueMessages();
    MIDIOutRecordList CollectDueMessages(double nowMicroseconds, double aheadMicroseconds = 0.0);
    // When the next message is due, in microseconds: now while a beat change waits, else the next
    // clock's time.
    double NextDueTime() const;

    static double ClockIntervalMicroseconds(double tempo) { return 60000000.0 / (tempo * 24.0); }
    static double BeatIntervalMicroseconds(double tempo) { return 60000000.0 / tempo; }
    static int32_t BeatOfPhase(float phase);
    static double NowMicroseconds();

private:
    std::function<void()> mCallback;
    std::atomic<bool> mRunning{false};
    std::atomic<double> mTempo{0.0};
    std::atomic<int32_t> mLastBeatSent{0};
    std::atomic<int32_t> mCurrentBeat{0};
    MIDIOutRecord mClockMessage;
    MIDIOutRecord mBeatMessage;
    std::atomic<double> mLastClockTime{0.0};
    std::atomic<double> mLastBeatTime{0.0};
};
