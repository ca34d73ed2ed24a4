/*
 * Holds the sync state machine that participants share: a button press or a transport change picks
 * a mode, and SetSyncMode turns it into flags that the manager's next tick acts on. The tick feeds
 * the phase ring and reads back the deviation to choose the steadiest phase master. Changes of
 * mode only drop the lock; it is set again through SetSyncLock once the participant follows or
 * leads.
 */
#include "deck/SyncableObject.h"

#include "deck/SyncManager.h"

#include <cmath>

void CSyncableObject::JoinSync() {
    if (CSyncManager* manager = GetSyncManager()) manager->Join(this);
}

void CSyncableObject::LeaveSync() {
    if (CSyncManager* manager = GetSyncManager()) manager->Leave(this);
}

CSyncManager* CSyncableObject::GetSyncManager() { return gSyncManager; }

CSyncableObject* CSyncableObject::GetMaster() {
    CSyncManager* manager = GetSyncManager();
    return manager ? manager->GetTempoMaster() : nullptr;
}

void CSyncableObject::SetSyncMode(int32_t mode, bool force) {
    if (mode == GetSyncMode() && !force) return;
    switch (mode) {
        case kSyncNoTempo:
        case kSyncOff:
            SetEngagePending(false);
            // Only the off modes forget an earlier lock; a deck that merely stops keeps it, since
            // SetSyncLock(false) leaves mWasLocked alone.
            SetWasLocked(false);
            SetSyncLock(false);
            break;
        case kTempoSyncStopped:
        case kBeatSyncStopped:
            SetEngagePending(true);
            SetSyncLock(false);
            break;
        case kTempoSync:
        case kBeatSync:
            SetEngagePending(true);
            SetRepickMultiple(true);
            SetSyncLock(false);
            break;
        default: SetSyncLock(false); break;
    }
    mSyncMode.store(mode, std::memory_order_relaxed);
}

void CSyncableObject::SetSyncLock(bool flag) {
    mSyncLocked.store(flag, std::memory_order_relaxed);
    if (flag) mWasLocked.store(true, std::memory_order_relaxed);
}

void CSyncableObject::PickTempoMultiple() {
    CSyncManager* manager = GetSyncManager();
    if (!GetRepickMultiple() || !manager) return;
    SetRepickMultiple(false);
    const double master = manager->GetMasterTempo();
    const double own = GetTempo();
    if (master < 0.0 || own < 0.0) return;
    if (manager->GetTempoMaster() == this) {
        mTempoMultiple.store(0, std::memory_order_relaxed);
        return;
    }
    const double ratio = master / own;
    // Master 140 against own 70 gives 2.0 and multiple 1, and ScaleByTempoMultiple halves 140 to
    // 70. Master 70 against own 140 gives 0.5 and multiple 2, which doubles. Master 128 against
    // own 100 gives 1.28 and stays at 0.
    mTempoMultiple.store(ratio > 4.0 / 3.0 ? 1 : ratio < 2.0 / 3.0 ? 2 : 0, std::memory_order_relaxed);
}

int32_t CSyncableObject::PushPhaseSample(double step) {
    mPhaseNewest = mPhaseWrite;
    mPhaseRing[mPhaseWrite] = step;
    if (++mPhaseWrite >= kPhaseRingSize) mPhaseWrite = 0;
    if (mPhaseCount < kPhaseRingSize) ++mPhaseCount;
    return mPhaseCount;
}

void CSyncableObject::ComputePhaseDeviation() {
    if (mPhaseCount < 2) {
        mPhaseDeviation = kNoDeviation;
        return;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < mPhaseCount; ++i)
        if (i != mPhaseWrite) sum += mPhaseRing[i];
    mPhaseDeviation = std::fabs(mPhaseRing[mPhaseNewest] - sum / (mPhaseCount - 1));
}

void CSyncableObject::ResetPhaseHistory() {
    // The ring belongs to the manager's tick, which holds the lock while it uses it.
    CLockGuard guard(mSyncLock);
    // Count and write index stay, so the planted step lasts until writing comes round to slot 0.
    mPhaseRing[0] = kNoDeviation;
    mPhaseRing[1] = 0.0;
}

void CSyncableObject::PressSync() {
    const int32_t mode = !(GetTempo() > 0.0) ? kSyncNoTempo : HasGrid() ? kBeatSync : kTempoSync;
    UpdateModeForTransport(mode);
}

void CSyncableObject::UpdateModeForTransport(int32_t mode) {
    const bool stopped = IsStopped();
    switch (mode) {
        case kTempoSyncStopped: mode = stopped ? kTempoSyncStopped : kTempoSync; break;
        case kTempoSync: mode = stopped && AllowsStoppedForm() ? kTempoSyncStopped : kTempoSync; break;
        case kBeatSyncStopped:
            // The master may be null here, and the call comes before the new mode is stored.
            OnTempoChanged(GetMaster());
            mode = stopped ? kBeatSyncStopped : kBeatSync;
            break;
        case kBeatSync: mode = stopped && AllowsStoppedForm() ? kBeatSyncStopped : kBeatSync; break;
        default: break;
    }
    // Without force, a repeated call in the same form changes nothing and keeps the lock.
    SetSyncMode(mode, false);
}

double CSyncableObject::ScaleByTempoMultiple(double x) {
    if (IsMultipleOne()) return x * 0.5;
    if (IsMultipleTwo()) return x * 2.0;
    return x;
}

void CSyncableObject::ResetSync() {
    mSyncLocked.store(false, std::memory_order_relaxed);
    mWasLocked.store(false, std::memory_order_relaxed);
    mSyncMode.store(kSyncOff, std::memory_order_relaxed);
    mTempoMultiple.store(0, std::memory_order_relaxed);
    ResetPhaseHistory();
    SetRepickMultiple(true);
}

// A second request before the election replaces the first: 124 and then 125 yields 125. The flag
// waits until the participant is locked with no engagement pending.
void CSyncableObject::RequestTempo(double tempo) {
    mRequestedTempo.store(tempo, std::memory_order_relaxed);
    mTempoRequest.store(true, std::memory_order_release);
}

double CSyncableObject::TakeTempoRequest() {
    mTempoRequest.store(false, std::memory_order_relaxed);
    return mRequestedTempo.load(std::memory_order_acquire);
}
