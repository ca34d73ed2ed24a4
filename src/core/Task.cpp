#include "core/Task.h"

#include "core/MessageBus.h"
#include "platform/Threads.h"

CTaskScheduler gTaskScheduler;

CTask::CTask() : mLastRunTime(platform::MillisecondClock()) {}

CTask::~CTask() {
    // An add request still on its way finds itself cancelled and is only freed.
    if (mPendingAdd) mPendingAdd->cancelled = true;
}

float CTask::GetUrgency(uint32_t) { return 0.0f; }

void CTask::Run() {}

void CTask::SetActive(bool on, uint32_t argument) {
    if (on)
        Activate();
    else
        Deactivate(argument);
}

bool CTask::Activate() {
    if (mRegistered) return true;
    bool added = gTaskScheduler.AddTask(this);
    mRegistered = true;
    return added;
}

bool CTask::Deactivate(uint32_t) {
    if (!mRegistered) return true;
    bool removed = gTaskScheduler.RemoveTask(this);
    mRegistered = false;
    return removed;
}

CTaskScheduler::CTaskScheduler() { InitThreadStamp(); }

void CTaskScheduler::InitThreadStamp() {
    mOwnerThread = platform::CurrentThreadId();
    mHead = mTail = mCursor = nullptr;
    mCount = 0;
}

bool CTaskScheduler::IsOwnerThread() const { return platform::CurrentThreadId() == mOwnerThread; }

bool CTaskScheduler::Contains(const CTask* task) const {
    return task && (task->mPrevious || task->mNext || mHead == task || mTail == task);
}

bool CTaskScheduler::AddTask(CTask* task) {
    if (!IsOwnerThread()) {
        auto* request = new CTaskAddRequest{false, task};
        if (task->mPendingAdd) task->mPendingAdd->cancelled = true;
        task->mPendingAdd = request;
        task->mAddStamp = platform::MillisecondClock();
        PostBusMessage(kAddTask, reinterpret_cast<intptr_t>(request), reinterpret_cast<intptr_t>(this));
        return false;
    }
    if (!task || Contains(task)) return true;
    task->mPrevious = mTail;
    task->mNext = nullptr;
    if (mTail)
        mTail->mNext = task;
    else
        mHead = mCursor = task;
    mTail = task;
    ++mCount;
    return true;
}

void CTaskScheduler::Unlink(CTask* task) {
    if (mCursor == task) mCursor = task->mNext;
    if (task->mPrevious)
        task->mPrevious->mNext = task->mNext;
    else
        mHead = task->mNext;
    if (task->mNext)
        task->mNext->mPrevious = task->mPrevious;
    else
        mTail = task->mPrevious;
    task->mPrevious = task->mNext = nullptr;
    --mCount;
}

bool CTaskScheduler::RemoveTask(CTask* task) {
    if (!task) return false;
    if (!IsOwnerThread()) {
        task->mRemovalStamp = platform::MillisecondClock();
        return false;
    }
    if (!Contains(task)) return true;
    Unlink(task);
    return true;
}

int CTaskScheduler::Tick() {
    mCursor = mHead;
    if (!mCursor) return 0;
    const uint32_t now = platform::MillisecondClock();
    int ran = 0;
    CTask* task = mHead;
    while (task) {
        CTask* next = task->mNext;
        if (task->mRemovalStamp != 0 &&
            (task->mAddStamp == 0 || static_cast<int32_t>(task->mRemovalStamp - task->mAddStamp) > 0)) {
            task->mRemovalStamp = 0;
            Unlink(task);
        } else if (task->GetUrgency(now) > 0.0f) {
            task->Run();
            ++ran;
            // The task may have taken itself (and its follower) out of the list while running.
            if (next && !Contains(next)) next = nullptr;
        }
        task = next;
    }
    return ran;
}

bool CTaskScheduler::RunMostUrgent() {
    const uint32_t now = platform::MillisecondClock();
    CTask* best = nullptr;
    float bestUrgency = 0.0f;
    for (mCursor = mHead; mCursor; mCursor = mCursor->mNext) {
        float urgency = mCursor->GetUrgency(now);
        if (urgency > bestUrgency) {
            best = mCursor;
            bestUrgency = urgency;
        }
    }
    if (!best) return false;
    best->Run();
    return true;
}

void CTaskScheduler::DeleteAllTasks() {
    while (CTask* task = mHead) {
        Unlink(task);
        delete task;
    }
}

void CTaskScheduler::HandleAddRequest(CTaskAddRequest* request) {
    if (!request) return;
    if (!request->cancelled && request->task) {
        CTask* task = request->task;
        task->mPendingAdd = nullptr;
        if (task->IsActive())
            gTaskScheduler.AddTask(task);
        else
            task->mRemovalStamp = 0;
    }
    delete request;
}
