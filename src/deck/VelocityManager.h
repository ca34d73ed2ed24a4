// CVelocityManager: what the DJ asked of one deck's speed (the rate, reverse, quartz lock, key shift)
// turned, once per audio callback, into the deck's signed playback speed and current tempo; and the
// linking of decks into leaders and followers. Every playback engine owns one. The master clock
// (CGhostVelocityManager, gMasterVelocityManager) is one more manager without a deck: a deck that
// has followers copies its tempo, speed and a grid into it and hands its followers to it, and it
// runs on by itself while any deck is locked in sync and running.
//
// The list of every manager (GetVelocityManagers) owns the master clock: it makes it with the first
// deck's manager and deletes it after the last one has gone, so the clock outlives every manager
// that could follow it. Followers are not a list of their own: a manager's followers are the
// managers of the list whose leader it is (counted as leaders change), so a manager that goes
// never stays behind as a follower, and its followers follow themselves again.
//
// Threads: the audio callback runs the passes (RunVelocityPassesBeforeRender, then
// UpdateVelocityPositionsAfterRender) and only tries the list's lock: a busy list skips that
// callback's passes, and the decks keep their speeds. The passes read a manager's deck through its
// atomic fields and non-virtual calls only, so a deck under construction or destruction on another
// thread is never called through its virtual table. The setters come from the GUI, MIDI and
// hardware threads and the render, and write single atomics. Managers are made and deleted on the
// GUI thread (with their decks); insertion and removal wait for the list's lock.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "deck/BeatGridHolder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CGhostVelocityManager;
class CTurntableDecoder;

class CVelocityManager : public CMessageReceiver {
public:
    static constexpr int32_t kMaxKeyShift = 12;
    // The master clock's rate is held to 0..2, a deck's to 0..1000.
    static constexpr double kMasterClockRateLimit = 2.0;
    static constexpr double kRateLimit = 1000.0;

    // Enters the list of every manager; the first deck's manager has the master clock made.
    explicit CVelocityManager(bool isMaster = false);
    ~CVelocityManager() override;
    CVelocityManager(const CVelocityManager&) = delete;
    CVelocityManager& operator=(const CVelocityManager&) = delete;

    // The deck that owns the manager, set once it is built; null for the master clock.
    void SetOwner(CTurntableDecoder* owner) { mOwner.store(owner, std::memory_order_release); }
    CTurntableDecoder* GetOwner() const { return mOwner.load(std::memory_order_acquire); }
    bool IsMasterClock() const { return mIsMaster; }

    // Audio thread, once per callback: the signed speed and the current tempo from the rate,
    // reverse and quartz (the leader's first); an unsynced deck takes the signed speed.
    void UpdateBeatPhase();
    // Audio thread: when asked to re-link, a manager with followers builds the master clock from
    // itself and hands its followers to it.
    void UpdateFollowers();
    // Makes the given manager (null: itself) the leader.
    void SetLeader(CVelocityManager* leader);
    // Follows the leader unless either side has neither a tempo nor a grid.
    void TryFollow(CVelocityManager* leader);
    // An instant double follows the source's leader (double link) and keeps its rate.
    void FollowLeader(bool doubleLink, CVelocityManager* leader);
    // The leader; sets the re-link request when it is another manager.
    CVelocityManager* RequestRelink();
    // The rate, unless a target far from it waits (then only the target moves); quartz off.
    void SetRate(double rate);
    // Adds to the rate; a deck following the master clock moves the master clock's rate.
    void NudgeRate(double delta);
    void SetTargetRate(double rate);
    void SetKeyShift(int32_t semitones);
    void SetReverse(bool reverse);
    void SetQuartzLock(bool quartz);
    // The owner's song's grid holder when it has a song, else its own. GUI thread, where loads and
    // unloads run: the song stays loaded while the caller uses the holder.
    CBeatGridHolder& GetBeatGridHolder();
    // The leader; marks the master clock's notice when the leader is the master clock.
    CVelocityManager* OnRateChanged();
    // Audio thread, after UpdateFollowers: the mirrored deck keeps the master clock's rate. Nothing
    // for the master clock itself. Not virtual: the audio thread never calls a manager through its
    // virtual table, which changes while a deck is being destroyed.
    void UpdateMasterClock();
    // Makes this deck the master clock's candidate when its speed follows its rate. Nothing for the
    // master clock.
    void CheckMasterClockTakeover();
    // Copies this deck (tempo, speed, a grid at its tempo) into the master clock. Audio thread.
    void BuildMasterClock();
    // The six controller-mode messages: the controller mode. Never consumes.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    CVelocityManager* GetLeader() { return LeaderOf(this); }
    bool FollowsAnother() { return GetLeader() != this; }
    int32_t GetFollowerCount() const { return mFollowerCount.load(std::memory_order_relaxed); }
    // A target rate differs from the rate by more than 0.005.
    bool IsTargetAway() const;
    double GetSignedRate() const {
        const double rate = mRate.load(std::memory_order_relaxed);
        return mReverse.load(std::memory_order_relaxed) ? -rate : rate;
    }

