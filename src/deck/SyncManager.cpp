/*
 * Each tick works in two steps: Elect reads the participants' state and picks a tempo master and a
 * phase master, then Apply hands the resulting tempo and bar phase down. Both steps use a
 * participant only when its mTickHeld says that this tick got its lock. The tick keeps the active
 * list locked for its whole length, so Join, Leave and EngageSync, which wait for that lock,
 * cannot change the list under it. EngageSync sets modes, flags and the engaged master, and leaves
 * the aligning to the ticks that follow, through ApplyPhase and ApplyTempo.
 */
#include "deck/SyncManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "deck/SyncableObject.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"

#include <cmath>

CSyncManager* gSyncManager = nullptr;

namespace {

constexpr char16_t kNoTempoText[] = u"Sync requires tracks with bpm on both decks.";
constexpr float kStatusTextMs = 3000.0f;

}  // namespace

CSyncManager::~CSyncManager() {
    CLockGuard pending(mPending);
    CLockGuard active(mActive);
    mPending.Reset();
    mActive.Reset();
}

void SyncManagerTick() {
    if (CSyncManager* manager = gSyncManager) manager->Tick();
}

void CSyncManager::Join(CSyncableObject* object) {
    if (!object) return;
    CLockGuard pending(mPending);
    CLockGuard active(mActive);
    // The tick merges without allocating: when the pending list or the merge would need a larger
    // array, the merge happens here.
    if (mPending.Count() + 1 > mPending.Capacity() || mActive.Count() + mPending.Count() + 1 > mActive.Capacity()) {
        for (int32_t i = 0; i < mPending.Count(); ++i) mActive.InsertAfter(mPending.At(i), mActive.Count() - 1);
        while (mPending.Count() > 0) mPending.Remove(mPending.At(mPending.Count() - 1));
        // The new object goes in behind the ones merged above, so the list keeps the order of
        // joining, which decides ties in the election.
        mActive.InsertAfter(object, mActive.Count() - 1);
        return;
    }
    mPending.InsertAfter(object, mPending.Count() - 1);
}

void CSyncManager::Leave(CSyncableObject* object) {
    if (!object) return;
    CLockGuard pending(mPending);
    CLockGuard active(mActive);
    mPending.Remove(object);
    mActive.Remove(object);
    CSyncableObject* expected = object;
    mTempoMaster.compare_exchange_strong(expected, nullptr);
    // A failed exchange writes the value it found into expected, so it must be set again before
    // each slot.
    expected = object;
    mPhaseMaster.compare_exchange_strong(expected, nullptr);
    expected = object;
    mEngagedMaster.compare_exchange_strong(expected, nullptr);
}

// Clears the slot only if it still names this object; an engaged master set meanwhile by another
// press stays.
void CSyncManager::ClearEngagedMaster(CSyncableObject* object) {
    CSyncableObject* expected = object;
    mEngagedMaster.compare_exchange_strong(expected, nullptr);
}

bool CSyncManager::IsActive(const CSyncableObject* object) {
    CLockGuard active(mActive);
    return mActive.IndexOf(object) >= 0;
}

bool CSyncManager::IsPending(const CSyncableObject* object) {
    CLockGuard pending(mPending);
    return mPending.IndexOf(object) >= 0;
}

void CSyncManager::MergePending() {
    // Growing the array would allocate on the audio thread, so nothing moves when the sum does not
    // fit.
    if (mActive.Count() + mPending.Count() > mActive.Capacity()) return;
    for (int32_t i = 0; i < mPending.Count(); ++i) mActive.InsertAfter(mPending.At(i), mActive.Count() - 1);
    // From the back: the pending array never shrinks here (Join keeps it at its first size).
    while (mPending.Count() > 0) mPending.Remove(mPending.At(mPending.Count() - 1));
}

// The caller keeps the active list's lock from here until UnlockAllSyncables has returned;
// otherwise the second walk could meet a different list and unlock what was not locked.
void CSyncManager::LockAllSyncables() {
    for (int32_t i = 0; i < mActive.Count(); ++i) ActiveAt(i)->mSyncLock.Lock();
}

