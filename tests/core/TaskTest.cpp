/*
 * Drives the global task scheduler, and the polling tasks, timers, blink test and exit progress
 * that go with it, on a fake millisecond clock that the tests move by hand. The fixture installs
 * that clock, drops messages left in the queue and subscribes a handler that carries out adds
 * posted from other threads. Its frame tick dispatches posted messages before it ticks the
 * scheduler, so a request made on a worker passes through the queue or a pending mark before the
 * list changes. The tests share one scheduler whose list has to be empty when each begins, so they
 * take their tasks out again at the end. Small recording tasks and receivers note what was run,
 * asked or deleted, and the checks read those notes together with the scheduler's counts.
 */
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/panels/ExitProgress.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Atomic because bodies run on worker threads may read the time through FakeClock while the value
// belongs to the test thread.
std::atomic<uint32_t> gNow{1000};
uint32_t FakeClock() { return gNow.load(); }
// Every reading moves the clock on by 1 ms, for loops that read the clock themselves.
uint32_t RunningClock() { return gNow.fetch_add(1) + 1; }

// Stands in for the central controller, which carries out adds posted from other threads.
class AddTaskHandler : public CMessageReceiver {
public:
    // The message carries two pointers as integers: p is the add request and q the scheduler it is
    // meant for. Without this receiver a posted add would reach nobody here, and a task activated
    // on a worker would not get into the list.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override {
        if (id != kAddTask) return false;
        CTaskScheduler::HandleAddRequest(reinterpret_cast<CTaskAddRequest*>(p), reinterpret_cast<CTaskScheduler*>(q));
        return false;
    }
};

// A task whose urgency can be set at will and which notes what the scheduler does with it. The
// log, the hook and the deletion counter are optional, and each is skipped while it is null or
// empty.
class ProbeTask : public CTask {
public:
    explicit ProbeTask(float urgency = 1.0f, std::u16string name = u"") : mUrgency(urgency) {
        if (!name.empty()) SetName(std::move(name));
    }
    // The counter lives outside the task, since it is read after the task is gone.
    ~ProbeTask() override {
        if (mDestroyed) ++*mDestroyed;
    }
    float GetUrgency(uint32_t) override { return mUrgency; }
    // The run is counted and logged before the hook is called, so a hook that unlists this task or
    // adds others leaves the record complete, and the log holds the order in which runs began.
    void Run() override {
        ++mRuns;
        if (mLog) mLog->push_back(this);
        if (mOnRun) mOnRun();
    }

    // Read afresh at each question, so a test can change it between two ticks.
    float mUrgency;
    int mRuns = 0;
    std::vector<CTask*>* mLog = nullptr;
    std::function<void()> mOnRun;
    int* mDestroyed = nullptr;
};

class TaskSchedulerTest : public ::testing::Test {
protected:
    // Leftover messages are dropped before the handler subscribes, so that an add posted by an
    // earlier test cannot list a task that no longer exists.
    void SetUp() override {
        gNow = 1000;
        platform::SetMillisecondClockForTesting(&FakeClock);
        DiscardPostedMessages();
        SubscribeInternalMessage(kAddTask, &mHandler);
        // A fresh exit progress; the list is empty between tests.
        ASSERT_EQ(gTaskScheduler.Count(), 0);
        // Called on the thread that runs the test body, which is the thread where the tests expect
        // Activate and Deactivate to take effect at once.
        InitThreadStamp(gTaskScheduler);
    }
    void TearDown() override {
        // This comes before the handler is unsubscribed because the handler carries out the adds.
        // Such an add may still list a task, which is why the list is emptied only afterwards.
        DispatchPostedMessages();  // frees requests still on their way
        UnsubscribeInternalMessage(kAddTask, &mHandler);
        // Nothing of a test may stay listed in the global scheduler.
        while (CTask* task = gTaskScheduler.Head()) gTaskScheduler.RemoveTask(task);
        // The limit is a global setting, so the 5000 or 200 ms set by a single test would
        // otherwise carry over into the next.
        SetExitProgressStallLimit(kDefaultExitStallLimitMs);
        platform::SetMillisecondClockForTesting(nullptr);
    }
    // What a frame tick does for tasks: posted messages first, then the scheduler.
    int FrameTick() {
        // With this order a task added from a worker is in the list before the walk begins and
        // runs in the same frame. The other way round it would run one frame later.
        DispatchPostedMessages();
        return gTaskScheduler.Tick();
    }
    // Joins before it returns, so the body is complete when the next statement runs. The order of
    // requests is therefore fixed, although they come from different threads.
    static void OnOtherThread(const std::function<void()>& body) { std::thread(body).join(); }

