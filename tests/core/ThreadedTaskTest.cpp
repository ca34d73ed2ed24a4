#include "core/ThreadedTask.h"
#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits for a condition that another thread makes true; false when it did not come before the
// hang bound.
template <class Condition>
bool WaitUntil(Condition condition) {
    return testfiles::WaitUntil(condition, std::chrono::seconds(5));
}

// A worker whose passes can be held at a gate, and that records its life on the worker thread.
class GatedTask : public CThreadedTask {
public:
    GatedTask() : CThreadedTask(&CThreadedTask::StandardThreadProcedure) {}

    void OnThreadStart() override { Record("start"); }
    void OnThreadEnd() override { Record("end"); }
    void DoWork() override {
        mPassesStarted.fetch_add(1);
        mHold.Wait();  // passes while the gate is open
        mPassesDone.fetch_add(1);
        if (mStopFromInside) {
            StopThread();
            mAfterStop.Wait();  // the pass goes on after the stop while this gate is shut
        }
    }
    uint32_t GetWaitTimeout() override { return mTimeout; }

    void Record(const char* what) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(std::string(what) + " " + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
        mLastEvent = what;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    std::string LastEvent() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastEvent;
    }

    platform::Event mHold{true, true};  // manual reset; open
    platform::Event mAfterStop{true, true};
    std::atomic<int> mPassesStarted{0};
    std::atomic<int> mPassesDone{0};
    std::atomic<uint32_t> mTimeout{0};
    std::atomic<bool> mStopFromInside{false};

private:
    std::mutex mMutex;
    std::vector<std::string> mEvents;
    std::string mLastEvent;
};

class ThreadedTaskTest : public ::testing::Test {
protected:
    void TearDown() override {
        task.mHold.Set();
        task.mAfterStop.Set();
        task.Deactivate();
        CThreadedTask::SetStopWaitLimit(CThreadedTask::kDefaultStopWaitLimitMs);
    }
    GatedTask task;
};

TEST_F(ThreadedTaskTest, WakesWhileBusyGiveExactlyOneMorePass) {
    task.mHold.Reset();
    task.StartThread();
    task.Wake();
    ASSERT_TRUE(WaitUntil([&] { return task.mPassesStarted == 1; }));

    for (int i = 0; i < 3; ++i) task.Wake();
    EXPECT_TRUE(task.IsWakeFlagSet());
    task.mHold.Set();
    ASSERT_TRUE(WaitUntil([&] { return task.mPassesDone == 2; }));
    // The wait before the second pass took the one signal the three wakes left: none is pending.
    EXPECT_FALSE(task.GetSync().GetEvent().IsSet());
    task.StopThread();
    EXPECT_EQ(task.mPassesStarted, 2);
}

// A wake asked inside a batch on a thread waits for the outermost batch of that thread to end, and
// then each task is woken once however often it was asked; outside a batch, and on other threads,
// a wake is made at once.
TEST_F(ThreadedTaskTest, AWakeBatchWakesEachTaskOnceWhenItsOutermostBatchEnds) {
    struct CountedTask : GatedTask {
        void Wake() override {
            mWakes.fetch_add(1);
            GatedTask::Wake();
        }
        std::atomic<int> mWakes{0};
    };
    CountedTask first, second;
    first.StartThread();
    second.StartThread();
    first.WakeInBatch();
    EXPECT_EQ(first.mWakes, 1);
    ASSERT_TRUE(WaitUntil([&] { return first.mPassesDone == 1; }));
    {
        CThreadedTask::WakeBatch outer;
        {
            CThreadedTask::WakeBatch inner;
            for (int i = 0; i < 3; ++i) first.WakeInBatch();
            second.WakeInBatch();
        }
        first.WakeInBatch();
        // Another thread's wakes are its own: made at once.
        std::thread([&second] { second.WakeInBatch(); }).join();
        EXPECT_EQ(first.mWakes, 1);
        EXPECT_EQ(second.mWakes, 1);
    }
    EXPECT_EQ(first.mWakes, 2);
    EXPECT_EQ(second.mWakes, 2);
    EXPECT_TRUE(WaitUntil([&] { return first.mPassesDone == 2 && second.mPassesDone >= 1; }));
    first.StopThread();
    second.StopThread();
}

TEST_F(ThreadedTaskTest, DeactivatingAWaitingWorkerJoinsItWithoutAPass) {
    EXPECT_FALSE(task.HasThread());
    task.Activate();
    EXPECT_TRUE(task.HasThread());
    EXPECT_FALSE(task.IsActive());  // the registered flag is never set
    EXPECT_TRUE(gTaskScheduler.Contains(&task));
    ASSERT_TRUE(WaitUntil([&] { return task.LastEvent() == "start"; }));

    task.Deactivate();
    // The call returns only after the worker has ended.
    EXPECT_EQ(task.LastEvent(), "end");
    EXPECT_FALSE(task.HasThread());
    EXPECT_FALSE(gTaskScheduler.Contains(&task));
    EXPECT_EQ(task.mPassesStarted, 0);
}

TEST_F(ThreadedTaskTest, RestartingMakesANewThreadAfterTheOldOneEnded) {
    task.Activate();
    task.Deactivate();
    task.Deactivate();  // stopping a stopped task does nothing
    task.Activate();
    task.StartThread();  // starting a running one does nothing
    task.Deactivate();

    std::vector<std::string> events = task.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].substr(0, 6), "start ");
    EXPECT_EQ(events[1], "end" + events[0].substr(5));
    EXPECT_EQ(events[2].substr(0, 6), "start ");
    EXPECT_EQ(events[3], "end" + events[2].substr(5));
}

