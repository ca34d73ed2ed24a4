#include "controllers/MIDIClock.h"

#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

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
    mTempo.store(std::min(tempo, kMaxTempo));
    const double now = NowMicroseconds();
    mLastClockTime.store(now);
    mLastBeatTime.store(now);
    // What was foreseen or sent ahead before belongs to another run.
    mNextBeat.store(0);
    mForecastUntil.store(0.0);
    mSentAheadTime.store(0.0);
    mRunning.exchange(true);
    if (mCallback) mCallback();
}

void CMIDIClock::Stop() { mRunning.exchange(false); }

void CMIDIClock::SetTempo(double tempo) {
    if (!(tempo > 0.0)) {
        Stop();
        return;
    }
    mTempo.store(std::min(tempo, kMaxTempo));
}

int32_t CMIDIClock::BeatOfPhase(float phase) {
    if (phase < 0.0f) return 0;
    const double steps = static_cast<double>(phase) * 96.0;
    return (static_cast<int32_t>(steps) % 96) / 24 + 1;
}

void CMIDIClock::SetBeatPhase(float phase, double barsPerSecond) {
    SetBeatPhase(phase, barsPerSecond, NowMicroseconds());
}

void CMIDIClock::SetBeatPhase(float phase, double barsPerSecond, double now, double blockMicroseconds) {
    if (!mRunning.load()) return;
    const int32_t beat = BeatOfPhase(phase);
    const int32_t previous = mCurrentBeat.exchange(beat);
    if (beat != previous) mBeatSeenTime.store(now);
    // The next beat begins at the next 24-step boundary of the bar.
    int64_t next = 0;
    if (phase >= 0.0f && barsPerSecond > 0.0) {
        const double steps = std::fmod(static_cast<double>(phase) * 96.0, 96.0);
        const double toBoundary = (std::floor(steps / 24.0) + 1.0) * 24.0 - steps;
        next = PackBeat(now + toBoundary / 96.0 / barsPerSecond * 1e6, beat % 4 + 1);
    }
    const int64_t foreseen = mNextBeat.exchange(next);
    // The next block renews the forecast; one that has not come a block after that stalled.
    const double lapsed = mForecastUntil.exchange(blockMicroseconds > 0.0 ? now + 2.0 * blockMicroseconds : 0.0);
    // The worker wakes for a beat the audio thread saw first, for a new beat to send ahead, and for
    // a beat it held while the forecast had lapsed.
    const bool unsent = beat != previous && beat != mLastBeatSent.load();
    const bool newlyForeseen = next != 0 && PackedBeat(next) != PackedBeat(foreseen);
    const bool renewed = next != 0 && lapsed > 0.0 && now > lapsed;
    if ((unsent || newlyForeseen || renewed) && mCallback) mCallback();
}

bool CMIDIClock::BeatChangePending(double now) const {
    const int32_t beat = mCurrentBeat.load();
    const int32_t sent = mLastBeatSent.load();
    if (beat == sent) return false;
    // The beat sent ahead has not come yet: the audio thread still sees the one before it.
    const double ahead = mSentAheadTime.load();
    const double tempo = mTempo.load();
    if (ahead > 0.0 && beat == BeatBefore(sent) && tempo > 0.0 && now < ahead + BeatIntervalMicroseconds(tempo))
        return false;
    return true;
}

MIDIOutRecordList CMIDIClock::CollectDueMessages() { return CollectDueMessages(NowMicroseconds()); }

MIDIOutRecordList CMIDIClock::CollectDueMessages(double now, double ahead) {
    MIDIOutRecordList due;
    const double tempo = mTempo.load();
    if (!mRunning.load() || !(tempo > 0.0)) return due;
    int32_t beat = 0;
    double beatTime = 0.0;
    bool send = false;
    bool sentAhead = false;
    if (BeatChangePending(now)) {
        beat = mCurrentBeat.load();
        beatTime = mBeatSeenTime.load();
        send = true;
    } else if (const int64_t next = mNextBeat.load(); next != 0) {
        const int32_t nextBeat = PackedBeat(next);
        const double nextTime = PackedTime(next);
        if (nextBeat != mLastBeatSent.load() && nextTime <= now + ahead && ForecastCurrent(nextTime, now, tempo)) {
            beat = nextBeat;
            beatTime = nextTime;
            send = sentAhead = true;
        }
    }
    if (send) {
        MIDIOutRecord message = mBeatMessage;
        message.bytes[2] = static_cast<uint8_t>(beat);
        message.dueMicroseconds = beatTime;
        due.push_back(message);
        mLastBeatSent.store(beat);
        mSentAheadTime.store(sentAhead ? beatTime : 0.0);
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

double CMIDIClock::NextDueTime() const { return NextDueTime(NowMicroseconds()); }

double CMIDIClock::NextDueTime(double now) const {
    if (BeatChangePending(now)) return now;
    const double tempo = mTempo.load();
    if (!(tempo > 0.0)) return now + 10000.0;
    // The clock, and a foreseen beat not sent yet: a beat the audio thread sees first wakes the
    // worker through the callback. The last beat time advances only when a beat goes, so taking it
    // here would make a steady beat look overdue for ever and the sender never sleep.
    double due = mLastClockTime.load() + ClockIntervalMicroseconds(tempo);
    // A lapsed forecast waits for its renewal, which wakes the worker.
    if (const int64_t next = mNextBeat.load();
        next != 0 && PackedBeat(next) != mLastBeatSent.load() && ForecastCurrent(PackedTime(next), now, tempo))
        due = std::min(due, PackedTime(next));
    return due;
}