    AddTaskHandler mHandler;
};

TEST_F(TaskSchedulerTest, TickRunsEveryTaskAboveZeroOnceInListOrder) {
    EXPECT_EQ(gTaskScheduler.Tick(), 0);  // empty list

    // Urgency decides only whether a task runs, never the order.
    const float urgencies[] = {0.0f, 0.0001f, -1.0f, 5.0f, 1.0f, 0.5f};
    // The vector gets its full size here and does not grow later. The scheduler and the log keep
    // the addresses of these elements, which a reallocation would make invalid.
    std::vector<ProbeTask> tasks(std::begin(urgencies), std::end(urgencies));
    std::vector<CTask*> log;
    std::vector<CTask*> expected;
    for (ProbeTask& task : tasks) {
        task.mLog = &log;
        task.Activate();
        // Of the six urgencies, 0 and -1 are left out, so 0.0001, 5, 1 and 0.5 remain, in that
        // order. A walk sorted by urgency would begin with 5 and fail the comparison of the logs.
        if (task.mUrgency > 0.0f) expected.push_back(&task);
    }
    ASSERT_EQ(gTaskScheduler.Count(), 6);

    EXPECT_EQ(gTaskScheduler.Tick(), 4);
    EXPECT_EQ(log, expected);
    // Running does not take a task out of the list, so a second tick runs the same four again.
    EXPECT_EQ(gTaskScheduler.Tick(), 4);
    EXPECT_EQ(tasks[0].mRuns, 0);
    EXPECT_EQ(tasks[1].mRuns, 2);

    for (ProbeTask& task : tasks) task.Deactivate();
    EXPECT_EQ(gTaskScheduler.Count(), 0);
}

// The result of Activate and Deactivate tells whether the request is already in effect, not
// whether it changed anything. That is why the second activation and the removal of an inactive
// task both answer true.
TEST_F(TaskSchedulerTest, ActivatingTwiceListsOnceAndDeactivatingUnlists) {
    ProbeTask task;
    EXPECT_TRUE(task.Activate());
    EXPECT_TRUE(task.Activate());
    EXPECT_TRUE(task.IsActive());
    EXPECT_EQ(gTaskScheduler.Count(), 1);
    EXPECT_EQ(gTaskScheduler.Tick(), 1);

    task.SetActive(false);
    EXPECT_FALSE(task.IsActive());
    EXPECT_EQ(gTaskScheduler.Count(), 0);
    EXPECT_EQ(gTaskScheduler.Tick(), 0);
    EXPECT_TRUE(task.Deactivate());  // already inactive
}

TEST_F(TaskSchedulerTest, ListChangesDuringTheTick) {
    std::vector<CTask*> log;
    ProbeTask first, second, third, addedByFirst, addedByLast;
    for (ProbeTask* task : {&first, &second, &third, &addedByFirst, &addedByLast}) task->mLog = &log;
    // The first takes itself and its follower out and adds a task, which runs in the same tick; a
    // task added by the last task of the walk runs only at the next tick.
    first.mOnRun = [&] {
        first.Deactivate();
        second.Deactivate();
        addedByFirst.Activate();
    };
    addedByFirst.mOnRun = [&] { addedByLast.Activate(); };
    first.Activate();
    second.Activate();
    third.Activate();

    // The walk starts with first, second, third. While first runs it unlinks itself and second and
    // appends addedByFirst, so the walk has to go on with third and then addedByFirst, which makes
    // three runs. It must not follow a link kept from before the run, since second has just left.
    EXPECT_EQ(gTaskScheduler.Tick(), 3);
    EXPECT_EQ(log, (std::vector<CTask*>{&first, &third, &addedByFirst}));
    log.clear();
    // Without its hook, addedByFirst does not activate addedByLast again, and the second tick
    // shows the plain order of the list: third, addedByFirst, addedByLast.
    addedByFirst.mOnRun = nullptr;
    EXPECT_EQ(gTaskScheduler.Tick(), 3);
    EXPECT_EQ(log, (std::vector<CTask*>{&third, &addedByFirst, &addedByLast}));
    for (ProbeTask* task : {&third, &addedByFirst, &addedByLast}) task->Deactivate();
}

