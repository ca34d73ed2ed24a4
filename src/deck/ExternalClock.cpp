/*
 * Carries a beat position for a deck without audio and derives its bar phase from it. SetPlaying
 * leaves a restart as a pending position, and whichever of Advance and Resync runs first takes it.
 * ApplyPhase and OnTempoChanged only raise a resync request; ApplyTempo consumes it and runs the
 * owner's callback through Resync.
 */
#include "deck/ExternalClock.h"

#include "deck/SyncManager.h"

#include <algorithm>
#include <cmath>
#include <utility>

ExternalClock::~ExternalClock() {
    // Once out of sync the manager's tick no longer reaches the clock or its callable.
    LeaveSync();
    mCallback = nullptr;
}

void ExternalClock::SetTempo(double bpm) {
    if (bpm == 0.0) return;
    if (IsStarted() && IsLocked()) {
        RequestTempo(bpm);
    } else {
        SetSyncTempo(bpm);
        mStarted.store(true, std::memory_order_relaxed);
    }
    // At 126 BPM the ratio is 126 / 120 = 1.05. It is set even when the tempo was only requested
    // above; the next ApplyTempo replaces it with the ratio of the sync tempo.
    mTempoRatio.store(bpm / GetTempo(), std::memory_order_relaxed);
}

void ExternalClock::Restart() {
    ResetPhaseHistory();
    mTempoRatio.store(GetSyncTempo() / GetTempo(), std::memory_order_relaxed);
    SetRepickMultiple(true);
}

void ExternalClock::SetTempoCallback(TempoCallback callback) {
    {
        CLockGuard guard(mSyncLock);
        std::swap(mCallback, callback);
    }
    // The old callable ends here, outside the lock the audio thread's tick holds.
}

void ExternalClock::Resync() {
    if (!mCallback) return;
    double position = mPosition.load(std::memory_order_relaxed);
    if (mUsePending.exchange(false, std::memory_order_acquire))
        position = mPendingPosition.load(std::memory_order_relaxed);
    mCallback(position);
    mPosition.store(position, std::memory_order_relaxed);
}

void ExternalClock::Advance(int32_t frames) {
    double position = mPosition.load(std::memory_order_relaxed);
    if (mUsePending.exchange(false, std::memory_order_acquire))
        position = mPendingPosition.load(std::memory_order_relaxed);
    const double rate = mSampleRate.load(std::memory_order_relaxed);
    // 480 frames at 48000 Hz and ratio 1.05 add 0.0105 s. A stopped clock adds nothing, yet a
    // pending restart still lands.
    if (IsRunning() && rate > 0.0) position += frames / rate * mTempoRatio.load(std::memory_order_relaxed);
    mPosition.store(position, std::memory_order_relaxed);
}

void ExternalClock::SetPlaying(bool pressed) {
    if (pressed) {
        mPendingPosition.store(0.0, std::memory_order_relaxed);
        // Stored after the position and with release order, so the exchange that sees the flag
        // also sees the 0.0.
        mUsePending.store(true, std::memory_order_release);
    }
    mRunning.store(pressed, std::memory_order_relaxed);
}

double ExternalClock::BeatsPerBar() { return IsMultipleOne() ? 2.0 : IsMultipleTwo() ? 8.0 : 4.0; }

double ExternalClock::GetBarPhaseRate() {
    if (!IsRunning()) return 0.0;
    // The position runs at the tempo ratio, in units of half a beat.
    return mTempoRatio.load(std::memory_order_relaxed) * 2.0 / BeatsPerBar();
}

double ExternalClock::GetBarPhase() {
    const double beats = GetPosition() / 0.5;
    const double perBar = BeatsPerBar();
    // Position 1.25 s is 2.5 beats, 0.625 of a four-beat bar. Before zero the fraction is
    // mirrored: -0.5 s is -1 beat, 0.25 by size, phase 0.75.
    double x = std::fabs(beats / perBar);
    if (x < 1.0) x += 1.0;
    double phase = x - std::floor(x);
    if (beats < 0.0) phase = 1.0 - phase;
    return std::clamp(phase, 0.0, 1.0);
}

void ExternalClock::ApplyTempo() {
    mTempoRatio.store(GetSyncTempo() / GetTempo(), std::memory_order_relaxed);
    // A tick that resyncs sets no lock; that waits for a tick without a request.
    if (mResyncRequested.exchange(false, std::memory_order_relaxed)) {
        Resync();
    } else if (GetSyncMode() == kTempoSync && !IsLocked()) {
        SetSyncLock(true);
    }
}

void ExternalClock::ApplyPhase() {
    if (!mAlignPhaseOnce.load(std::memory_order_relaxed)) return;
    CSyncManager* manager = GetSyncManager();
    if (manager && manager->GetEngagedMaster()) mResyncRequested.store(true, std::memory_order_relaxed);
    // Cleared even without an engaged master, so the alignment does not wait for one.
    mAlignPhaseOnce.store(false, std::memory_order_relaxed);
}

void ExternalClock::OnTempoChanged(CSyncableObject* master) {
    if (master) mResyncRequested.store(true, std::memory_order_relaxed);
}
