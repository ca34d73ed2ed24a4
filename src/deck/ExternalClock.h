// ExternalClock: the beat clock of an external deck, a sync participant without audio. Its owner,
// the external deck control, makes it, feeds it the play state and tempo it receives, and advances it
// once per audio block; the sync manager lets it follow the decks' master tempo and bar phase or lead
// them. Its position is the running time at its own tempo of 120 BPM, in seconds (two beats a
// second). A resync hands the position to the owner's tempo callback, which may move it.
//
// Threads: SetTempo, Restart, SetPlaying and SetTempoCallback run on the owner's input thread; the
// block advance and the sync manager's tick (ApplyTempo, ApplyPhase, OnTempoChanged, Resync) on the
// audio thread. The fields both sides touch are atomics; a play press leaves its restart as a request
// the next block takes. The tick holds the clock's sync lock, which SetTempoCallback takes to swap
// the callable, so the audio thread is never inside a callable being destroyed, and the old callable
// is destroyed after the lock is left, off the audio thread.
#pragma once

#include "deck/SyncableObject.h"

#include <atomic>
#include <cstdint>
#include <functional>

class ExternalClock : public CSyncableObject {
public:
    // The clock's own tempo: its position counts seconds at this tempo.
    static constexpr double kOwnTempo = 120.0;
    using TempoCallback = std::function<void(double& position)>;

    ExternalClock() = default;
    ~ExternalClock() override;

    // A new tempo from outside; 0 is ignored. Once started and locked in sync, it becomes a tempo
    // request the sync manager's next election takes; otherwise it is the sync tempo at once.
    void SetTempo(double bpm);
    // The phase history starts afresh, the ratio follows the sync tempo and the multiple is chosen
    // again.
    void Restart();
    void SetTempoCallback(TempoCallback callback);
    // The position (or a pending restart) handed to the callback, which may move it. Audio thread,
    // with the sync lock held; nothing without a callback.
    void Resync();
    // The block advance: a pending restart is taken, then a running clock moves by the block.
    void Advance(int32_t frames);
    // The play input: running follows the press; a press restarts the clock at 0 with the next block.
    void SetPlaying(bool pressed);
    void SetSampleRate(double rate) { mSampleRate.store(rate, std::memory_order_relaxed); }
    double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }

    double GetPosition() const { return mPosition.load(std::memory_order_relaxed); }
    double GetTempoRatio() const { return mTempoRatio.load(std::memory_order_relaxed); }
    bool IsStarted() const { return mStarted.load(std::memory_order_relaxed); }
    bool IsResyncRequested() const { return mResyncRequested.load(std::memory_order_relaxed); }

    double GetTempo() override { return kOwnTempo; }
    double GetCurrentTempo() override { return GetSyncTempo(); }
    void ApplyTempo() override;
    void ApplyPhase() override;
    bool IsStopped() override { return !mRunning.load(std::memory_order_relaxed); }
    bool IsRunning() override { return mRunning.load(std::memory_order_relaxed); }
    bool IsSyncParticipant() override { return true; }
    // No grid: its sync button gives tempo sync.
    bool HasGrid() override { return false; }
    double GetRunFactor() override { return IsRunning() ? 1.0 : 0.0; }
    bool IsPlaying() override { return !IsStopped(); }
    bool AllowsStoppedForm() override { return false; }
    bool CanLeadPhase() override { return true; }
    double GetBarPhase() override;
    // How fast the bar phase runs, in bars per second; 0 while stopped.
    double GetBarPhaseRate();
    void OnTempoChanged(CSyncableObject* master) override;

private:
    // The beats of a bar as the sync multiple counts it.
    double BeatsPerBar();

    std::atomic<double> mSampleRate{48000.0};
    std::atomic<double> mPosition{0.0};
    std::atomic<double> mPendingPosition{0.0};
    std::atomic<bool> mUsePending{false};
    std::atomic<double> mTempoRatio{1.0};
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mResyncRequested{false};
    TempoCallback mCallback;  // guarded by mSyncLock
};
