// CSyncableObject: what the sync manager sees of every participant of tempo and beat sync (a deck's
// or sample-player slot's playback engine, the external clock). It answers for the participant's
// own tempo, the tempo it plays at, its bar phase and whether it runs (abstract operations), and
// holds the sync state all participants share: the sync mode, the master tempo and bar phase the
// manager hands down, the lock flags, the tempo request, the chosen tempo multiple and a ring of
// the bar phase's recent steps, whose spread tells how steadily the participant runs.
//
// Threads: mode changes come from the GUI and input threads; the sync manager reads and writes the
// state on the audio thread while it holds the participant's lock (which it only tries). The
// fields are single atomics so that either side sees whole values; the phase ring is the sync
// manager's alone. The lock also guards a decoder's censor reference.
#pragma once

#include "core/Lock.h"

#include <atomic>
#include <cstdint>

class CSyncManager;

class CSyncableObject {
public:
    // Sync modes: 0 and 1 off (0: a sync press found no tempo), 2 tempo sync while stopped, 3 tempo
    // sync, 4 beat sync while stopped, 5 beat sync.
    enum : int32_t {
        kSyncNoTempo = 0,
        kSyncOff = 1,
        kTempoSyncStopped = 2,
        kTempoSync = 3,
        kBeatSyncStopped = 4,
        kBeatSync = 5
    };
    static constexpr int32_t kPhaseRingSize = 10;
    // The deviation of a ring too short to judge.
    static constexpr double kNoDeviation = 10.0;

    CSyncableObject() = default;
    virtual ~CSyncableObject() = default;
    CSyncableObject(const CSyncableObject&) = delete;
    CSyncableObject& operator=(const CSyncableObject&) = delete;

    // Into the manager's pending list (the next tick merges it); nothing without a manager. Not on
    // the audio thread.
    virtual void JoinSync();
    // Out of both of the manager's lists, and no longer any of its masters; once it returns the
    // manager's tick no longer uses the object. Not on the audio thread.
    virtual void LeaveSync();
    virtual void SetSyncMode(int32_t mode, bool force);
    virtual int32_t GetSyncMode() { return mSyncMode.load(std::memory_order_relaxed); }
    virtual double GetSyncTempo() { return mSyncTempo.load(std::memory_order_relaxed); }
    // The own tempo (BPM) at the present position; 0 or below without one.
    virtual double GetTempo() = 0;
    // The tempo it plays at now.
    virtual double GetCurrentTempo() = 0;
    // Adopt the sync tempo (and, in beat sync, steer toward the sync phase). Each tick in modes 3, 5.
    virtual void ApplyTempo() = 0;
    // A one-time jump to the master's phase while align-phase-once is set; just before ApplyTempo.
    virtual void ApplyPhase() = 0;
    virtual bool IsStopped() = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsSyncParticipant() = 0;
    // A beat grid with at least one marker (beat sync needs one).
    virtual bool HasGrid() = 0;
    virtual double GetRunFactor() { return 0.0; }
    // Chooses the multiple against the manager's master tempo when asked to (re-pick flag).
    virtual void PickTempoMultiple();
    virtual bool IsMultipleOne() { return mTempoMultiple.load(std::memory_order_relaxed) == 1; }
    virtual bool IsMultipleTwo() { return mTempoMultiple.load(std::memory_order_relaxed) == 2; }
    virtual void SetRepickMultiple(bool flag) { mRepickMultiple.store(flag, std::memory_order_relaxed); }
    virtual bool GetRepickMultiple() { return mRepickMultiple.load(std::memory_order_relaxed); }
    virtual void SetSyncTempo(double tempo) { mSyncTempo.store(tempo < 0.0 ? -tempo : tempo, std::memory_order_relaxed); }
    virtual void SetSyncPhase(double phase) { mSyncPhase.store(phase, std::memory_order_relaxed); }
    // The position within the bar, 0 up to 1; a bar is 4 beats (2 with multiple 1, 8 with 2).
    virtual double GetBarPhase() = 0;
    // The manager's tempo master; null without a manager.
    virtual CSyncableObject* GetMaster();
    virtual void OnTempoChanged(CSyncableObject* master) { (void)master; }
    virtual bool IsPlaying() { return true; }
    virtual void SetEngagePending(bool flag) { mEngagePending.store(flag, std::memory_order_relaxed); }
    virtual bool IsEngagePending() { return mEngagePending.load(std::memory_order_relaxed); }
    // Locked = flag; was locked collects every lock.
    virtual void SetSyncLock(bool flag);
    virtual void SetWasLocked(bool flag) { mWasLocked.store(flag, std::memory_order_relaxed); }
    virtual bool IsLocked() { return mSyncLocked.load(std::memory_order_relaxed); }
    virtual bool WasLocked() { return mWasLocked.load(std::memory_order_relaxed); }
    virtual bool IsOrWasLocked() { return IsLocked() || WasLocked() || mLockOverride.load(std::memory_order_relaxed); }
    virtual void SetLockOverride(bool flag) { mLockOverride.store(flag, std::memory_order_relaxed); }
    virtual bool HasTempoRequest() { return mTempoRequest.load(std::memory_order_relaxed); }
    virtual void SetModeBeatSync() { SetSyncMode(kBeatSync, false); }
    virtual void SetModeTempoSync() { SetSyncMode(kTempoSync, false); }
    virtual void SetModeOff() { SetSyncMode(kSyncOff, false); }
    virtual bool CanLeadPhase() { return true; }
    virtual double GetPhaseDeviation() { return mPhaseDeviation; }
    // Stores one bar-phase step in the ring; returns how many it holds.
    virtual int32_t PushPhaseSample(double step);
    // The newest step's distance from the mean of the others in the ring (the oldest left out once
    // it is full); kNoDeviation below two steps.
    virtual void ComputePhaseDeviation();
    // Plants a step of 10 in slot 0 (and 0 in slot 1): the deviation stays high until it is gone.
    virtual void ResetPhaseHistory();
    // The position jumped (the sync-all buttons tell so when they re-engage a participant): its
    // phase history no longer tells how steadily it runs, so it starts afresh. Not on the audio
    // thread.
    void SetPositionJumped(bool jumped) {
        if (jumped) ResetPhaseHistory();
    }
    virtual double GetLastPhase() { return mLastPhase; }
    virtual void SetLastPhase(double phase) { mLastPhase = phase; }
    // False: modes 3 and 5 keep their running form while stopped.
    virtual bool AllowsStoppedForm() { return true; }
    virtual CSyncManager* GetSyncManager();