void CSyncManager::UnlockAllSyncables() {
    for (int32_t i = 0; i < mActive.Count(); ++i) ActiveAt(i)->mSyncLock.Unlock();
}

void CSyncManager::TryLockAll() {
    for (int32_t i = 0; i < mActive.Count(); ++i) {
        CSyncableObject* q = ActiveAt(i);
        q->mTickHeld = q->mSyncLock.TryLock();
    }
}

void CSyncManager::UnlockHeld() {
    for (int32_t i = 0; i < mActive.Count(); ++i) {
        CSyncableObject* q = ActiveAt(i);
        if (!q->mTickHeld) continue;
        // The flag goes down while the lock is still held. Between ticks it is therefore false
        // everywhere, which Elect relies on for an engaged master that is not in the active list.
        q->mTickHeld = false;
        q->mSyncLock.Unlock();
    }
}

int32_t CSyncManager::CountLockedSyncables() {
    // A busy list means that a tick or a control thread is at work; the previous count is returned
    // rather than waiting.
    if (!mActive.TryLock()) return mLockedCount.load(std::memory_order_relaxed);
    int32_t count = 0;
    for (int32_t i = 0; i < mActive.Count(); ++i)
        if (ActiveAt(i)->IsLocked()) ++count;
    mActive.Unlock();
    mLockedCount.store(count, std::memory_order_relaxed);
    return count;
}

void CSyncManager::Tick() {
    if (!mActive.TryLock()) return;
    // Join and Leave take the pending list first and the active list second, the reverse of the
    // order here. Trying instead of waiting keeps the two orders from deadlocking.
    if (mPending.TryLock()) {
        MergePending();
        mPending.Unlock();
    }
    TryLockAll();
    if (Elect()) Apply();
    UnlockHeld();
    mActive.Unlock();
}

void CSyncManager::UpdatePhases() {
    for (int32_t i = 0; i < mActive.Count(); ++i) {
        CSyncableObject* q = ActiveAt(i);
        if (!q->mTickHeld) continue;
        const double phase = q->GetBarPhase();
        double step = phase - q->GetLastPhase();
        // The phase wraps at the end of a bar: from 0.98 to 0.03 the difference is -0.95, which
        // becomes a step of 0.05. A participant that sat out a tick kept its old last phase, so
        // its next step covers both ticks.
        if (step < 0.0) step += 1.0;
        q->PushPhaseSample(step);
        q->SetLastPhase(phase);
        q->ComputePhaseDeviation();
    }
}

