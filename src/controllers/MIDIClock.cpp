#include "controllers/MIDIClock.h"

#include "platform/Threads.h"

#include <algorithm>

CMIDIClock::CMIDIClock(std::function<void()> callback) : mCallback(std::move(callback)) {
    const uint8_t clock[] = {0xF8};
    const uint8_t beat[] = {0xBA, 0x02, 0x00};  // control change 2 on channel 11
    mClockMessage = MIDIOutRecord::Of(clock, 1);
    mBeatMessage = MIDIOutRecord::Of(beat, 3);
}

double CMIDIClock::NowMicroseconds() { return platform::SteadyMicroseconds(); }

void CMIDIClock::Start(double tempo) {
    if (!(tempo > 0.0)) {
        Stop();
        return;
    }
    mTempo.store(tempo);
    const double now = NowMicroseconds();
    mLastClockTime.store(now);
    mLastBeatTime.store(now);
    mRunning.exchange(true);
    if (mCallback) mCallback();
}

void CMIDIClock::Stop() { mRunning.exchange(false); }

void CMIDIClock::SetTempo(double tempo) {
    if (!(tempo > 0.0)) {
        Stop();
        return;
    }
    mTempo.store(tempo);
}

int32_t CMIDIClock::BeatOfPhase(float phase) {
    if (phase < 0.0f) return 0;
    const double steps = static_cast<double>(phase) * 96.0;
    return (static_cast<int32_t>(steps) % 96) / 24 + 1;
}

void CMIDIClock::SetBeatPhase(float phase) {
    if (!mRunning.load()) return;
    const int32_t beat = BeatOfPhase(phase);
    mCurrentBeat.store(beat);
    if (beat != mLastBeatSent.load() && mCallback) mCallback();
}

MIDIOutRecordList CMIDIClock::CollectDueMessages() { return CollectDueMessages(NowMicroseconds()); }

MIDIOutRecordList CMIDIClock::CollectDueMessages(double now, double ahead) {
    MIDIOutRecordList due;
    const double tempo = mTempo.load();
    if (!mRunning.load() || !(tempo > 0.0)) return due;
    const int32_t beat = mCurrentBeat.load();
    if (beat != mLastBeatSent.load()) {
        MIDIOutRecord message = mBeatMessage;
        message.bytes[2] = static_cast<uint8_t>(beat);
        due.push_back(message);
        mLastBeatSent.store(beat);
        mLastBeatTime.store(mLastBeatTime.load() + BeatIntervalMicroseconds(tempo));
    }
    const double interval = ClockIntervalMicroseconds(tempo);
    const double next = mLastClockTime.load() + interval;
    if (next <= now + ahead) {
        due.push_back(mClockMessage);
        due.back().dueMicroseconds = next;
        mLastClockTime.store(next);
    }
    return due;
}

double CMIDIClock::NextDueTime() const {
    if (mCurrentBeat.load() != mLastBeatSent.load()) return NowMicroseconds();
    const double tempo = mTempo.load();
    if (!(tempo > 0.0)) return NowMicroseconds() + 10000.0;
    // Only the clock: a beat is due when it changes (above), and the beat time advances only then, so
    // taking it here would make a steady beat look overdue for ever and the sender never sleep.
    return mLastClockTime.load() + ClockIntervalMicroseconds(tempo);
}
