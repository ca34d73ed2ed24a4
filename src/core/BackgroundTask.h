// Background tasks: the library's cooperative background jobs (the tag re-reader, the folder
// scanner). They are never registered with the scheduler; the background-task manager, itself a
// task, keeps them in a queue (through their task links), runs one step of the first job that is
// due on each frame tick and puts the name of the working job into the status bar. A job whose step
// only hands the work to its own thread (the tag reader's) does not take the tick: the next due job
// after it steps too, and each job's step bounds its own time. The worker threads the steps wake
// (CThreadedTask::WakeInBatch) are woken once each when the tick's steps are over. GUI thread only.
#pragma once

#include "core/Task.h"

#include <cstdint>

class CBackgroundTask : public CTask {
public:
    CBackgroundTask() = default;

    // The item the job is working on (any pointer that identifies it), or null.
    virtual void* GetCurrentItem() { return nullptr; }
    // Counters and their reset, for the subclasses' own users.
    virtual int32_t GetQueuedCount() { return 0; }
    virtual int32_t GetReadCount() { return 0; }
    virtual void ResetReadCount() {}
    // True when a step only wakes the job's own thread, taking next to no time of the tick.
    virtual bool StepOnlyWakes() const { return false; }
};

class CBackgroundTaskManager : public CTask {
public:
    CBackgroundTaskManager() = default;
    // Removes and deletes every job still queued.
    ~CBackgroundTaskManager() override;

    // Appends a job once; a null job does nothing.
    void AddBackgroundTask(CBackgroundTask* task);
    // Takes a job out of the queue; a job that is not queued is left alone.
    void RemoveTask(CBackgroundTask* task);

    // The urgency of the first queued job whose urgency is not 0; 0 when none.
    float GetUrgency(uint32_t now) override;
    // Runs one step of the first due job, announcing it in the status bar when its item changed
    // (and of the due job after a step that only woke its thread, see above).
    void Run() override;
    // The same, answering whether a job ran.
    bool RunStep();

    bool Contains(const CBackgroundTask* task) const;
    int32_t Count() const { return mCount; }
    CBackgroundTask* GetCurrentTask() const { return mCurrent; }

private:
    CBackgroundTask* mHead = nullptr;
    CBackgroundTask* mTail = nullptr;
    CBackgroundTask* mCurrent = nullptr;
    void* mLastAnnouncedItem = nullptr;
    int32_t mCount = 0;
};

// Null until the global managers are made.
extern CBackgroundTaskManager* gBackgroundTaskManager;