TEST_F(TaskSchedulerTest, AddsAndRemovalsFromAnotherThreadTakeEffectAtTheNextTick) {
    ProbeTask task;
    // False means that the add is only on its way. IsActive already reports the requested state at
    // this point while the count still reports the real list, so the two differ until the next
    // dispatch.
    OnOtherThread([&] { EXPECT_FALSE(task.Activate()); });
    EXPECT_TRUE(task.IsActive());
    EXPECT_EQ(gTaskScheduler.Count(), 0);
    EXPECT_EQ(FrameTick(), 1);
    EXPECT_EQ(gTaskScheduler.Count(), 1);

    // Moving the clock gives the removal a later reading than the add.
    gNow += 5;
    // A worker does not unlink the task itself; it stays counted until the scheduler's own thread
    // walks the list. The run count of 1 below shows that the removal is honoured before the task
    // would run again.
    OnOtherThread([&] { EXPECT_FALSE(task.Deactivate()); });
    EXPECT_EQ(gTaskScheduler.Count(), 1);
    EXPECT_EQ(FrameTick(), 0);  // unlinked instead of run
    EXPECT_EQ(gTaskScheduler.Count(), 0);
    EXPECT_EQ(task.mRuns, 1);
}

// Each case makes two or three requests before any tick, and the last of them has to decide the
// outcome, whichever thread it came from.
TEST_F(TaskSchedulerTest, TheLatestRequestWinsAcrossThreads) {
    struct Case {
        const char* name;
        bool listedBefore;
        // Receives the task and a function that runs a body on another thread. A call made
        // directly in the steps runs on the test's thread.
        std::function<void(CTask&, std::function<void(const std::function<void()>&)>)> steps;
        bool listedAfter;
    };
    const Case cases[] = {
        {"deactivate on a worker, then activate on another worker", true,
         [](CTask& t, auto other) {
             other([&] { t.Deactivate(); });
             // The clock moves between requests so that their times differ, here and in the cases
             // below.
             gNow += 3;
             other([&] { t.Activate(); });
         },
         true},
        {"activate on a worker, then deactivate on the GUI thread", false,
         [](CTask& t, auto other) {
             other([&] { t.Activate(); });
             gNow += 3;
             // The posted add is still in the queue when this call is made. Its later dispatch
             // must not list the task again.
             t.Deactivate();
         },
         false},
        {"activate on a worker, then deactivate on another worker", false,
         [](CTask& t, auto other) {
             other([&] { t.Activate(); });
             gNow += 3;
             other([&] { t.Deactivate(); });
         },
         false},
        {"deactivate on a worker, then activate on the GUI thread", true,
         [](CTask& t, auto other) {
             other([&] { t.Deactivate(); });
             gNow += 3;
             // The task is still listed with a removal pending, so this activation has to call
             // that removal off; otherwise the next tick would unlink the task.
             t.Activate();
         },
         true},
        {"deactivate, activate, deactivate on three workers", true,
         [](CTask& t, auto other) {
             other([&] { t.Deactivate(); });
             gNow += 3;
             other([&] { t.Activate(); });
             gNow += 3;
             other([&] { t.Deactivate(); });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeTask task;
        if (c.listedBefore) task.Activate();
        c.steps(task, &OnOtherThread);
        // The first tick settles what is posted or pending. The second shows that nothing left
        // over turns the result round afterwards.
        FrameTick();
        FrameTick();
        EXPECT_EQ(gTaskScheduler.Contains(&task), c.listedAfter);
        EXPECT_EQ(task.IsActive(), c.listedAfter);
        // No removal may stay pending, whether the task ended up listed or not.
        EXPECT_EQ(task.mRemovalStamp.load(), 0u);
        task.Deactivate();
        // Keeps the times of the next case apart from those of this one.
        gNow += 10;
    }
}

TEST_F(TaskSchedulerTest, ATaskDeletedWhileItsAddIsOnTheWayIsNeverTouched) {
    auto* task = new ProbeTask;
    // The posted add refers to the task by address and is not dispatched until the frame tick
    // below, by which time the task has been deleted.
    OnOtherThread([&] { task->Activate(); });
    delete task;  // the posted request is cancelled; ASan would see any later use
    EXPECT_EQ(FrameTick(), 0);
    EXPECT_EQ(gTaskScheduler.Count(), 0);
}

TEST_F(TaskSchedulerTest, RunMostUrgentRunsTheFirstOfTheHighest) {
    EXPECT_FALSE(gTaskScheduler.RunMostUrgent());
    // Two tasks share the highest urgency of 2, and the one listed first has to win. The task with
    // urgency 0 can't be picked at all, which the second half checks by lowering the others to 0
    // as well.
    ProbeTask low(0.5f), highA(2.0f), highB(2.0f), none(0.0f);
    for (ProbeTask* task : {&low, &highA, &highB, &none}) task->Activate();
    EXPECT_TRUE(gTaskScheduler.RunMostUrgent());
    EXPECT_EQ(highA.mRuns, 1);
    EXPECT_EQ(highB.mRuns + low.mRuns + none.mRuns, 0);

    low.mUrgency = highA.mUrgency = highB.mUrgency = 0.0f;
    EXPECT_FALSE(gTaskScheduler.RunMostUrgent());
    for (ProbeTask* task : {&low, &highA, &highB, &none}) task->Deactivate();
}

// A task that answers the resting urgency leaves the walk: it is not asked again until it is woken,
// yet it stays listed. Woken on the scheduler's thread it runs in its registration place again; a wake
// from another thread has every resting task asked again at the next tick; a resting task's removal,
// from either thread, unlists it.
TEST_F(TaskSchedulerTest, ARestingTaskLeavesTheWalkUntilItIsWoken) {
    // Counts the questions apart from the runs, since a resting task can only be told from an idle
    // one by not being asked any more.
    class AskCounting : public ProbeTask {
    public:
        using ProbeTask::ProbeTask;
        float GetUrgency(uint32_t now) override {
            ++mAsks;
            return ProbeTask::GetUrgency(now);
        }
        int mAsks = 0;
    };
    std::vector<CTask*> log;
    AskCounting a, b(CTask::kRestingUrgency), c;
    for (AskCounting* task : {&a, &b, &c}) {
        task->mLog = &log;
        task->Activate();
    }
    FrameTick();
    FrameTick();
    // The first tick asks b once and puts it to rest, and the second passes it by. A task with
    // urgency 0 would have been asked twice.
    EXPECT_EQ(b.mAsks, 1);
    EXPECT_TRUE(b.IsResting());
    EXPECT_TRUE(gTaskScheduler.Contains(&b));
    b.Activate();
    EXPECT_EQ(gTaskScheduler.Count(), 3) << "an add of a resting task lists it once";

    const std::vector<CTask*> inOrder{&a, &b, &c};
    struct Case {
        const char* what;
        std::function<void()> wake;
    } cases[] = {{"woken on the scheduler's thread", [&] { b.Wake(); }},
                 {"woken from another thread", [&] { OnOtherThread([&] { b.Wake(); }); }}};
    for (const Case& wake : cases) {
        SCOPED_TRACE(wake.what);
        // Puts b to rest anew for each way of waking, because the round before left it awake with
        // urgency 1.
        b.mUrgency = CTask::kRestingUrgency;
        FrameTick();
        ASSERT_TRUE(b.IsResting());
        // The urgency is raised before the wake, since a woken task is asked again and would go
        // straight back to rest if it still gave the resting answer.
        b.mUrgency = 1.0f;
        wake.wake();
        log.clear();
        FrameTick();
        // The place is between a and c. A wake that merely appended the task would give a, c, b.
        EXPECT_EQ(log, inOrder) << "the woken task runs in its registration place";
        EXPECT_FALSE(b.IsResting());
    }

    b.mUrgency = c.mUrgency = CTask::kRestingUrgency;
    FrameTick();
    ASSERT_TRUE(b.IsResting() && c.IsResting());
    // A resting task is not visited by the walk, so this removal has to be picked up by the tick
    // in some other way than for a task in the walk.
    OnOtherThread([&] { b.Deactivate(); });
    FrameTick();
    EXPECT_FALSE(gTaskScheduler.Contains(&b));
    c.Deactivate();
    EXPECT_FALSE(gTaskScheduler.Contains(&c));
    // Leaving the list also ends the resting state, so a later wake finds nothing to put back.
    EXPECT_FALSE(b.IsResting() || c.IsResting());
    EXPECT_EQ(gTaskScheduler.Count(), 1);
    b.Wake();
    c.Wake();
    EXPECT_EQ(gTaskScheduler.Count(), 1) << "a wake of an unlisted task lists nothing";
    a.Deactivate();
}

TEST_F(TaskSchedulerTest, DeleteAllTasksDeletesEveryListedTask) {
    // A scheduler of its own, as deleting the tasks of the global one could hit tasks that live on
    // the stack. Those added here come from new because the scheduler deletes them.
    CTaskScheduler local;
    int destroyed = 0;
    for (int i = 0; i < 3; ++i) {
        // The last one rests after the first tick: resting tasks are listed too.
        auto* task = new ProbeTask(i == 2 ? CTask::kRestingUrgency : 0.0f);
        task->mDestroyed = &destroyed;
        local.AddTask(task);
    }
    // Tasks 0 and 1 answer 0 and stay in the walk without running, while task 2 goes to rest. The
    // deletion below therefore has to cover both kinds, and a count of 2 would mean that the
    // resting one was missed.
    local.Tick();
    ASSERT_EQ(local.RestingCount(), 1);
    local.DeleteAllTasks();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(local.Count(), 0);
    EXPECT_EQ(local.Tick(), 0);
}

class PollingRecorder : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override {
        if (id == kPollingTask) calls.push_back({p, q});
        return true;
    }
    std::vector<std::pair<intptr_t, intptr_t>> calls;
};

// The wait has to be exceeded, not just reached. Activated at 1000 with a first wait of 500, the
// task is not due at 1500 but is at 1501. Counted from that firing, it is not due at 11501 but is
// at 11502.
TEST_F(TaskSchedulerTest, PollingTaskIsDueOnlyAfterMoreThanItsPeriod) {
    PollingRecorder recorder;
    SubscribeInternalMessage(kPollingTask, &recorder);
    CPollingTask task;
    task.mEnabled = true;
    task.mStartPeriod = 500;
    task.mPeriod = 10000;
    task.mMessageId = kPollingTask;
    task.mPayload = &task;
    task.Activate();

    gNow += 500;
    EXPECT_EQ(gTaskScheduler.Tick(), 0);
    gNow += 1;
    EXPECT_EQ(gTaskScheduler.Tick(), 1);
    ASSERT_EQ(recorder.calls.size(), 1u);
    // As mPayload points at the task itself, both arguments of the message are the same address
    // here.
    EXPECT_EQ(recorder.calls[0].first, reinterpret_cast<intptr_t>(&task));
    EXPECT_EQ(recorder.calls[0].second, reinterpret_cast<intptr_t>(&task));

    gNow += 10000;
    EXPECT_EQ(gTaskScheduler.Tick(), 0);
    gNow += 1;
    EXPECT_EQ(gTaskScheduler.Tick(), 1);

    // Activating again restarts the first wait.
    task.Activate();
    // 501 ms is enough for the first wait of 500 but far short of the period of 10000, so a run at
    // this point proves that the first wait applies again.
    gNow += 501;
    EXPECT_EQ(gTaskScheduler.Tick(), 1);

    task.Deactivate();
    // The recorder is a local object, so its subscription has to end before it goes out of scope.
    UnsubscribeInternalMessage(kPollingTask, &recorder);
}

TEST_F(TaskSchedulerTest, ForcedPollingTaskRunsOnceAfterItFiresEvenWhenDisabled) {
    PollingRecorder recorder;
    SubscribeInternalMessage(kPollingTask, &recorder);
    CPollingTask task;
    task.mForced = true;
    task.mMessageId = kPollingTask;
    task.Activate();

    // However long the wait, a forced task does not become due through time; it waits for mFired.
    gNow += 100000;
    EXPECT_EQ(gTaskScheduler.Tick(), 0);
    OnOtherThread([&] { task.mFired = true; });
    EXPECT_EQ(gTaskScheduler.Tick(), 1);
    // The run uses up mFired, so one firing gives one message.
    EXPECT_EQ(gTaskScheduler.Tick(), 0);
    EXPECT_EQ(recorder.calls.size(), 1u);

    task.Deactivate();
    UnsubscribeInternalMessage(kPollingTask, &recorder);
}

// The callback gets nothing but its argument, so it leaves its results in globals; the test resets
// the count before it uses them.
int gTimerCallbacks = 0;
uint32_t gTimerArgument = 0;
void TimerCallback(uint32_t argument) {
    ++gTimerCallbacks;
    gTimerArgument = argument;
}

TEST_F(TaskSchedulerTest, TimerFiresOnceOnTheFirstTickAfterItsLength) {
    gTimerCallbacks = 0;
    CTimer timer;
    bool toggled = false;
    // An arbitrary start value, so that a written elapsed time can be told from an untouched one.
    uint32_t elapsed = 12345;
    timer.mToggleTarget = &toggled;
    timer.mElapsedOutput = &elapsed;
    timer.mCallback = &TimerCallback;
    timer.mCallbackArgument = 77;

    timer.Start(1);  // not longer than the minimum tick interval
    EXPECT_FALSE(timer.IsActive());
    EXPECT_EQ(gTaskScheduler.Count(), 0);

    timer.Start(100);
    EXPECT_TRUE(timer.IsActive());
    gNow += 40;
    EXPECT_EQ(gTaskScheduler.Tick(), 1);
    EXPECT_EQ(elapsed, 40u);
    EXPECT_EQ(gTaskScheduler.Tick(), 0);  // less than the minimum interval since the last tick
    // The clock now stands at exactly the length of 100 ms, which is reported but does not yet
    // fire the timer.
    gNow += 60;
    gTaskScheduler.Tick();
    EXPECT_EQ(elapsed, 100u);
    EXPECT_FALSE(toggled);
    EXPECT_EQ(gTimerCallbacks, 0);

    // At 101 ms the timer fires: it flips the target, calls back once and unlists itself. The
    // elapsed output is held at the length, so a reader does not see 101.
    gNow += 1;
    gTaskScheduler.Tick();
    EXPECT_TRUE(toggled);
    EXPECT_EQ(elapsed, 100u);
    EXPECT_EQ(gTimerCallbacks, 1);
    EXPECT_EQ(gTimerArgument, 77u);
    EXPECT_FALSE(timer.IsActive());

    gNow += 1000;
    EXPECT_EQ(gTaskScheduler.Tick(), 0);
    EXPECT_EQ(gTimerCallbacks, 1);
}

TEST_F(TaskSchedulerTest, DestroyingARunningTimerUnlistsIt) {
    {
        CTimer timer;
        // Still running at the closing brace, so only the destructor can take it out of the list.
        timer.Start(100);
        EXPECT_EQ(gTaskScheduler.Count(), 1);
    }
    EXPECT_EQ(gTaskScheduler.Count(), 0);
}

TEST_F(TaskSchedulerTest, BlinkIsOnDuringTheDutyPartOfEachPeriod) {
    struct Case {
        bool enabled;
        uint32_t start;
        uint32_t period;
        float duty;
        uint32_t now;
        bool on;
    };
    // The on part is the period times the duty. With 500 and 0.5 it lasts 250 ms, so 1249 is on,
    // 1250 is off, and 1500 begins a new period. With 400 and 0.25 it lasts 100 ms. The case
    // before the start matters because an unsigned difference would wrap to a huge value, and the
    // case with period 0 because nothing may be divided by it.
    const Case cases[] = {
        {false, 1000, 500, 0.5f, 1100, false},  // disabled
        {true, 2000, 500, 0.5f, 1999, false},   // before the start
        {true, 1000, 500, 0.5f, 1000, true},
        {true, 1000, 500, 0.5f, 1249, true},
        {true, 1000, 500, 0.5f, 1250, false},
        {true, 1000, 500, 0.5f, 1499, false},
        {true, 1000, 500, 0.5f, 1500, true},   // next period
        {true, 1000, 400, 0.25f, 1099, true},
        {true, 1000, 400, 0.25f, 1100, false},
        {true, 1000, 0, 0.5f, 1100, false},    // no period
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " period " << c.period << " now " << c.now);
        gNow = c.now;
        // The record's fields come in another order than those of the case: duty, period, enabled,
        // start.
        EXPECT_EQ(IsBlinkOn(CBlinkRecord{c.duty, c.period, c.enabled, c.start}), c.on);
    }
}

