// A table's worker for its jobs: its thread ends on its own once no job is left to run, so that the
// GUI thread takes a finished job without waiting for any thread; a job handed while the thread ends
// still runs; and the worker's end waits for a thread that ended on its own.
#include "gui/library/EntryJobWorker.h"

#include "../../support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

class CountedJob : public CEntryJob {
public:
    static constexpr const char16_t* kWorkerName = u"Test jobs";
    explicit CountedJob(std::atomic<int>& runs, int id = 0) : mRuns(runs), mId(id) {}
    bool Run(const std::function<bool()>& stop) {
        if (during) during();
        mRuns.fetch_add(1);
        mFinished = !stop();
        return mFinished;
    }
    int Id() const { return mId; }
    // On the worker's thread, at the start of the run.
    std::function<void()> during;

private:
    std::atomic<int>& mRuns;
    int mId;
};

using Worker = CEntryJobWorker<CountedJob>;

bool WaitUntil(const std::function<bool()>& condition) {
    return testfiles::WaitUntil(condition, std::chrono::seconds(10), std::chrono::microseconds(50));
}

// Once the last run ended the thread is gone, before the GUI thread takes the job; a later job gets a
// thread of its own.
TEST(EntryJobWorkerTest, TheThreadEndsOnItsOwnOnceTheLastRunEnded) {
    std::atomic<int> runs{0};
    Worker worker;
    EXPECT_FALSE(worker.HasThread());
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        worker.Hand(std::make_unique<CountedJob>(runs, id));
        ASSERT_TRUE(WaitUntil([&] { return worker.HasFinished(); }));
        EXPECT_FALSE(worker.HasThread()) << "the thread waits to be stopped";
        const std::unique_ptr<CountedJob> finished = worker.TakeFinished();
        ASSERT_NE(finished, nullptr);
        EXPECT_EQ(finished->Id(), id);
        EXPECT_FALSE(worker.IsBusy());
    }
    EXPECT_EQ(runs, 2);
}

// Jobs handed the moment the run before ends, as its thread stops itself, or while a run goes on
// (which cancels it): the last one handed always runs to its end and is taken, and no thread is left.
TEST(EntryJobWorkerTest, AJobHandedAsTheThreadEndsStillRuns) {
    for (const bool whileRunning : {false, true}) {
        SCOPED_TRACE(whileRunning ? "handed while a run goes on" : "handed as the run before ends");
        std::atomic<int> runs{0};
        Worker worker;
        for (int id = 1; id <= 300; ++id) {
            auto job = std::make_unique<CountedJob>(runs, id);
            if (whileRunning) {
                std::atomic<bool> started{false};
                // The run goes on until a later job cancels it (or for long enough to be handed one).
                job->during = [&started] {
                    started = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                };
                worker.Hand(std::move(job));
                ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
                worker.Hand(std::make_unique<CountedJob>(runs, -id));
                ASSERT_TRUE(WaitUntil([&] { return worker.HasFinished(); })) << id;
                const std::unique_ptr<CountedJob> finished = worker.TakeFinished();
                ASSERT_NE(finished, nullptr);
                EXPECT_EQ(finished->Id(), -id);
                continue;
            }
            worker.Hand(std::move(job));
            ASSERT_TRUE(WaitUntil([&] { return worker.HasFinished(); })) << id;
            const std::unique_ptr<CountedJob> finished = worker.TakeFinished();
            ASSERT_NE(finished, nullptr);
            EXPECT_EQ(finished->Id(), id);
        }
        EXPECT_FALSE(worker.IsBusy());
        EXPECT_TRUE(WaitUntil([&] { return !worker.HasThread(); }));
    }
}

// A worker destroyed right after its thread ended on its own (which may still be leaving the task's
// loop) waits for it: the sanitizers see any touch of the freed worker.
TEST(EntryJobWorkerTest, AWorkerDestroyedAsItsThreadEndsWaitsForIt) {
    std::atomic<int> runs{0};
    for (int round = 0; round < 100; ++round) {
        auto worker = std::make_unique<Worker>();
        worker->Hand(std::make_unique<CountedJob>(runs, round));
        ASSERT_TRUE(WaitUntil([&] { return worker->HasFinished(); }));
        worker.reset();
    }
    EXPECT_EQ(runs, 100);
}

}  // namespace