TEST_F(ThreadedTaskTest, RunOnTheGuiThreadWakesTheWorker) {
    task.Activate();
    platform::SetMillisecondClockForTesting([] { return 4242u; });
    gTaskScheduler.Tick();  // urgency 0: not run
    task.Run();
    platform::SetMillisecondClockForTesting(nullptr);
    EXPECT_EQ(task.mLastRunTime.load(), 4242u);
    EXPECT_TRUE(WaitUntil([&] { return task.mPassesDone == 1; }));
}

TEST_F(ThreadedTaskTest, TheAudioThreadWakesAWaitingWorkerWithoutBlocking) {
    task.StartThread();
    // Many wakes from a thread marked real-time: a lock or a sleep in the wake aborts under the guard.
    std::thread audio([&] {
        platform::RealtimeThreadScope realtime;
        for (int i = 0; i < 1000; ++i) task.Wake();
    });
    audio.join();
    EXPECT_TRUE(WaitUntil([&] { return task.mPassesDone >= 1; }));
}

TEST_F(ThreadedTaskTest, ATimeOutRunsPassesWithoutWakes) {
    task.mTimeout = 20;
    task.StartThread();
    EXPECT_TRUE(WaitUntil([&] { return task.mPassesDone >= 3; }));
}

TEST_F(ThreadedTaskTest, AStopFromTheWorkerItselfDoesNotWait) {
    task.mStopFromInside = true;
    task.StartThread();
    task.Wake();
    ASSERT_TRUE(WaitUntil([&] { return task.LastEvent() == "end"; }));
    EXPECT_EQ(task.mPassesDone, 1);
    EXPECT_FALSE(task.HasThread());

    // It can be started again, and gets a new thread. (The stop's own wake may still be pending and
    // give the new thread a pass of its own before this wake's, so the passes are counted from 2.)
    task.mStopFromInside = false;
    task.StartThread();
    task.Wake();
    EXPECT_TRUE(WaitUntil([&] { return task.mPassesDone >= 2; }));
}

// A stop from outside returns only once the worker has ended: its owner deletes the task and what
// the task reads right after. Past the stop wait limit it says that it still waits.
TEST_F(ThreadedTaskTest, AStopWaitsForTheWorkerEvenPastTheStopWaitLimit) {
    struct Case {
        const char* name;
        bool stopFromInside;  // the worker stopped itself and is still finishing its pass
    };
    for (const Case& c : {Case{"busy worker", false}, Case{"worker that stopped itself", true}}) {
        SCOPED_TRACE(c.name);
        CThreadedTask::SetStopWaitLimit(50);
        task.mHold.Reset();
        task.mAfterStop.Reset();
        task.mStopFromInside = c.stopFromInside;
        const int passes = task.mPassesStarted;
        task.StartThread();
        task.Wake();
        ASSERT_TRUE(WaitUntil([&] { return task.mPassesStarted == passes + 1; }));
        if (c.stopFromInside) {
            task.mHold.Set();
            ASSERT_TRUE(WaitUntil([&] { return !task.HasThread(); }));
        }

        testing::internal::CaptureStderr();
        std::atomic<bool> returned{false};
        std::string lastEventAtReturn;
        std::thread stopper([&] {
            task.StopThread();
            lastEventAtReturn = task.LastEvent();
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(returned);
        task.mHold.Set();
        task.mAfterStop.Set();
        stopper.join();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lastEventAtReturn, "end");
        EXPECT_EQ(task.mPassesDone, passes + 1);
        EXPECT_FALSE(task.HasThread());
        EXPECT_NE(log.find("did not end within 50 ms; still waiting"), std::string::npos) << log;
    }
}

// A worker that stops itself while its owner starts the task again, round after round: the stopping
// worker neither takes the new one as its own nor waits for it (nor for itself), so every pass runs
// on the task's current worker and the last stop finds every worker ended.
TEST(ThreadedTaskRestartTest, AWorkerStoppingItselfAsItsTaskStartsAgainLeavesTheNewWorkerAlone) {
    struct SelfStopping : CThreadedTask {
        SelfStopping() : CThreadedTask(&CThreadedTask::StandardThreadProcedure) {}
        void DoWork() override {
            if (!HasThread()) orphanPasses.fetch_add(1);
            passes.fetch_add(1);
            StopThread();
        }
        std::atomic<int> passes{0};
        std::atomic<int> orphanPasses{0};
    } task;
    CThreadedTask::SetStopWaitLimit(1000);
    testing::internal::CaptureStderr();
    for (int round = 0; round < 1000; ++round) {
        const int before = task.passes;
        // Started again and again (nothing while the worker runs) until a pass ran: one start meets
        // the worker as it stops itself.
        ASSERT_TRUE(testfiles::WaitUntil(
            [&] {
                task.StartThread();
                task.Wake();
                return task.passes > before;
            },
            std::chrono::seconds(5), std::chrono::microseconds(0)))
            << round;
    }
    task.StopThread();
    const std::string log = testing::internal::GetCapturedStderr();
    CThreadedTask::SetStopWaitLimit(CThreadedTask::kDefaultStopWaitLimitMs);
    EXPECT_EQ(task.orphanPasses, 0);
    EXPECT_FALSE(task.HasThread());
    EXPECT_EQ(log, "");
}

TEST_F(ThreadedTaskTest, ATaskWithoutAThreadProcedureNeverGetsAThread) {
    struct NoThread : CThreadedTask {
        NoThread() : CThreadedTask(nullptr) {}
        void DoWork() override {}
    } none;
    none.StartThread();
    EXPECT_FALSE(none.HasThread());
    none.StopThread();
}

}  // namespace