bool CSyncManager::Elect() {
    UpdatePhases();
    // A negative tempo means that no master is known; PickTempoMultiple chooses nothing while it
    // stands.
    mMasterTempo.store(-1.0, std::memory_order_relaxed);
    CSyncableObject* tempoCandidate = nullptr;
    CSyncableObject* preferredPhase = nullptr;
    CSyncableObject* fallbackPhase = nullptr;
    double bestDeviation = CSyncableObject::kNoDeviation;
    bool requestTaken = false;
    for (int32_t i = 0; i < mActive.Count(); ++i) {
        CSyncableObject* q = ActiveAt(i);
        if (!q->mTickHeld) continue;
        const bool locked = q->IsLocked();
        // Once there is a tempo candidate, unlocked participants have nothing to add. Locked ones
        // are still looked at, since they may carry a request or run more steadily.
        if (!locked && tempoCandidate) continue;
        const int32_t mode = q->GetSyncMode();
        if (mode != CSyncableObject::kTempoSync && mode != CSyncableObject::kBeatSync) continue;
        const bool request = q->HasTempoRequest() && !q->IsEngagePending() && locked;
        if (mode == CSyncableObject::kBeatSync) {
            bool best = false;
            // The steadiest locked participant wins, and on a tie the later one in the list. The
            // start value equals kNoDeviation, so one with too short a history still qualifies.
            if (!q->IsEngagePending() && locked && q->GetPhaseDeviation() <= bestDeviation) {
                bestDeviation = q->GetPhaseDeviation();
                best = true;
            }
            if (q->HasGrid() && (best || !preferredPhase || !preferredPhase->IsLocked())) {
                if (q->CanLeadPhase())
                    preferredPhase = q;
                else
                    fallbackPhase = q;
            }
        }
        // Checked only after the phase part. Written as a negation, it also turns away a tempo
        // that is not a number.
        if (!(q->GetTempo() > 0.0)) continue;
        // With several requests in one tick each is consumed, and the last in the list becomes the
        // candidate. Its requested tempo turns into its sync tempo, which is published as the
        // master tempo below.
        if (request) {
            tempoCandidate = q;
            q->SetSyncTempo(q->TakeTempoRequest());
            requestTaken = true;
        } else if (!tempoCandidate || !tempoCandidate->IsLocked()) {
            tempoCandidate = q;
        }
    }
    // The engaged master leads unless a request was taken; only when this tick holds it.
    CSyncableObject* engaged = mEngagedMaster.load(std::memory_order_relaxed);
    if (!requestTaken && engaged && engaged->mTickHeld) tempoCandidate = engaged;

    mTempoMaster.store(tempoCandidate, std::memory_order_relaxed);
    if (tempoCandidate) {
        // An unlocked master takes the speed it plays at as the common tempo: a deck running at
        // 126.4 leads at 126.4 and does not jump.
        if (!tempoCandidate->IsLocked()) {
            tempoCandidate->SetSyncTempo(tempoCandidate->GetCurrentTempo());
            tempoCandidate->SetSyncLock(true);
        }
        mMasterTempo.store(tempoCandidate->GetSyncTempo(), std::memory_order_relaxed);
    }
    CSyncableObject* phaseMaster = preferredPhase ? preferredPhase : fallbackPhase;
    mPhaseMaster.store(phaseMaster, std::memory_order_relaxed);
    // Has to follow the stores of the master tempo and the tempo master, because PickTempoMultiple
    // reads both from the manager.
    for (int32_t i = 0; i < mActive.Count(); ++i)
        if (ActiveAt(i)->mTickHeld) ActiveAt(i)->PickTempoMultiple();
    if (phaseMaster) {
        if (!phaseMaster->IsLocked()) {
            CSyncableObject* source = tempoCandidate ? tempoCandidate : phaseMaster;
            phaseMaster->SetSyncTempo(source->GetCurrentTempo());
            phaseMaster->SetSyncLock(true);
        }
        mMasterPhase.store(phaseMaster->GetBarPhase(), std::memory_order_relaxed);
    }
    return phaseMaster || tempoCandidate;
}

void CSyncManager::Apply() {
    const double tempo = GetMasterTempo();
    const double phase = GetMasterPhase();
    for (int32_t i = 0; i < mActive.Count(); ++i) {
        CSyncableObject* q = ActiveAt(i);
        if (!q->mTickHeld) continue;
        // A pending engagement drops the lock first, so that ApplyPhase and ApplyTempo meet the
        // participant unlocked with the flag still up. The flag is cleared at the end of the turn;
        // one whose lock was busy keeps it for a later tick.
        if (q->IsEngagePending()) q->SetSyncLock(false);
        switch (q->GetSyncMode()) {
            case CSyncableObject::kSyncNoTempo:
            case CSyncableObject::kSyncOff: q->SetSyncLock(false); break;
            // Beat sync is tempo sync plus the phase, hence the fall through. The stopped modes 2
            // and 4 land in the default and receive neither value.
            case CSyncableObject::kBeatSync: q->SetSyncPhase(phase); [[fallthrough]];
            case CSyncableObject::kTempoSync:
                q->SetSyncTempo(tempo);
                q->ApplyPhase();
                q->ApplyTempo();
                break;
            default: break;
        }
        q->SetEngagePending(false);
    }
}

