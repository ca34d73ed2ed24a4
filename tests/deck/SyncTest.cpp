// Beat sync: the sync part every participant shares, the sync manager's tick and engage, with
// participants whose answers a test sets; every tick runs on a thread marked real-time.
#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "../support/StatusBarRig.h"
#include "deck/SyncManager.h"
#include "deck/SyncableObject.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A participant whose own answers the test sets; it counts what the manager asks of it.
class FakeSyncable : public CSyncableObject {
public:
    explicit FakeSyncable(double tempo = 120.0) : tempo(tempo) {}
    double GetTempo() override { return tempo; }
    double GetCurrentTempo() override { return current > 0.0 ? current : tempo; }
    void ApplyTempo() override {
        ++applied;
        appliedTempo = GetSyncTempo();
        SetSyncLock(true);
    }
    void ApplyPhase() override { ++phaseApplied; }
    bool IsStopped() override { return stopped; }
    bool IsRunning() override { return !stopped; }
    bool IsSyncParticipant() override { return true; }
    bool HasGrid() override { return grid; }
    double GetBarPhase() override { return phase; }
    void OnTempoChanged(CSyncableObject*) override { ++tempoChanges; }
    bool CanLeadPhase() override { return canLead; }
    bool AllowsStoppedForm() override { return allowsStopped; }
    bool IsPlaying() override { return !stopped; }

    double tempo;
    double current = 0.0;
    double phase = 0.0;
    bool stopped = false;
    bool grid = false;
    bool canLead = true;
    bool allowsStopped = true;
    int applied = 0;
    int phaseApplied = 0;
    int tempoChanges = 0;
    double appliedTempo = 0.0;
};

void Tick(CSyncManager& manager) {
    platform::RealtimeThreadScope realtime;
    manager.Tick();
}

class SyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override { gSyncManager = &manager; }
    void TearDown() override { gSyncManager = nullptr; }

    // Joined and merged by a first tick.
    void Join(std::initializer_list<FakeSyncable*> objects) {
        for (FakeSyncable* o : objects) o->JoinSync();
        Tick(manager);
    }
    // Mode 3, locked, playing at its own tempo.
    static void LockInTempoSync(FakeSyncable& o) {
        o.SetSyncMode(CSyncableObject::kTempoSync, false);
        o.SetSyncTempo(o.GetTempo());
        o.SetEngagePending(false);
        o.SetSyncLock(true);
    }

    CSyncManager manager;
};

}  // namespace

TEST_F(SyncManagerTest, TheTempoMultipleComparesTheMasterTempoWithTheOwn) {
    struct Case {
        double master, own;
        int32_t multiple;
    };
    const Case cases[] = {
        {140.0, 70.0, 1},          // the master twice as fast: play at half
        {70.0, 140.0, 2},          // half as fast: play at double
        {120.0, 100.0, 0},         // 1.2
        {160.0, 120.0, 0},         // exactly 4/3 is not above it
        {80.0, 120.0, 0},          // exactly 2/3 is not below it
        {160.000001, 120.0, 1},    // just above 4/3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.master << " over " << c.own);
        CSyncManager local;
        gSyncManager = &local;
        FakeSyncable master(c.master), follower(c.own);
        LockInTempoSync(master);
        follower.SetSyncMode(CSyncableObject::kTempoSync, false);
        master.JoinSync();
        follower.JoinSync();
        Tick(local);
        EXPECT_EQ(local.GetTempoMaster(), &master);
        EXPECT_EQ(follower.mTempoMultiple.load(), c.multiple);
        EXPECT_EQ(master.mTempoMultiple.load(), 0);  // the master itself
        // Picked once: a later tick keeps the multiple until a re-pick is asked for.
        follower.mTempoMultiple = 7;
        Tick(local);
        EXPECT_EQ(follower.mTempoMultiple.load(), 7);
        master.LeaveSync();
        follower.LeaveSync();
    }
    gSyncManager = &manager;
}

TEST_F(SyncManagerTest, WithNobodyInSyncThereIsNoMasterAndNoMultipleChanges) {
    FakeSyncable a(140.0), b(70.0);
    b.mTempoMultiple = 2;
    Join({&a, &b});
    EXPECT_EQ(manager.GetMasterTempo(), -1.0);
    EXPECT_EQ(manager.GetTempoMaster(), nullptr);
    EXPECT_EQ(b.mTempoMultiple.load(), 2);
    EXPECT_EQ(a.applied + b.applied, 0);
}

