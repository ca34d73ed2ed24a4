/*
 * Works out the playing speed of each deck, keeps the leader and follower links between decks, and
 * runs a shared master clock. Before a render block, RunBeforeRender refreshes the tempos, carries
 * out link requests and the clock's takeover, then computes the speeds, leaders first, and hands
 * them to the decks. RunAfterRender then collects the positions reached and moves the clock on.
 * Setters only store atomics, which the next pass picks up. Both passes give up at once when the
 * list's lock is busy, and the list makes the clock with the first deck's manager and drops it
 * with the last.
 */
#include "deck/VelocityManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <cmath>

// The list's clock, published for readers that do not hold the list's lock. It is null before the
// first deck's manager enters and after the last has left, so users have to test it.
std::atomic<CGhostVelocityManager*> gMasterVelocityManager{nullptr};

namespace {

// A deck's manager subscribes to each of these ids, and the id itself is then stored as the mode.
constexpr int32_t kControllerModes[] = {kVCI300Mode, kNumarkNS7Mode, kNumarkNK14Mode, kAHDXMode, kDDJS1Mode, kNS6Mode};

CGhostVelocityManager* MasterClock() { return gMasterVelocityManager.load(std::memory_order_acquire); }

// Locked in sync or was, as the sync part's flags say; read without its virtual table.
bool OwnerIsOrWasLocked(const CTurntableDecoder& owner) {
    return owner.mSyncLocked.load(std::memory_order_relaxed) || owner.mWasLocked.load(std::memory_order_relaxed) ||
           owner.mLockOverride.load(std::memory_order_relaxed);
}

// The grid page's tempo at the position, 0 without a marker there; only while grids are on.
double GridTempoAt(CBeatGridHolder& holder, double seconds) {
    // The result 0 is the caller's cue to fall back to the song's BPM; a missing page and a
    // missing marker both end there.
    bool locked = false;
    CBeatGrid* page = holder.TryLockGridIfEnabled(locked);
    if (!page) return 0.0;
    const CBeatGridMarker* marker = page->FindMarkerAt(seconds);
    const double tempo = marker ? marker->mTempo : 0.0;
    if (locked) holder.Unlock();
    return tempo;
}

}  // namespace

// --- The list --------------------------------------------------------------------------------------

CVelocityManagerList& GetVelocityManagers() {
    // Built on first use, so a manager can register itself whatever the order in which globals are
    // constructed.
    static CVelocityManagerList list;
    return list;
}

CVelocityManagerList::~CVelocityManagerList() {
    CLockGuard guard(mLock);
    mManagers.clear();
}

// Making the clock runs its constructor, which calls Add again on this thread while the lock is
// held, so the lock has to be re-entrant. That inner call does not make a second clock, because
// the clock's own entry fails the first test.
void CVelocityManagerList::Add(CVelocityManager* manager) {
    CLockGuard guard(mLock);
    if (!manager->IsMasterClock() && !mMasterClock) {
        // Enters the list itself, before the deck's manager that had it made.
        mMasterClock = std::make_unique<CGhostVelocityManager>();
        // Released only once the clock is complete; the acquire in MasterClock then shows other
        // threads a finished object.
        gMasterVelocityManager.store(mMasterClock.get(), std::memory_order_release);
    }
    mManagers.push_back(manager);
    // Counts decks only, so the clock cannot keep itself alive.
    if (!manager->IsMasterClock()) ++mDeckManagers;
}