// A task the exit waits for: each run does one unit of work, and it leaves the list when done.
class FinishingTask : public CTask {
public:
    // The flag is what makes the exit wait for the task, and the weight is both the number of runs
    // it needs and its share of the bar.
    FinishingTask(std::u16string name, int32_t weight) {
        SetName(std::move(name));
        mCountsForExitProgress = true;
        mProgressWeight = weight;
    }
    // Each run lowers the weight by one, and the run that reaches 0 unlists the task: weight 2
    // goes to 1, then to 0 and out. A stuck task counts its runs but keeps its weight, which is
    // how a lack of progress looks from outside.
    void Run() override {
        ++mRuns;
        if (mStuck) return;
        int32_t left = mProgressWeight.load() - 1;
        mProgressWeight = left;
        if (left <= 0) Deactivate();
    }
    int mRuns = 0;
    bool mStuck = false;
};

TEST_F(TaskSchedulerTest, ExitProgressShowsEachFinishingTaskAsItStarts) {
    FinishingTask a(u"Writing A", 1), b(u"Writing B", 1), c(u"Writing C", 1);
    ProbeTask other;  // not finishing: the exit never runs it
    for (CTask* task : std::initializer_list<CTask*>{&a, &other, &b, &c}) task->Activate();
    CGUIMessageBox box;
    CGUIProgressBarWithText bar;

    std::vector<float> progress;
    std::vector<std::u16string> names;
    // Each call runs one task once and puts its name in the box, with the bar showing the share
    // done before that run. Three tasks of weight 1 give 0, 1/3 and 2/3, and the fourth call finds
    // none left and answers false.
    while (AdvanceFinishingProgress(&box, &bar)) {
        progress.push_back(bar.GetProgress());
        names.push_back(box.GetText());
    }
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 1.0f / 3.0f, 2.0f / 3.0f}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Writing A", u"Writing B", u"Writing C"}));
    EXPECT_EQ(other.mRuns, 0);
    EXPECT_EQ(gTaskScheduler.Count(), 1);
    // Both the box and the bar may be null.
    EXPECT_FALSE(AdvanceFinishingProgress(nullptr, nullptr));
    other.Deactivate();
}

