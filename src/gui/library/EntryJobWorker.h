// A table's worker for its jobs of one kind over the rows' entries (the sort ranks, the column
// widths). A job handed over tells those before it to stop and drops their results; the last one
// runs. The thread runs only while a job is left to run: it starts with the job and ends on its own
// once the last run ended, so that a table at rest holds no thread and the GUI thread never waits to
// join one (the next thread started joins it, or the worker's end). GUI thread, but for the passes of
// its own thread; it is destroyed before the table's rows (it stops its thread first, waiting for a
// thread that ended on its own as well, then lets go of the jobs, and with them of their entries).
// The track list's search index is made by one as well.
//
// A job (a CEntryJob) is prepared on the GUI thread and knows entries (each held by a reference),
// never rows. It has `bool Run(const std::function<bool()>& stop)`, which sets and answers
// mFinished (false when `stop` answered true on the way), and names its worker's thread in
// kWorkerName. The worker is final: its own destructor stops the thread, before any part of it goes.
#pragma once

#include "core/ThreadedTask.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

template <typename Job>
class CEntryJobWorker;

// The state of a job that its worker keeps.
class CEntryJob {
protected:
    template <typename>
    friend class CEntryJobWorker;
    // Whether the run went to its end.
    bool mFinished = false;
    // Kept by the worker's lock.
    bool mStarted = false;
    bool mEnded = false;
    std::atomic<bool> mCancelled{false};
};

template <typename Job>
class CEntryJobWorker final : public CThreadedTask {
public:
    CEntryJobWorker() : CThreadedTask(&CThreadedTask::StandardThreadProcedure) { SetName(Job::kWorkerName); }
    ~CEntryJobWorker() override {
        // The thread is done with every job before their entries are let go of, here on the GUI thread.
        StopThread();
        mJobs.clear();
    }

    void Hand(std::unique_ptr<Job> job) {
        if (!job) return;
        {
            // The jobs handed before are cancelled and, but for one that runs (freed once it
            // stopped), taken out here, before the new one is in: the thread may run the new job to
            // its end at once, and that one stays until it is taken.
            std::vector<std::unique_ptr<Job>> dropped;
            std::lock_guard<std::mutex> lock(mLock);
            for (auto it = mJobs.begin(); it != mJobs.end();) {
                (*it)->mCancelled.store(true, std::memory_order_release);
                if (it->get() == mRunning) {
                    ++it;
                    continue;
                }
                dropped.push_back(std::move(*it));
                it = mJobs.erase(it);
            }
            mJobs.push_back(std::move(job));
        }
        StartThread();
        Wake();
    }
    // Tells every job in hand to stop; they are freed as TakeFinished finds them stopped.
    void CancelAll() {
        {
            std::lock_guard<std::mutex> lock(mLock);
            for (const std::unique_ptr<Job>& job : mJobs) job->mCancelled.store(true, std::memory_order_release);
        }
        TakeFinished();
    }
    // The job handed last, once its run finished, or null; jobs stopped or done with are freed here.
    // It never waits for the thread, which ends on its own.
    std::unique_ptr<Job> TakeFinished() {
        std::unique_ptr<Job> finished;
        std::vector<std::unique_ptr<Job>> done;
        {
            std::lock_guard<std::mutex> lock(mLock);
            for (auto it = mJobs.begin(); it != mJobs.end();) {
                Job* job = it->get();
                const bool cancelled = job->mCancelled.load(std::memory_order_acquire);
                if (job == mRunning || !(job->mEnded || cancelled)) {
                    ++it;
                    continue;
                }
                if (!cancelled && job->mFinished)
                    finished = std::move(*it);
                else
                    done.push_back(std::move(*it));
                it = mJobs.erase(it);
            }
        }
        return finished;
    }
    // Whether a job is in hand (running, waiting or finished and not taken).
    bool IsBusy() {
        std::lock_guard<std::mutex> lock(mLock);
        return !mJobs.empty();
    }
    // The job handed last while it is not cancelled (running, waiting or finished), or null, for a
    // job whose results may be read during its run. Only the GUI thread frees jobs (Hand,
    // CancelAll, TakeFinished): what this returns stays until the GUI thread calls one of them.
    Job* LastInHand() {
        std::lock_guard<std::mutex> lock(mLock);
        if (mJobs.empty() || mJobs.back()->mCancelled.load(std::memory_order_acquire)) return nullptr;
        return mJobs.back().get();
    }
    // Whether the job handed last has finished its run and waits to be taken.
    bool HasFinished() {
        std::lock_guard<std::mutex> lock(mLock);
        return !mJobs.empty() && mJobs.back()->mEnded && mJobs.back()->mFinished;
    }

    // Waits until the job handed last has ended its run (or is cancelled); nothing when none is in
    // hand. GUI thread, holding no lock the job's run may wait for.
    void WaitForLast() {
        std::unique_lock<std::mutex> lock(mLock);
        mEndedSignal.wait(lock, [this] {
            return mJobs.empty() || mJobs.back()->mEnded || mJobs.back()->mCancelled.load(std::memory_order_acquire);
        });
    }

    void DoWork() override {
        std::unique_lock<std::mutex> lock(mLock);
        while (Job* job = StartNextLocked()) {
            lock.unlock();
            job->Run([this, job] { return IsStopped() || job->mCancelled.load(std::memory_order_acquire); });
            lock.lock();
            job->mEnded = true;
            mRunning = nullptr;
            mEndedSignal.notify_all();
        }
    }

private:
    // Under mLock, on the thread: the job handed last, marked started, when it has not started yet;
    // else null, and the thread stops itself (which waits for nothing) in the same hold of the lock
    // that ended the last run, so that a job handed after it finds the thread stopped and starts
    // another.
    Job* StartNextLocked() {
        if (IsStopped()) return nullptr;
        if (mJobs.empty() || mJobs.back()->mStarted) {
            StopThread();
            return nullptr;
        }
        Job* job = mJobs.back().get();
        job->mStarted = true;
        mRunning = job;
        return job;
    }

    std::mutex mLock;
    // Told each time a run ends.
    std::condition_variable mEndedSignal;
    // In the order they were handed over; every one but the last is cancelled.
    std::vector<std::unique_ptr<Job>> mJobs;
    // The job the thread runs, which stays while it runs.
    const Job* mRunning = nullptr;
};