    std::atomic<bool> mUpdated{false};
    std::atomic<bool> mUpdatedSecond{false};
    std::atomic<bool> mMasterClockNotice{false};
    std::atomic<int32_t> mControllerMode{0};
    std::atomic<double> mRate{1.0};
    std::atomic<double> mBpm{0.0};
    std::atomic<double> mRateSnapshot{1.0};
    std::atomic<double> mRateInUse{1.0};
    std::atomic<double> mSignedSpeed{0.0};
    std::atomic<double> mCurrentTempo{0.0};
    std::atomic<double> mSavedRate{1.0};
    std::atomic<bool> mAHDXMode{false};
    std::atomic<int32_t> mKeyShift{0};
    std::atomic<bool> mFollowed{false};
    std::atomic<bool> mDoubleLink{false};
    std::atomic<bool> mReverse{false};
    // The deck plays at exactly its song's own speed.
    std::atomic<bool> mQuartz{false};
    std::atomic<double> mPosition{0.0};
    std::atomic<bool> mRelink{false};
    std::atomic<double> mTargetRate{1.0};
    std::atomic<bool> mTargetValid{false};

protected:
    static CVelocityManager* LeaderOf(CVelocityManager* m) {
        CVelocityManager* leader = m->mLeader.load(std::memory_order_acquire);
        return leader ? leader : m;
    }
    // The owner's song BPM, else 0; audio thread too.
    double OwnerBpm();
    // Neither a BPM nor a grid with a marker.
    bool HasNoTempo();

private:
    friend class CVelocityManagerList;

    const bool mIsMaster;
    std::atomic<CVelocityManager*> mLeader{nullptr};
    std::atomic<int32_t> mFollowerCount{0};
    std::atomic<CTurntableDecoder*> mOwner{nullptr};
    CBeatGridHolder mGridHolder;
};

class CGhostVelocityManager : public CVelocityManager {
public:
    CGhostVelocityManager() : CVelocityManager(true) {}

    std::atomic<CVelocityManager*> mMirrored{nullptr};
    std::atomic<CVelocityManager*> mCandidate{nullptr};
    // Some deck with a song was locked in sync and running in this callback.
    std::atomic<bool> mLockedAndRunning{false};
};

// Every velocity manager, the master clock included, in the order they were made; the owner of the
// master clock.
class CVelocityManagerList {
public:
    CVelocityManagerList() = default;
    ~CVelocityManagerList();
    CVelocityManagerList(const CVelocityManagerList&) = delete;
    CVelocityManagerList& operator=(const CVelocityManagerList&) = delete;

    void Add(CVelocityManager* manager);
    // Out of the list; managers that followed it follow themselves; the last deck's manager takes
    // the master clock with it.
    void Remove(CVelocityManager* manager);
    // The audio callback's passes (see the header's opening paragraph).
    void RunBeforeRender();
    void RunAfterRender(int32_t frames, double sampleRate);
    int32_t Count();

private:
    friend class CVelocityManager;

    CLock mLock;
    std::vector<CVelocityManager*> mManagers;
    std::unique_ptr<CGhostVelocityManager> mMasterClock;
    int32_t mDeckManagers = 0;
    // Whether the first pass saw a deck locked in sync and running (audio thread's own).
    bool mLockedAndRunningSeen = false;
};

CVelocityManagerList& GetVelocityManagers();
// The master clock while any deck's manager exists, else null.
extern std::atomic<CGhostVelocityManager*> gMasterVelocityManager;

// The audio callback's velocity passes, before the sync tick and the rendering, and after it.
void RunVelocityPassesBeforeRender();
void UpdateVelocityPositionsAfterRender(int32_t frames, double sampleRate);
