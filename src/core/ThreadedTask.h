// Threaded tasks: a task that owns one worker thread, created when the task is activated and joined
// when it is deactivated, and a wake event by which any thread tells the worker that there is work.
// The worker sleeps on the event (at most GetWaitTimeout milliseconds when that is not 0), runs one
// pass of DoWork per wake or time-out, and ends once the task is stopped. Several wakes before a
// wait collapse into one pass; a wake during a pass leaves the event set, so it is never lost.
//
// The GUI-thread side is the ordinary task machinery: a run on the GUI thread wakes the worker.
// Owners deactivate (or stop) a threaded task before destroying it.
#pragma once

#include "core/Task.h"
#include "platform/Threads.h"

#include <atomic>
#include <cstdint>

// The wake event: auto-reset, not signalled at first.
class CSync {
public:
    CSync() : mEvent(false, false) {}
    virtual ~CSync() = default;
    CSync(const CSync&) = delete;
    CSync& operator=(const CSync&) = delete;

    void Signal() { mEvent.Set(); }
    // True when signalled, false on time-out; kInfinite waits without limit.
    bool Wait(uint32_t timeoutMs) { return mEvent.Wait(timeoutMs); }
    platform::Event& GetEvent() { return mEvent; }

private:
    platform::Event mEvent;
};

class CThreadedTask : public CTask {
public:
    // The body of the worker thread; StandardThreadProcedure is the usual loop.
    using ThreadProcedure = uint32_t (*)(CThreadedTask* task);

    explicit CThreadedTask(ThreadProcedure procedure);
    // Owners stop the thread first. Waits for a worker that stopped itself to finish its last pass;
    // a worker still running (the owner's fault) is logged, stopped and waited for.
    ~CThreadedTask() override;

    // A run on the GUI thread wakes the worker.
    void Run() override { Wake(); }
    // Starts the thread, then adds the task to gTaskScheduler. The registered flag stays clear, so
    // IsActive answers false even while the thread runs.
    bool Activate() override;
    // Removes the task from gTaskScheduler, then stops the thread.
    bool Deactivate(uint32_t argument = 0) override;

    // Called first and last on the worker thread.
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}
    // Any thread: stamps the last-run time, sets the wake flag and signals the wake event.
    virtual void Wake();
    // Wake, or, while a WakeBatch lives on the calling thread, once when the outermost one ends.
    void WakeInBatch();

    // While one lives on a thread, the wakes that thread asks with WakeInBatch are made once per
    // task, when the outermost one ends, instead of at once: a frame tick that hands work to a
    // worker many times, or to several, does not give the processor to each of them in the middle
    // of its own work (a woken thread may take the waker's core). The tasks are woken by pointer, so
    // a batch lives only where none of them can be deleted meanwhile.
    class WakeBatch {
    public:
        WakeBatch();
        ~WakeBatch();
        WakeBatch(const WakeBatch&) = delete;
        WakeBatch& operator=(const WakeBatch&) = delete;
    };
    // One pass of the worker's work, on the worker thread.
    virtual void DoWork() = 0;
    // The longest sleep between passes in ms; 0 means no limit.
    virtual uint32_t GetWaitTimeout() { return 0; }

    // Creates the worker thread suspended, then resumes it; nothing when one runs already or when
    // there is no thread procedure.
    void StartThread();
    // Sets the stop, wakes the worker and waits until it has ended (not when called on the worker
    // itself, which ends when it next looks at the stop); it waits as well for a worker that
    // stopped itself and may still be finishing its pass. A worker that does not end within the
    // stop wait limit is logged and waited for still: it is never left running on what its owner
    // deletes next. So no caller may hold a lock that a worker's pass waits for.
    void StopThread();

    // For thread procedures: whether the worker on the calling thread is to end.
    bool IsStopped() const;
    // Whether the calling thread is this task's current worker thread.
    bool IsWorkerThread() const;
    bool HasThread() const { return mThread.load(std::memory_order_acquire) != nullptr; }
    // Waits on the wake event; 0 waits without limit. True when woken.
    bool WaitForWake(uint32_t timeoutMs);
    // Work asked for since the last pass (a hint, not a synchronisation).
    bool IsWakeFlagSet() const { return mWakeFlag.load(std::memory_order_acquire); }
    void ClearWakeFlag() { mWakeFlag.store(false, std::memory_order_release); }
    CSync& GetSync() { return mSync; }

    // The usual worker loop: OnThreadStart; while not stopped: wait for a wake or the time-out,
    // DoWork unless stopped meanwhile, clear the wake flag; OnThreadEnd. Returns 0.
    static uint32_t StandardThreadProcedure(CThreadedTask* task);

    static constexpr uint32_t kDefaultStopWaitLimitMs = 30000;
    // How long StopThread waits for a worker to end before it logs that it still waits; far beyond
    // any pass of normal work.
    static void SetStopWaitLimit(uint32_t ms);

    struct WorkerThread;

private:
    ThreadProcedure mProcedure;
    CSync mSync;
    std::atomic<WorkerThread*> mThread{nullptr};
    std::atomic<bool> mStopped{true};
    std::atomic<bool> mWakeFlag{false};
    // Counts the threads started, so that a worker that was stopped from inside and replaced by a
    // new one before it looked at the stop still ends.
    std::atomic<uint32_t> mGeneration{0};
};