TEST_F(TaskSchedulerTest, ExitProgressCountsLoweredWeightAsDone) {
    FinishingTask big(u"Big", 4), small(u"Small", 2);
    big.Activate();
    small.Activate();
    CGUIProgressBarWithText bar;
    // Big shows 0 when it starts, then 1+1, 1+2 and 1+3 as its weight falls to 3, 2 and 1. Its
    // fourth run unlists it, and the count of 4 is already its whole share. Small therefore starts
    // at 4/6, and after its first run the bar shows 4+1+1, which is 6/6.
    std::vector<float> progress;
    while (AdvanceFinishingProgress(nullptr, &bar)) progress.push_back(bar.GetProgress());
    // Total 6. The bar shows the count before a task starts, which then counts 1; each unit of
    // weight it lowers afterwards counts 1 more.
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 2.0f / 6, 3.0f / 6, 4.0f / 6, 4.0f / 6, 6.0f / 6}));
    EXPECT_EQ(big.mRuns, 4);
    EXPECT_EQ(small.mRuns, 2);
}

TEST_F(TaskSchedulerTest, ExitProgressGivesUpOnATaskWithoutProgress) {
    SetExitProgressStallLimit(5000);
    FinishingTask stuck(u"Stuck", 1), next(u"Next", 1);
    stuck.mStuck = true;
    stuck.Activate();
    next.Activate();
    CGUIMessageBox box;

    EXPECT_TRUE(AdvanceFinishingProgress(&box, nullptr));
    // Exactly the limit since the first run, so the task gets another try; only more than the
    // limit counts as stalled.
    gNow += 5000;
    EXPECT_TRUE(AdvanceFinishingProgress(&box, nullptr));
    EXPECT_EQ(box.GetText(), u"Stuck");
    EXPECT_EQ(stuck.mRuns, 2);
    // At 5001 ms the same call that gives up on the stuck task goes on to the next one, so the box
    // changes and the stuck task gets no third run.
    gNow += 1;
    EXPECT_TRUE(AdvanceFinishingProgress(&box, nullptr));
    EXPECT_EQ(box.GetText(), u"Next");
    EXPECT_EQ(stuck.mRuns, 2);
    EXPECT_FALSE(AdvanceFinishingProgress(&box, nullptr));
    // Giving up clears the flag but leaves the task listed, so the test unlists it itself.
    EXPECT_FALSE(stuck.mCountsForExitProgress.load());
    stuck.Deactivate();
}