namespace {

// The follower's velocity manager follows the head of the master's leaders: the master itself, or
// the master clock it handed its followers to. A deck as leader hands the follower on to the master
// clock at the next audio callback, which builds the clock from the deck's tempo and speed. Nothing
// when that chain runs through the follower: following it would close a loop.
void FollowSyncMaster(CVelocityManager& follower, CVelocityManager& master) {
    // Bounds the walk, in case the chain of leaders never reaches one that leads itself.
    constexpr int32_t kMostLinks = 16;
    CVelocityManager* head = &master;
    for (int32_t links = 0; links < kMostLinks && head != &follower && head->GetLeader() != head; ++links)
        head = head->GetLeader();
    // The walk ended at the follower or ran out of links. A master that follows a self-leading
    // clock, by contrast, ends at that clock after one link.
    if (head == &follower || head->GetLeader() != head) return;
    follower.TryFollow(head);
    // The relink is asked for only if the follower really took this leader and the leader is not
    // already the master clock.
    if (head != gMasterVelocityManager.load(std::memory_order_acquire) && follower.GetLeader() == head)
        head->mRelink.store(true, std::memory_order_relaxed);
}

}  // namespace

void CSyncManager::EngageSync(CSyncableObject* master, CSyncableObject* follower) {
    bool refused = false;
    bool engaged = false;
    double masterTempo = 0.0;
    {
        CLockGuard active(mActive);
        LockAllSyncables();
        // A null on either side is neither refused nor engaged: the call ends without a text.
        if (master && follower) {
            if (!(master->GetTempo() > 0.0) || !(follower->GetTempo() > 0.0) || master == follower) {
                refused = true;
            } else {
                mEngagedMaster.store(master, std::memory_order_relaxed);
                // With beat grids on and a grid on both sides, the follower's beats go onto the
                // master's beats by the grids; otherwise the tempo follows and the playing decks'
                // onsets are aligned once.
                const bool byGrid = master->HasGrid() && follower->HasGrid();
                const int32_t mode = byGrid ? CSyncableObject::kBeatSync : CSyncableObject::kTempoSync;
                // Without force, a master already in this mode keeps its lock, while a changed
                // mode unlocks it. The tempo chosen below depends on that: a master still locked
                // keeps the common tempo, an unlocked one brings its current tempo.
                master->SetSyncMode(mode, false);
                follower->SetSyncMode(mode, false);
                // A follower already locked aligns its grid again.
                if (byGrid) follower->SetEngagePending(true);
                follower->mAlignPhaseOnce.store(!byGrid && master->IsPlaying() && follower->IsPlaying(),
                                                std::memory_order_relaxed);
                masterTempo = master->IsLocked() ? GetMasterTempo() : master->GetCurrentTempo();
                mMasterTempo.store(masterTempo, std::memory_order_relaxed);
                engaged = true;
            }
        }
        UnlockAllSyncables();
    }
    // Told outside every lock: the receivers may take a participant's lock themselves.
    if (refused && gStatusBarManager) PostStatusText(kNoTempoText, false, kStatusTextMs, 0.0f);
    if (!engaged) return;
    // The follower's speed links to the master, so that the master clock takes the master's tempo
    // and runs on while they play in sync.
    auto* masterEngine = dynamic_cast<CTurntableDecoder*>(master);
    auto* followerEngine = dynamic_cast<CTurntableDecoder*>(follower);
    // Only a pair of playback engines has velocity managers to link; with any other participant
    // the cast gives null and sync works by the ticks alone.
    if (masterEngine && followerEngine) FollowSyncMaster(followerEngine->mVelocity, masterEngine->mVelocity);
    // The first argument points to a local variable, so a receiver must read the tempo during the
    // call and not keep the pointer.
    BroadcastMessage(kUpdateRelativeSyncPitchSliderRanges, reinterpret_cast<intptr_t>(&masterTempo),
                     reinterpret_cast<intptr_t>(this));
}