void CVelocityManagerList::Remove(CVelocityManager* manager) {
    // Declared outside the locked block, so that the clock outlives the guard and is destroyed
    // after the lock has been let go.
    std::unique_ptr<CGhostVelocityManager> lastClock;
    {
        CLockGuard guard(mLock);
        const auto at = std::find(mManagers.begin(), mManagers.end(), manager);
        // A manager that is not in the list leaves here, before the deck count could be lowered a
        // second time.
        if (at == mManagers.end()) return;
        mManagers.erase(at);
        // Its followers follow themselves again, and it no longer counts as a follower.
        for (CVelocityManager* other : mManagers)
            if (other->mLeader.load(std::memory_order_relaxed) == manager) other->SetLeader(other);
        // Giving up its own leader also lowers that leader's follower count.
        manager->SetLeader(manager);
        if (CGhostVelocityManager* clock = MasterClock()) {
            CVelocityManager* expected = manager;
            clock->mMirrored.compare_exchange_strong(expected, nullptr);
            // A failed exchange overwrites the expected value with what it found, so it is set
            // again before the second one.
            expected = manager;
            clock->mCandidate.compare_exchange_strong(expected, nullptr);
        }
        if (!manager->IsMasterClock() && --mDeckManagers == 0 && mMasterClock) {
            // The published pointer is cleared before the clock is given up, so new readers find
            // null and not a dying object.
            gMasterVelocityManager.store(nullptr, std::memory_order_release);
            lastClock = std::move(mMasterClock);
        }
    }
    // No deck's manager is left to follow the clock; its own removal takes the lock again.
    lastClock.reset();
}

// Includes the clock: one deck gives 2.
int32_t CVelocityManagerList::Count() {
    CLockGuard guard(mLock);
    return static_cast<int32_t>(mManagers.size());
}

// Two rounds are needed. The first brings in every tempo and clears every mUpdated flag; the
// second may climb from a follower to its leader, which must already have its fresh tempo and a
// cleared flag. In a single round a leader could be taken as done from the block before.
void CVelocityManagerList::RunBeforeRender() {
    if (!mLock.TryLock()) return;
    bool lockedAndRunning = false;
    for (CVelocityManager* m : mManagers) {
        if (gBeatGridsEnabled) {
            bool locked = false;
            // The pages are brought into line only when the grid lock was really taken; a busy
            // grid waits for a later block.
            if (m->mGridHolder.TryLockGrid(locked) && locked) {
                m->mGridHolder.SyncSparePage();
                m->mGridHolder.Unlock();
            }
        }
        if (!m->IsMasterClock()) {
            // Stored before UpdateMasterClock, which may copy this tempo into the clock.
            m->mBpm.store(m->OwnerBpm(), std::memory_order_relaxed);
            m->UpdateFollowers();
            m->UpdateMasterClock();
            if (const CTurntableDecoder* owner = m->GetOwner())
                lockedAndRunning |= owner->mSyncLocked.load(std::memory_order_relaxed) &&
                                    owner->mPlayWanted.load(std::memory_order_relaxed);
        }
        m->mUpdated.store(false, std::memory_order_relaxed);
    }
    for (CVelocityManager* m : mManagers) m->UpdateBeatPhase();
    // Kept for RunAfterRender, so that the clock moves by the state this block was rendered with.
    mLockedAndRunningSeen = lockedAndRunning;
    mLock.Unlock();
}

