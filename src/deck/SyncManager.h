// CSyncManager (global gSyncManager): keeps the decks, the sample-player slots and the external
// clock in tempo and in beat. Participants join into a pending list and leave both lists; once per
// audio callback the tick merges the pending ones, elects a tempo master (a participant whose tempo
// changed from outside while locked, else the first locked one, else the engaged master) and a
// phase master (beat sync with a grid only, which no deck has while grids are off), and hands the
// master tempo and bar phase down to every participant by its sync mode. EngageSync, from the sync
// controls, makes one participant the master of another, and links the follower's velocity manager
// to the master's, which gives the master clock the master's tempo.
//
// Threads: the tick runs on the audio thread and only tries locks: a busy active list skips the
// whole tick, a busy pending list the merge, and a participant whose lock is busy sits out that
// tick (it is caught up on the next one). Join, Leave and EngageSync run on the GUI and input
// threads and wait for the locks: the pending list before the active list, then the participants
// in list order. Join leaves the tick's merge nothing to allocate (it merges itself when the active
// list would have to grow). Leave takes the object out of both lists and out of every master slot,
// so a deleted participant is never used by a later tick.
#pragma once

#include "core/ArrayContainerList.h"

#include <atomic>
#include <cstdint>

class CSyncableObject;

class CSyncManager {
public:
    static constexpr double kInitialMasterTempo = 100.0;

    CSyncManager() = default;
    virtual ~CSyncManager();
    CSyncManager(const CSyncManager&) = delete;
    CSyncManager& operator=(const CSyncManager&) = delete;

    // Once per audio callback, before the decks render. Audio thread.
    void Tick();
    // Master leads follower: both in tempo sync; refuses (a status text) a pair without a tempo on
    // either side or a participant paired with itself.
    void EngageSync(CSyncableObject* master, CSyncableObject* follower);
    // The number of active participants that are locked; the last count when the list is busy.
    int32_t CountLockedSyncables();
    // Enter and leave every active participant's lock, in list order; the caller holds the active
    // list's lock. Not on the audio thread.
    void LockAllSyncables();
    void UnlockAllSyncables();
    // The sync controls: the participant left sync; it stops being the engaged master.
    void ClearEngagedMaster(CSyncableObject* object);

    // What CSyncableObject::JoinSync and LeaveSync do.
    void Join(CSyncableObject* object);
    void Leave(CSyncableObject* object);

    double GetMasterTempo() const { return mMasterTempo.load(std::memory_order_relaxed); }
    double GetMasterPhase() const { return mMasterPhase.load(std::memory_order_relaxed); }
    CSyncableObject* GetTempoMaster() const { return mTempoMaster.load(std::memory_order_relaxed); }
    CSyncableObject* GetPhaseMaster() const { return mPhaseMaster.load(std::memory_order_relaxed); }
    CSyncableObject* GetEngagedMaster() const { return mEngagedMaster.load(std::memory_order_relaxed); }
    // Where the object stands, under the lists' locks. Not on the audio thread.
    bool IsActive(const CSyncableObject* object);
    bool IsPending(const CSyncableObject* object);

    CArrayContainerListMultiThreaded& GetActiveList() { return mActive; }

private:
    CSyncableObject* ActiveAt(int32_t i) const { return static_cast<CSyncableObject*>(mActive.At(i)); }
    // Moves the pending participants to the end of the active list when that needs no new memory.
    // Both lists' locks are held.
    void MergePending();
    // Tries every active participant's lock; each notes whether this tick holds it.
    void TryLockAll();
    void UnlockHeld();
    void UpdatePhases();
    // True when a tempo or a phase master was found.
    bool Elect();
    void Apply();

    CArrayContainerListMultiThreaded mActive;
    CArrayContainerListMultiThreaded mPending;
    std::atomic<double> mMasterTempo{kInitialMasterTempo};
    std::atomic<double> mMasterPhase{0.0};
    std::atomic<CSyncableObject*> mTempoMaster{nullptr};
    std::atomic<CSyncableObject*> mPhaseMaster{nullptr};
    std::atomic<CSyncableObject*> mEngagedMaster{nullptr};
    std::atomic<int32_t> mLockedCount{0};
};

// Runs gSyncManager's tick when it exists. Audio thread.
void SyncManagerTick();

// Created first among the global managers, deleted after the audio stream is closed.
extern CSyncManager* gSyncManager;