TEST(SyncPhaseRing, TheDeviationIsTheNewestStepsDistanceFromTheMeanOfTheOthers) {
    struct Case {
        const char* what;
        std::vector<double> steps;
        bool reset;
        double low, high;  // the deviation lies within
    };
    const Case cases[] = {
        {"none", {}, false, 10.0, 10.0},
        {"one", {0.25}, false, 10.0, 10.0},
        {"two: |b - (a + b)| = |a|", {0.25, 0.5}, false, 0.25, 0.25},
        {"three", {0.1, 0.2, 0.3}, false, 0.3 - 0.6 / 2, 0.3 - 0.6 / 2},
        // A full ring leaves out the oldest step (the one at the write index).
        {"twelve steps", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.01, 0.9}, false, 0.9 - 4.41 / 9,
         0.9 - 4.41 / 9},
        // Thirteen steps leave the write index at 3: slot 0, now 10, is one of the nine averaged.
        {"a reset on a full ring", std::vector<double>(13, 0.01), true, 1.1, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSyncable o;
        for (double step : c.steps) o.PushPhaseSample(step);
        if (c.reset) o.ResetPhaseHistory();
        o.ComputePhaseDeviation();
        EXPECT_GE(o.GetPhaseDeviation(), c.low - 1e-12);
        EXPECT_LE(o.GetPhaseDeviation(), c.high + 1e-12);
    }
}

