// Tasks and the task scheduler: small objects that the frame tick asks how urgent they are and runs
// when they answer above zero. The task list belongs to the GUI thread; other threads' adds become a
// posted kAddTask and their removals a time stamp that the next tick applies.
#pragma once

#include <cstdint>
#include <string>

class CTask;

// An add requested from another thread, carried by kAddTask and freed by its handler.
struct CTaskAddRequest {
    bool cancelled = false;
    CTask* task = nullptr;
};

class CTask {
public:
    CTask();
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // 0 or less: not due.
    virtual float GetUrgency(uint32_t now);
    virtual void Run();
    virtual void SetActive(bool on, uint32_t argument = 0);
    virtual bool Activate();
    virtual bool Deactivate(uint32_t argument = 0);
    virtual bool IsActive() const { return mRegistered; }
    virtual const char16_t* GetName() const { return mName.empty() ? nullptr : mName.c_str(); }

protected:
    void SetName(std::u16string name) { mName = std::move(name); }

public:
    // Scheduler bookkeeping: the task is its own list node.
    CTask* mPrevious = nullptr;
    CTask* mNext = nullptr;
    uint32_t mRemovalStamp = 0;
    uint32_t mAddStamp = 0;
    CTaskAddRequest* mPendingAdd = nullptr;
    uint32_t mLastRunTime = 0;
    bool mCountsForExitProgress = false;
    int32_t mProgressWeight = 1;

private:
    std::u16string mName;
    bool mRegistered = false;
};

class CTaskScheduler {
public:
    CTaskScheduler();

    // The calling thread becomes the owner; the list is cleared (tasks are not deleted).
    void InitThreadStamp();
    bool IsOwnerThread() const;

    bool AddTask(CTask* task);
    bool RemoveTask(CTask* task);
    // Runs every due task once, in list order; returns how many ran.
    int Tick();
    bool RunMostUrgent();
    void DeleteAllTasks();

    // The GUI thread's handling of a posted add request; frees the request.
    static void HandleAddRequest(CTaskAddRequest* request);

    int Count() const { return mCount; }
    bool Contains(const CTask* task) const;

private:
    void Unlink(CTask* task);

    uint64_t mOwnerThread = 0;
    CTask* mHead = nullptr;
    CTask* mTail = nullptr;
    CTask* mCursor = nullptr;
    int mCount = 0;
};

extern CTaskScheduler gTaskScheduler;
