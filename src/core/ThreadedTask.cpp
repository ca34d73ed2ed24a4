#include "core/ThreadedTask.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// A worker thread with the signal of its end, and the task it runs on.
struct CThreadedTask::WorkerThread {
    platform::Thread thread;
    platform::Event ended{true};
    const CThreadedTask* task = nullptr;
};

namespace {

std::atomic<uint32_t> gStopWaitLimitMs{CThreadedTask::kDefaultStopWaitLimitMs};

// The worker thread's own task and generation, set before its procedure runs.
thread_local const CThreadedTask* tWorkerTask = nullptr;
thread_local uint32_t tWorkerGeneration = 0;

// Worker threads that were stopped from inside and so could not join themselves. Each is joined and
// freed once it has ended, by the next worker thread started, at a later stop, or when its task is
// destroyed. The mutex also keeps each task's stop, generation and current worker changing together
// (a start, a stop, a worker parking itself), so that a worker stopping itself while its owner
// starts or stops the task on another thread never takes or waits for the wrong worker, and a stop
// from outside either takes the worker or finds it parked.
struct ParkedThreads {
    std::mutex mutex;
    std::vector<CThreadedTask::WorkerThread*> threads;
};

ParkedThreads& Parked() {
    static ParkedThreads* parked = new ParkedThreads;  // never destroyed: threads may outlive exit
    return *parked;
}

void Park(CThreadedTask::WorkerThread* worker) {
    std::lock_guard<std::mutex> lock(Parked().mutex);
    Parked().threads.push_back(worker);
}

void ReapEndedThreads() {
    std::vector<CThreadedTask::WorkerThread*> ended;
    {
        std::lock_guard<std::mutex> lock(Parked().mutex);
        auto& threads = Parked().threads;
        for (auto it = threads.begin(); it != threads.end();) {
            if ((*it)->ended.IsSet() && !(*it)->thread.IsCurrent()) {
                ended.push_back(*it);
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (CThreadedTask::WorkerThread* worker : ended) {
        worker->thread.Join();
        delete worker;
    }
}

// Takes the parked workers of the task out of the list, but not the calling thread's own.
std::vector<CThreadedTask::WorkerThread*> UnparkWorkersOf(const CThreadedTask* task) {
    std::vector<CThreadedTask::WorkerThread*> found;
    std::lock_guard<std::mutex> lock(Parked().mutex);
    auto& threads = Parked().threads;
    for (auto it = threads.begin(); it != threads.end();) {
        if ((*it)->task == task && !(*it)->thread.IsCurrent()) {
            found.push_back(*it);
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

std::string LogName(const char16_t* name) {
    if (!name) return "(unnamed)";
    std::string out;
    for (; *name; ++name) out.push_back(*name >= 0x20 && *name < 0x7F ? static_cast<char>(*name) : '?');
    return out;
}

// Waits until the worker has ended, then joins and frees it. A worker reads its task and whatever
// the task reads, which its owner deletes once the stop returns: so a worker still busy at the
// stop wait limit is logged once and waited for all the same, never left running.
void WaitForEnd(CThreadedTask::WorkerThread* worker, const char16_t* taskName) {
    const uint32_t limit = gStopWaitLimitMs.load(std::memory_order_relaxed);
    if (!worker->ended.Wait(limit)) {
        std::fprintf(stderr, "Velmar DJ: the worker thread of task \"%s\" did not end within %u ms; still waiting\n",
                     LogName(taskName).c_str(), limit);
        worker->ended.Wait(platform::kInfinite);
    }
    worker->thread.Join();
    delete worker;
}

}  // namespace

CThreadedTask::CThreadedTask(ThreadProcedure procedure) : mProcedure(procedure) {}

CThreadedTask::~CThreadedTask() {
    // Stopped first, so that no worker parks itself after the parked ones were looked for.
    WorkerThread* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(Parked().mutex);
        mStopped.store(true, std::memory_order_release);
        worker = mThread.exchange(nullptr, std::memory_order_acq_rel);
    }
    // A worker that stopped itself may still be finishing its last pass on this task.
    for (WorkerThread* parked : UnparkWorkersOf(this)) WaitForEnd(parked, GetName());
    // A worker still running here is its owner's fault (the derived parts are gone already); it is
    // stopped and waited for all the same rather than left running on freed memory.
    if (worker) {
        std::fprintf(stderr, "Velmar DJ: task \"%s\" destroyed before its worker thread was stopped\n",
                     LogName(GetName()).c_str());
        mSync.Signal();
        if (worker->thread.IsCurrent())
            Park(worker);
        else
            WaitForEnd(worker, GetName());
    }
}

void CThreadedTask::SetStopWaitLimit(uint32_t ms) { gStopWaitLimitMs.store(ms, std::memory_order_relaxed); }

bool CThreadedTask::IsStopped() const {
    // The stop is read first: a start counts the new generation before it clears the stop, so a
    // replaced worker that finds the stop clear finds the new generation too.
    if (mStopped.load(std::memory_order_acquire)) return true;
    return tWorkerTask == this && tWorkerGeneration != mGeneration.load(std::memory_order_acquire);
}

bool CThreadedTask::IsWorkerThread() const {
    return tWorkerTask == this && tWorkerGeneration == mGeneration.load(std::memory_order_acquire);
}

bool CThreadedTask::WaitForWake(uint32_t timeoutMs) {
    return mSync.Wait(timeoutMs == 0 ? platform::kInfinite : timeoutMs);
}

void CThreadedTask::Wake() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    mWakeFlag.store(true, std::memory_order_release);
    mSync.Signal();
}

namespace {

// The tasks that this thread's open batches will wake; depth 0: no batch is open.
struct PendingWakes {
    int depth = 0;
    std::vector<CThreadedTask*> tasks;
};
thread_local PendingWakes tPendingWakes;

}  // namespace

void CThreadedTask::WakeInBatch() {
    PendingWakes& pending = tPendingWakes;
    if (pending.depth == 0) {
        Wake();
        return;
    }
    // A batch wakes a few threads (a volume's, the tag reader, the lister): a look along the short
    // list is enough.
    if (std::find(pending.tasks.begin(), pending.tasks.end(), this) == pending.tasks.end()) pending.tasks.push_back(this);
}

CThreadedTask::WakeBatch::WakeBatch() { ++tPendingWakes.depth; }

CThreadedTask::WakeBatch::~WakeBatch() {
    PendingWakes& pending = tPendingWakes;
    if (--pending.depth > 0) return;
    std::vector<CThreadedTask*> tasks;
    tasks.swap(pending.tasks);
    for (CThreadedTask* task : tasks) task->Wake();
}

void CThreadedTask::StartThread() {
    if (!mProcedure) return;
    WorkerThread* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(Parked().mutex);
        if (!mStopped.load(std::memory_order_acquire)) return;
        worker = new WorkerThread;
        worker->task = this;
        const uint32_t generation = mGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
        ThreadProcedure procedure = mProcedure;
        CThreadedTask* task = this;
        worker->thread.Create(
            [procedure, task, worker, generation] {
                // The threads that ended on their own are joined here rather than by the caller of the
                // start: one that has set its end may not have left yet, and a GUI thread that starts a
                // worker must not wait for that.
                ReapEndedThreads();
                tWorkerTask = task;
                tWorkerGeneration = generation;
                procedure(task);
                tWorkerTask = nullptr;
                worker->ended.Set();
            },
            true);
        mThread.store(worker, std::memory_order_release);
        mStopped.store(false, std::memory_order_release);
    }
    worker->thread.Resume();
}

void CThreadedTask::StopThread() {
    if (!mProcedure) return;
    if (tWorkerTask == this) {
        // A worker stops itself: it ends when it next looks at the stop, and since a thread cannot
        // join itself its record is parked for a later start or stop to join. A worker that a later
        // start replaced is stopped already and leaves its successor alone.
        std::lock_guard<std::mutex> lock(Parked().mutex);
        if (tWorkerGeneration != mGeneration.load(std::memory_order_acquire) ||
            mStopped.exchange(true, std::memory_order_acq_rel))
            return;
        mSync.Signal();
        if (WorkerThread* worker = mThread.exchange(nullptr, std::memory_order_acq_rel))
            Parked().threads.push_back(worker);
        return;
    }
    WorkerThread* worker = nullptr;
    bool stopping = false;
    {
        std::lock_guard<std::mutex> lock(Parked().mutex);
        stopping = !mStopped.exchange(true, std::memory_order_acq_rel);
        if (stopping) worker = mThread.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (stopping) mSync.Signal();
    if (worker) WaitForEnd(worker, GetName());
    // A worker that stopped itself may still be finishing its pass: the caller may delete what it
    // reads once this returns.
    for (WorkerThread* parked : UnparkWorkersOf(this)) WaitForEnd(parked, GetName());
    ReapEndedThreads();
}

bool CThreadedTask::Activate() {
    StartThread();
    return gTaskScheduler.AddTask(this);
}

bool CThreadedTask::Deactivate(uint32_t) {
    const bool removed = gTaskScheduler.RemoveTask(this);
    StopThread();
    return removed;
}

uint32_t CThreadedTask::StandardThreadProcedure(CThreadedTask* task) {
    if (!task) return 0;
    task->OnThreadStart();
    while (!task->IsStopped()) {
        task->WaitForWake(task->GetWaitTimeout());
        if (!task->IsStopped()) task->DoWork();
        task->ClearWakeFlag();
    }
    task->OnThreadEnd();
    return 0;
}
