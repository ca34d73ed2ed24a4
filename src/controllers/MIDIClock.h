// CMIDIClock: the MIDI clock that the program sends to the controllers: 24 clock messages (F8) per
// beat at the tempo it runs at, and the beat in the bar (BA 02 beat) whenever it changes. The deck
// side starts it, sets its tempo and beat phase; the MIDI manager's worker collects what is due and
// sleeps until the next due time, woken at once through the callback when the clock starts or the
// beat changes.
//
// Each message carries the time it is due. A beat change is decided on the audio thread, block by
// block, but the worker sends it: when the deck side also gives the rate at which its phase runs,
// the clock knows when the next beat comes, and the worker sends that beat ahead of its time (as
// far ahead as it sends clocks), stamped with it, so a port that holds messages until their time
// puts it where the beat falls however late the worker wakes. A change nobody foresaw (a jump, a
// restart) goes at once, stamped with the time the audio thread saw it. A forecast holds only while
// the audio keeps coming: when the deck side also gives the length of its blocks, a forecast that
// was not renewed within two blocks is not sent (the audio stalled, and the deck reaches the beat
// as much later), and the renewal that follows the stall wakes the worker.
//
// Threads: the fields are atomics: the deck side may write them on the audio thread (the callback
// it calls then must not block); the worker reads them. Times are microseconds of the steady clock.
#pragma once

#include "controllers/MIDIOutRecord.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

class CMIDIClock {
public:
    explicit CMIDIClock(std::function<void()> callback);
    CMIDIClock(const CMIDIClock&) = delete;
    CMIDIClock& operator=(const CMIDIClock&) = delete;

    // The fastest tempo the clock runs at: a faster one (a wrong value, an infinite one) runs at
    // this. Its clocks, 2.5 ms apart, leave the sender time to catch up with a late one; clocks
    // closer than one pass of the sender would keep it from ever waiting.
    static constexpr double kMaxTempo = 1000.0;

    // Runs the clock at the tempo (beats per minute) from now; a tempo of 0 or less does not run it.
    void Start(double tempo);
    void Stop();
    // A new tempo for a running clock; 0 or less stops it.
    void SetTempo(double tempo);
    // The position in the bar (1.0 = one bar of four beats): phase x 96 steps, 24 per beat, gives
    // the beat 1 to 4; below 0 the beat is 0. Only while running. `barsPerSecond` is how fast the
    // phase runs (0: not known, no beat is foreseen); `now` the time the phase holds at;
    // `blockMicroseconds` the length of the audio block it was taken at (0: not known, the forecast
    // holds until the next one).
    void SetBeatPhase(float phase, double barsPerSecond = 0.0);
    void SetBeatPhase(float phase, double barsPerSecond, double nowMicroseconds, double blockMicroseconds = 0.0);
    bool IsRunning() const { return mRunning.load(); }
    int32_t GetCurrentBeat() const { return mCurrentBeat.load(); }

    // What is due now: the beat message when the beat changed, or when the next beat comes within
    // `aheadMicroseconds`, and one clock message when the next clock time has come, or comes within
    // `aheadMicroseconds` (a late one catches up over the following calls). Each message carries
    // its due time.
    MIDIOutRecordList CollectDueMessages();
    MIDIOutRecordList CollectDueMessages(double nowMicroseconds, double aheadMicroseconds = 0.0);
    // When the next message is due, in microseconds: now while a beat change waits, else the next
    // clock's time or the foreseen beat's, whichever is first.
    double NextDueTime() const;
    double NextDueTime(double nowMicroseconds) const;

    static double ClockIntervalMicroseconds(double tempo) { return 60000000.0 / (tempo * 24.0); }
    static double BeatIntervalMicroseconds(double tempo) { return 60000000.0 / tempo; }
    static int32_t BeatOfPhase(float phase);
    static double NowMicroseconds();

private:
    // The beat before b in the bar (none before beat 0).
    static int32_t BeatBefore(int32_t b) { return b <= 0 ? 0 : b == 1 ? 4 : b - 1; }
    // A beat the audio thread saw that was not sent: neither sent at its change nor ahead of it.
    bool BeatChangePending(double now) const;
    // Whether the beat foreseen at `time` still holds at `now`: the audio thread renewed it in time,
    // and its time has not passed by a whole beat. The audio thread shows a beat that late itself
    // unless it stalled; sending the old forecast then would undo the beat sent for what the audio
    // thread last showed, and that beat would undo it in turn, pass after pass without a wait.
    bool ForecastCurrent(double time, double now, double tempo) const {
        const double until = mForecastUntil.load();
        return (until == 0.0 || now <= until) && now < time + BeatIntervalMicroseconds(tempo);
    }
    // The foreseen beat and its time, packed in one word (nanoseconds << 3 | beat) so that the
    // worker never takes one block's beat with another's time; 0 while none is foreseen.
    static int64_t PackBeat(double time, int32_t beat) {
        return std::llround(time * 1000.0) << 3 | static_cast<int64_t>(beat & 7);
    }
    static int32_t PackedBeat(int64_t packed) { return static_cast<int32_t>(packed & 7); }
    static double PackedTime(int64_t packed) { return static_cast<double>(packed >> 3) / 1000.0; }

    std::function<void()> mCallback;
    std::atomic<bool> mRunning{false};
    std::atomic<double> mTempo{0.0};
    std::atomic<int32_t> mLastBeatSent{0};
    std::atomic<int32_t> mCurrentBeat{0};
    MIDIOutRecord mClockMessage;
    MIDIOutRecord mBeatMessage;
    std::atomic<double> mLastClockTime{0.0};
    std::atomic<double> mLastBeatTime{0.0};
    // When the audio thread saw the current beat begin.
    std::atomic<double> mBeatSeenTime{0.0};
    std::atomic<int64_t> mNextBeat{0};
    // Until when the foreseen beat holds unless renewed; 0: until it is replaced.
    std::atomic<double> mForecastUntil{0.0};
    // The time of the beat last sent ahead; 0 when the last beat went at its change.
    std::atomic<double> mSentAheadTime{0.0};
};