TEST_F(TaskSchedulerTest, ExitProgressDropsAFinishingTaskRemovedFromAnotherThread) {
    FinishingTask done(u"Done", 1);
    done.Activate();
    // The removal is only pending, and no tick follows. The exit progress has to carry it out
    // itself, without running the task first.
    OnOtherThread([&] { done.Deactivate(); });
    EXPECT_FALSE(AdvanceFinishingProgress(nullptr, nullptr));
    EXPECT_EQ(done.mRuns, 0);
    EXPECT_EQ(gTaskScheduler.Count(), 0);
}

TEST_F(TaskSchedulerTest, ExitProgressLoopRunsUntilNoFinishingTaskIsLeft) {
    // With a clock that stands still the loop would wait for the stuck task without end. As each
    // reading adds 1 ms, the limit of 200 ms passes without any sleeping.
    platform::SetMillisecondClockForTesting(&RunningClock);
    SetExitProgressStallLimit(200);
    FinishingTask a(u"A", 3), stuck(u"Stuck", 2), b(u"B", 1);
    stuck.mStuck = true;
    for (FinishingTask* task : {&a, &stuck, &b}) task->Activate();

    RunExitProgress();
    EXPECT_EQ(a.mRuns, 3);
    // How often the stuck task runs depends on how many clock readings a round takes, so only a
    // lower bound is checked.
    EXPECT_GT(stuck.mRuns, 1);
    EXPECT_EQ(b.mRuns, 1);
    EXPECT_EQ(gTaskScheduler.Count(), 1);  // the stuck one, given up
    stuck.Deactivate();
    RunExitProgress();  // nothing left: returns at once
}

}  // namespace