TEST(SyncModes, SettingAModeSetsItsFlagsOnceAndTheSyncButtonPicksTheForm) {
    FakeSyncable o;
    o.SetSyncMode(CSyncableObject::kTempoSync, false);
    EXPECT_TRUE(o.IsEngagePending());
    o.SetEngagePending(false);
    o.SetSyncLock(true);
    o.SetSyncMode(CSyncableObject::kTempoSync, false);  // the same mode: nothing
    EXPECT_FALSE(o.IsEngagePending());
    EXPECT_TRUE(o.IsLocked());
    o.SetSyncMode(CSyncableObject::kTempoSync, true);  // forced: the flags again
    EXPECT_TRUE(o.IsEngagePending());
    EXPECT_FALSE(o.IsLocked());
    EXPECT_TRUE(o.WasLocked());
    o.SetSyncMode(CSyncableObject::kSyncOff, false);
    EXPECT_FALSE(o.WasLocked());
    EXPECT_FALSE(o.IsEngagePending());

    struct Case {
        const char* what;
        double tempo;
        bool grid, stopped, allowsStopped;
        int32_t mode;
    };
    const Case cases[] = {
        {"no tempo", 0.0, false, false, true, CSyncableObject::kSyncNoTempo},
        {"no tempo, negative", -1.0, true, false, true, CSyncableObject::kSyncNoTempo},
        {"tempo, running", 120.0, false, false, true, CSyncableObject::kTempoSync},
        {"tempo, stopped", 120.0, false, true, true, CSyncableObject::kTempoSyncStopped},
        {"tempo, stopped, no stopped form", 120.0, false, true, false, CSyncableObject::kTempoSync},
        {"grid, running", 120.0, true, false, true, CSyncableObject::kBeatSync},
        {"grid, stopped", 120.0, true, true, true, CSyncableObject::kBeatSyncStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSyncable p(c.tempo);
        p.grid = c.grid;
        p.stopped = c.stopped;
        p.allowsStopped = c.allowsStopped;
        p.PressSync();
        EXPECT_EQ(p.GetSyncMode(), c.mode);
    }
    // The stopped beat-sync form stays even without the stopped form allowed, and tells the object
    // of the master each time.
    FakeSyncable s;
    s.stopped = true;
    s.allowsStopped = false;
    s.UpdateModeForTransport(CSyncableObject::kBeatSyncStopped);
    s.UpdateModeForTransport(CSyncableObject::kBeatSyncStopped);
    EXPECT_EQ(s.GetSyncMode(), CSyncableObject::kBeatSyncStopped);
    EXPECT_EQ(s.tempoChanges, 2);
}

TEST_F(SyncManagerTest, OfTwoLockedParticipantsTheFirstStaysMasterAndTheOtherFollowsItsTempo) {
    FakeSyncable a(120.0), b(126.0);
    LockInTempoSync(a);
    LockInTempoSync(b);
    Join({&a, &b});
    for (int i = 0; i < 5; ++i) Tick(manager);
    EXPECT_EQ(manager.GetTempoMaster(), &a);
    EXPECT_EQ(manager.GetMasterTempo(), 120.0);
    EXPECT_EQ(b.appliedTempo, 120.0);
    EXPECT_EQ(b.applied, 6);
    // A tempo changed from outside while locked becomes the master tempo at the next tick, and
    // its participant the master.
    b.RequestTempo(130.0);
    Tick(manager);
    EXPECT_EQ(manager.GetTempoMaster(), &b);
    EXPECT_EQ(manager.GetMasterTempo(), 130.0);
    EXPECT_EQ(a.appliedTempo, 130.0);
    EXPECT_FALSE(b.HasTempoRequest());
}

TEST_F(SyncManagerTest, EngageMakesTheMasterLeadAndRefusesPairsWithoutTempo) {
    FakeSyncable a(120.0), b(126.0), none(0.0);
    a.current = 123.0;  // it plays faster than its own tempo
    Join({&a, &b, &none});
    BusSpy spy({kUpdateRelativeSyncPitchSliderRanges});
    manager.EngageSync(&a, &b);
    EXPECT_EQ(a.GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_EQ(b.GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_EQ(manager.GetEngagedMaster(), &a);
    EXPECT_EQ(manager.GetMasterTempo(), 123.0);
    EXPECT_TRUE(b.mAlignPhaseOnce);  // both play
    EXPECT_EQ(spy.Count(kUpdateRelativeSyncPitchSliderRanges), 1);
    Tick(manager);
    EXPECT_EQ(manager.GetTempoMaster(), &a);
    EXPECT_EQ(manager.GetMasterTempo(), 123.0);
    EXPECT_EQ(b.appliedTempo, 123.0);
    EXPECT_EQ(b.phaseApplied, 1);

    // Refused pairs change nothing.
    for (auto pair : std::vector<std::pair<FakeSyncable*, FakeSyncable*>>{{&b, &b}, {&none, &b}, {&b, &none}}) {
        manager.EngageSync(pair.first, pair.second);
        EXPECT_EQ(manager.GetEngagedMaster(), &a);
        EXPECT_EQ(none.GetSyncMode(), CSyncableObject::kSyncOff);
    }
    EXPECT_EQ(spy.Count(kUpdateRelativeSyncPitchSliderRanges), 1);
}

// The refusal's only effect is the status text.
TEST_F(SyncManagerTest, EngagingAParticipantWithItselfOnlyShowsTheStatusText) {
    StatusBarRig shown;
    FakeSyncable a(120.0);
    Join({&a});
    manager.EngageSync(&a, &a);
    gStatusBarManager->Run();
    EXPECT_EQ(shown.Element()->GetText(), u"Sync requires tracks with bpm on both decks.");
    EXPECT_EQ(a.GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_EQ(manager.GetEngagedMaster(), nullptr);
}

// A participant that leaves before the tick merged it is in neither list afterwards, and no later
// tick reaches it: it may be deleted.
TEST_F(SyncManagerTest, LeavingTakesTheParticipantOutOfBothListsAndEveryMasterSlot) {
    auto early = std::make_unique<FakeSyncable>(120.0);
    early->JoinSync();
    EXPECT_TRUE(manager.IsPending(early.get()));
    early->LeaveSync();
    EXPECT_FALSE(manager.IsPending(early.get()));
    early.reset();
    Tick(manager);  // ASan: a merged, deleted participant would be used here

    auto master = std::make_unique<FakeSyncable>(120.0);
    FakeSyncable follower(126.0);
    Join({master.get(), &follower});
    manager.EngageSync(master.get(), &follower);
    Tick(manager);
    EXPECT_EQ(manager.GetTempoMaster(), master.get());
    master->LeaveSync();
    EXPECT_FALSE(manager.IsActive(master.get()));
    EXPECT_EQ(manager.GetEngagedMaster(), nullptr);
    EXPECT_EQ(manager.GetTempoMaster(), nullptr);
    master.reset();
    Tick(manager);
    EXPECT_EQ(manager.GetTempoMaster(), &follower);  // locked: it leads now
}

// The tick's merge allocates nothing, however many join: the real-time guard aborts on an
// allocation, so the tick running under it is the check.
TEST_F(SyncManagerTest, ManyJoinsAreMergedWithoutAnAllocationOnTheAudioThread) {
    std::vector<std::unique_ptr<FakeSyncable>> objects;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 9; ++i) {
            objects.push_back(std::make_unique<FakeSyncable>(100.0 + i));
            objects.back()->JoinSync();
        }
        Tick(manager);
    }
    for (auto& o : objects) EXPECT_TRUE(manager.IsActive(o.get()));
    EXPECT_EQ(manager.GetActiveList().Count(), 36);
    // Their order is the order they joined in.
    for (int i = 0; i < 36; ++i) EXPECT_EQ(manager.GetActiveList().At(i), objects[i].get());
    for (auto& o : objects) o->LeaveSync();
}