// The clock has no song, so its position is calculated: 480 frames at 48000 Hz and speed 1.05 add
// 0.0105 s, and it stands still unless a locked deck is running. Decks report the position they
// really reached.
void CVelocityManagerList::RunAfterRender(int32_t frames, double sampleRate) {
    if (!mLock.TryLock()) return;
    CGhostVelocityManager* clock = mMasterClock.get();
    if (clock) clock->mLockedAndRunning.store(mLockedAndRunningSeen, std::memory_order_relaxed);
    for (CVelocityManager* m : mManagers) {
        if (m == clock) {
            if (mLockedAndRunningSeen && sampleRate > 0.0)
                m->mPosition.store(m->mPosition.load(std::memory_order_relaxed) +
                                       frames / sampleRate * m->mSignedSpeed.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
            continue;
        }
        const CTurntableDecoder* owner = m->GetOwner();
        const bool songBound = owner && owner->mSong.load(std::memory_order_relaxed);
        // A deck without a song is put at 0, so no position of an earlier song reaches the grid
        // lookup.
        m->mPosition.store(songBound ? owner->mPlayPosition.load(std::memory_order_relaxed) : 0.0,
                           std::memory_order_relaxed);
    }
    mLock.Unlock();
}

void RunVelocityPassesBeforeRender() { GetVelocityManagers().RunBeforeRender(); }

void UpdateVelocityPositionsAfterRender(int32_t frames, double sampleRate) {
    GetVelocityManagers().RunAfterRender(frames, sampleRate);
}

// --- A manager -------------------------------------------------------------------------------------

CVelocityManager::CVelocityManager(bool isMaster) : mIsMaster(isMaster) {
    // Only the clock gets its pages here, ahead of time, which is what lets BuildMasterClock fill
    // them during a render pass without allocating.
    if (mIsMaster) mGridHolder.CreatePages(CBeatGrid::kDefaultStepDuration);
    GetVelocityManagers().Add(this);
    if (!mIsMaster)
        for (int32_t id : kControllerModes) SubscribeInternalMessage(id, this);
}

CVelocityManager::~CVelocityManager() {
    // Messages are cut off first, then the manager leaves the list, the reverse of construction.
    if (!mIsMaster)
        for (int32_t id : kControllerModes) UnsubscribeInternalMessage(id, this);
    GetVelocityManagers().Remove(this);
}

// The message's id is the whole information; its parameters are ignored, and the last one received
// wins.
bool CVelocityManager::OnMessage(int32_t id, intptr_t, intptr_t) {
    mControllerMode.store(id, std::memory_order_relaxed);
    mAHDXMode.store(id == kAHDXMode, std::memory_order_relaxed);
    return false;
}

double CVelocityManager::OwnerBpm() {
    CTurntableDecoder* owner = GetOwner();
    return owner ? owner->ReadSongBpm() : 0.0;
}

// The bound song's holder, or the manager's own when there is no deck or no song. It waits for the
// marker lock, unlike the lookups made during a render pass.
CBeatGridHolder& CVelocityManager::GetBeatGridHolder() {
    if (CTurntableDecoder* owner = GetOwner()) {
        CLockGuard markers(owner->mMarkerLock);
        if (CSongInfo* song = owner->mSong.load(std::memory_order_relaxed)) return song->GetBeatGridHolder();
    }
    return mGridHolder;
}

// True when neither a BPM nor, with grids on, a filled own grid can supply a tempo. TryFollow asks
// this of both sides.
bool CVelocityManager::HasNoTempo() {
    if (mBpm.load(std::memory_order_relaxed) != 0.0) return false;
    // The grid only counts while grids are on; the own holder stands for a deck without a song.
    if (!gBeatGridsEnabled) return true;
    return !mGridHolder.HasPages() || mGridHolder.IsEmpty();
}

// Within 0.005 the target counts as reached: against a rate of 1.00, a target of 1.02 is away and
// 1.004 is not.
bool CVelocityManager::IsTargetAway() const {
    const double d = mTargetRate.load(std::memory_order_relaxed) - mRate.load(std::memory_order_relaxed);
    return d > 0.005 || d < -0.005;
}

// Computes this manager's speed once per pass, after its leader's. The flag is set only after the
// climb to the leader, so links must not form a ring, or the climb would not end.
void CVelocityManager::UpdateBeatPhase() {
    if (mUpdated.load(std::memory_order_relaxed)) return;
    CVelocityManager* leader = GetLeader();
    if (leader != this) leader->UpdateBeatPhase();
    const double snapshot = mRate.load(std::memory_order_relaxed);
    mRateSnapshot.store(snapshot, std::memory_order_relaxed);
    double tempo = gBeatGridsEnabled ? GridTempoAt(mGridHolder, mPosition.load(std::memory_order_relaxed)) : 0.0;
    if (tempo == 0.0) tempo = mBpm.load(std::memory_order_relaxed);
    mRateInUse.store(snapshot, std::memory_order_relaxed);
    const double sign = mReverse.load(std::memory_order_relaxed) ? -1.0 : 1.0;
    const bool quartz = mQuartz.load(std::memory_order_relaxed);
    // Quartz lock ignores the rate and gives plain 1 or -1. Otherwise a rate of 0.92 in reverse
    // gives -0.92.
    const double speed = quartz ? sign : snapshot * sign;
    mSignedSpeed.store(speed, std::memory_order_relaxed);
    mUpdated.store(true, std::memory_order_relaxed);
    mUpdatedSecond.store(true, std::memory_order_relaxed);
    // The magnitude counts: speed -0.5 on a tempo of 128 is 64.
    mCurrentTempo.store(std::fabs(speed) * tempo, std::memory_order_relaxed);
    if (CTurntableDecoder* owner = GetOwner()) {
        // While the deck is in sync its ApplyTempo sets the speed instead.
        if ((owner->mSyncMode.load(std::memory_order_relaxed) == CSyncableObject::kSyncOff && !OwnerIsOrWasLocked(*owner)) ||
            quartz)
            owner->mPitch.store(speed, std::memory_order_relaxed);
        // Taken from the pitch as it now stands, not from the speed above, because under sync the
        // pitch holds ApplyTempo's value.
        owner->mAbsSpeed.store(std::fabs(owner->mPitch.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    }
}

// Null means following oneself, both as the argument and as the stored value. Follower counts
// cover real links only, so following oneself is never counted, and they change only after the
// exchange has succeeded; otherwise two threads could count the same switch twice.
void CVelocityManager::SetLeader(CVelocityManager* leader) {
    if (!leader) leader = this;
    CVelocityManager* stored = mLeader.load(std::memory_order_acquire);
    CVelocityManager* present = stored ? stored : this;
    if (present == leader) return;
    // Another thread that changed the leader meanwhile wins.
    if (!mLeader.compare_exchange_strong(stored, leader, std::memory_order_acq_rel)) return;
    if (present && present != this) present->mFollowerCount.fetch_sub(1, std::memory_order_relaxed);
    if (leader != this) {
        leader->mFollowerCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        // Without a leader the manager has no claim on the clock, so its pending notice goes too.
        mMasterClockNotice.store(false, std::memory_order_relaxed);
        if (CGhostVelocityManager* clock = MasterClock()) {
            // Exchanges instead of plain stores: another manager that holds either role keeps it.
            CVelocityManager* expected = this;
            clock->mMirrored.compare_exchange_strong(expected, nullptr);
            expected = this;
            clock->mCandidate.compare_exchange_strong(expected, nullptr);
        }
    }
    CGhostVelocityManager* clock = MasterClock();
    // Read after the switch, so this manager's own joining or leaving is already in the count.
    const int32_t clockFollowers = clock ? clock->GetFollowerCount() : 0;
    const CTurntableDecoder* owner = GetOwner();
    const intptr_t deck = owner ? owner->mDeckId : -1;
    // The display is told 1 when a link is made while the clock has followers, and 0 when a
    // manager goes back to itself and the clock has none left. Other changes post nothing.
    if (leader != this && (gBeatGridsEnabled || mControllerMode.load(std::memory_order_relaxed) == kNS6Mode) &&
        clockFollowers > 0)
        PostBusMessage(kDisplayMasterClock, 1, deck);
    else if (leader == this && clockFollowers == 0)
        PostBusMessage(kDisplayMasterClock, 0, deck);
}

// Refuses a link in which either side has no tempo and then leaves all state as it was. Null or
// the manager itself is accepted without that test, which makes this a way to end a link too.
void CVelocityManager::TryFollow(CVelocityManager* leader) {
    if (leader && leader != this && (leader->HasNoTempo() || HasNoTempo())) return;
    mQuartz.store(false, std::memory_order_relaxed);
    mDoubleLink.store(false, std::memory_order_relaxed);
    mFollowed.store(leader != nullptr, std::memory_order_relaxed);
    SetLeader(leader);
}

// Unlike TryFollow, this links without asking for a tempo. A double link also remembers the rate
// of the last pass.
void CVelocityManager::FollowLeader(bool doubleLink, CVelocityManager* leader) {
    mDoubleLink.store(doubleLink, std::memory_order_relaxed);
    mFollowed.store(false, std::memory_order_relaxed);
    SetLeader(leader);
    mQuartz.store(false, std::memory_order_relaxed);
    if (doubleLink) mSavedRate.store(mRateSnapshot.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Only leaves a request, which UpdateFollowers carries out in the next pass under the list's lock.
// A manager that follows itself has nothing to relink.
CVelocityManager* CVelocityManager::RequestRelink() {
    CVelocityManager* leader = GetLeader();
    if (leader != this) mRelink.store(true, std::memory_order_relaxed);
    return leader;
}

// Carries out one relink request. If this manager leads others, they are handed to the clock.
void CVelocityManager::UpdateFollowers() {
    if (!mRelink.load(std::memory_order_relaxed)) return;
    CGhostVelocityManager* clock = MasterClock();
    if (GetFollowerCount() > 0 && clock) {
        // The clock takes on this deck's tempo first, since TryFollow would turn down a leader
        // without one.
        BuildMasterClock();
        // The caller holds the list's lock.
        for (CVelocityManager* m : GetVelocityManagers().mManagers)
            if (m != this && m->mLeader.load(std::memory_order_relaxed) == this) m->TryFollow(clock);
    }
    mQuartz.store(false, std::memory_order_relaxed);
    // Here the leader stays the same; the call is made for its side effects, dropping the double
    // link and marking the manager as followed.
    if (mAHDXMode.load(std::memory_order_relaxed))
        TryFollow(GetLeader());
    else if (GetLeader() != this)
        mUpdatedSecond.store(false, std::memory_order_relaxed);
    mRelink.store(false, std::memory_order_relaxed);
}

void CVelocityManager::BuildMasterClock() {
    CGhostVelocityManager* clock = MasterClock();
    if (!clock || clock == this) return;
    const double bpm = mBpm.load(std::memory_order_relaxed);
    clock->mBpm.store(bpm, std::memory_order_relaxed);
    // This runs in the first round of a pass, before the speeds are computed, so it is the speed
    // of the previous block.
    clock->mRate.store(mSignedSpeed.load(std::memory_order_relaxed), std::memory_order_relaxed);
    clock->mKeyShift.store(0, std::memory_order_relaxed);
    // A grid at the tempo, made in the clock's own page: nothing is allocated here. A busy page
    // keeps the grid it has.
    bool locked = false;
    CBeatGrid* page = clock->mGridHolder.TryLockGrid(locked);
    if (!page) return;
    if (locked) {
        while (page->GetCount() > 0) page->RemoveMarker(page->FindNearestMarker(0.0));
        // The old markers are gone by now, so one marker at 0 s carries the whole grid at a
        // constant tempo.
        page->SetSingleMarker(0.0, bpm);
        clock->mGridHolder.SyncSparePage();
        clock->mGridHolder.Unlock();
    }
}

// Turns a candidate into the deck the clock copies, provided it still follows the clock. The
// exchange clears the candidacy as it is used, so the grid is rebuilt once per takeover.
void CVelocityManager::UpdateMasterClock() {
    CGhostVelocityManager* clock = MasterClock();
    if (!clock || mIsMaster) return;
    CVelocityManager* expected = this;
    if (GetLeader() == clock && clock->mCandidate.compare_exchange_strong(expected, nullptr)) {
        clock->mMirrored.store(this, std::memory_order_relaxed);
        BuildMasterClock();
    }
    // Runs in the pass of the takeover too and replaces the rate BuildMasterClock has just stored;
    // from then on the clock follows this deck's rate and key shift in each pass.
    if (clock->mMirrored.load(std::memory_order_relaxed) == this) {
        clock->mRate.store(mRate.load(std::memory_order_relaxed), std::memory_order_relaxed);
        clock->mKeyShift.store(mKeyShift.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

// Uses up the notice left by OnRateChanged. An empty deck leaves before that, so its notice waits
// until a song is bound.
void CVelocityManager::CheckMasterClockTakeover() {
    if (mIsMaster || !mMasterClockNotice.load(std::memory_order_relaxed)) return;
    const CTurntableDecoder* owner = GetOwner();
    if (owner && !owner->mSong.load(std::memory_order_relaxed)) return;
    CGhostVelocityManager* clock = MasterClock();
    // Nominates the deck only if it really plays at its rate. Under quartz lock a rate of 1.03
    // plays at 1.00, 0.03 apart, so it is passed over.
    if (clock && std::fabs(std::fabs(mRateSnapshot.load(std::memory_order_relaxed)) -
                           std::fabs(mSignedSpeed.load(std::memory_order_relaxed))) <= 0.005)
        clock->mCandidate.store(this, std::memory_order_relaxed);
    mMasterClockNotice.store(false, std::memory_order_relaxed);
}

// Only a change on a deck that follows the clock matters here, as only such a deck can take the
// clock over.
CVelocityManager* CVelocityManager::OnRateChanged() {
    CVelocityManager* leader = GetLeader();
    if (leader != this && leader == MasterClock()) mMasterClockNotice.store(true, std::memory_order_relaxed);
    return leader;
}

// While the rate is still on its way to a target, only the target moves: at 1.00 heading for 1.05,
// a call with 1.02 leaves the rate at 1.00. Otherwise both are set alike, so that nothing is left
// to approach.
void CVelocityManager::SetRate(double rate) {
    if (rate == mRate.load(std::memory_order_relaxed)) return;
    if (mTargetValid.load(std::memory_order_relaxed) && IsTargetAway()) {
        mTargetRate.store(rate, std::memory_order_relaxed);
        return;
    }
    mQuartz.store(false, std::memory_order_relaxed);
    mRate.store(rate, std::memory_order_relaxed);
    mTargetRate.store(rate, std::memory_order_relaxed);
    OnRateChanged();
}

void CVelocityManager::NudgeRate(double delta) {
    if (delta == 0.0) return;
    CGhostVelocityManager* clock = MasterClock();
    // A follower of the clock nudges the clock's rate and leaves its own alone. Both ways are
    // clamped at 0, so a nudge can stop the motion but not reverse it.
    if (clock && clock != this && GetLeader() == clock) {
        const double rate = clock->mRate.load(std::memory_order_relaxed) + delta;
        clock->mRate.store(std::clamp(rate, 0.0, kMasterClockRateLimit), std::memory_order_relaxed);
    } else {
        mQuartz.store(false, std::memory_order_relaxed);
        const double limit = mIsMaster ? kMasterClockRateLimit : kRateLimit;
        mRate.store(std::clamp(mRate.load(std::memory_order_relaxed) + delta, 0.0, limit), std::memory_order_relaxed);
    }
    if (mTargetValid.load(std::memory_order_relaxed))
        mTargetRate.store(mRate.load(std::memory_order_relaxed), std::memory_order_relaxed);
    mTargetValid.store(true, std::memory_order_relaxed);
}

void CVelocityManager::SetTargetRate(double rate) {
    if (mTargetValid.load(std::memory_order_relaxed)) mTargetRate.store(rate, std::memory_order_relaxed);
    mTargetValid.store(true, std::memory_order_relaxed);
}

// The request is compared before it is clamped, so asking again for a shift beyond the limit still
// ends quartz lock and raises the notice.
void CVelocityManager::SetKeyShift(int32_t semitones) {
    if (semitones == mKeyShift.load(std::memory_order_relaxed)) return;
    mQuartz.store(false, std::memory_order_relaxed);
    mDoubleLink.store(false, std::memory_order_relaxed);
    mKeyShift.store(std::clamp(semitones, -kMaxKeyShift, kMaxKeyShift), std::memory_order_relaxed);
    OnRateChanged();
}

// Raises no notice for the clock: a mirrored deck passes on its rate and key shift, not its
// direction.
void CVelocityManager::SetReverse(bool reverse) {
    if (reverse == mReverse.load(std::memory_order_relaxed)) return;
    mQuartz.store(false, std::memory_order_relaxed);
    mDoubleLink.store(false, std::memory_order_relaxed);
    mReverse.store(reverse, std::memory_order_relaxed);
}

// Any change, switching off included, ends the link to a leader; the deck has to be linked again
// afterwards.
void CVelocityManager::SetQuartzLock(bool quartz) {
    if (quartz == mQuartz.load(std::memory_order_relaxed)) return;
    mFollowed.store(false, std::memory_order_relaxed);
    mDoubleLink.store(false, std::memory_order_relaxed);
    SetLeader(this);
    mQuartz.store(quartz, std::memory_order_relaxed);
}