    // The sync button: beat sync with a grid, tempo sync with a tempo, else mode 0; in its running
    // or stopped form.
    void PressSync();
    // Sets the running (3, 5) or stopped (2, 4) form of the mode by whether the object runs.
    void UpdateModeForTransport(int32_t mode);
    // x halved with multiple 1, doubled with multiple 2.
    double ScaleByTempoMultiple(double x);
    // Off, unlocked, multiple 0, the phase history reset and the multiple to be chosen anew.
    void ResetSync();
    // The own tempo was changed from outside while locked: the manager makes it the master tempo at
    // its next election.
    void RequestTempo(double tempo);
    // What the election takes of a request: the requested tempo, the flag cleared.
    double TakeTempoRequest();
    bool IsSyncOn() { return GetSyncMode() > kSyncOff; }

    CLock mSyncLock;
    std::atomic<int32_t> mSyncMode{kSyncOff};
    std::atomic<int32_t> mTempoMultiple{0};
    std::atomic<double> mSyncTempo{120.0};
    std::atomic<double> mSyncPhase{0.0};
    std::atomic<bool> mEngagePending{false};
    std::atomic<bool> mSyncLocked{false};
    std::atomic<bool> mWasLocked{false};
    std::atomic<double> mRequestedTempo{120.0};
    std::atomic<bool> mTempoRequest{false};
    std::atomic<bool> mLockOverride{false};
    std::atomic<bool> mRepickMultiple{true};
    // Set by the manager's engage when both play; the follower's ApplyPhase consumes it.
    std::atomic<bool> mAlignPhaseOnce{false};

    // The sync manager's own, used only by its tick under the object's lock; the tick notes here
    // whether its try of the lock succeeded.
    bool mTickHeld = false;
    double mPhaseRing[kPhaseRingSize] = {};
    int32_t mPhaseWrite = 0;
    int32_t mPhaseNewest = 0;
    int32_t mPhaseCount = 0;
    double mPhaseDeviation = 0.0;
    double mLastPhase = 0.0;
};
