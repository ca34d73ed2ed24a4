/*
 * Keeps the jobs in a doubly linked queue threaded through the jobs' own links, so joining and
 * leaving allocate nothing. On each step the first job with a positive urgency becomes the current
 * one, its item decides whether the status bar gets a new text, and then it runs. The walk goes on
 * to later due jobs only while the steps report that they merely woke a thread. Queue order is
 * therefore priority order.
 */
#include "core/BackgroundTask.h"

#include "core/StatusBar.h"
#include "core/ThreadedTask.h"
#include "platform/Threads.h"

CBackgroundTaskManager* gBackgroundTaskManager = nullptr;

namespace {

CBackgroundTask* NextOf(const CBackgroundTask* task) { return static_cast<CBackgroundTask*>(task->mNext); }

}  // namespace

CBackgroundTaskManager::~CBackgroundTaskManager() {
    // RemoveTask moves the head on before the job is deleted, which is what ends this loop.
    while (CBackgroundTask* task = mHead) {
        RemoveTask(task);
        delete task;
    }
}

bool CBackgroundTaskManager::Contains(const CBackgroundTask* task) const {
    // A job alone in the queue has two null links, so only the comparison with head and tail finds
    // it.
    return task && (task->mPrevious || task->mNext || mHead == task || mTail == task);
}

void CBackgroundTaskManager::AddBackgroundTask(CBackgroundTask* task) {
    if (!task || Contains(task)) return;
    task->mPrevious = mTail;
    task->mNext = nullptr;
    if (mTail) {
        mTail->mNext = task;
    } else {
        mHead = task;
        mCurrent = task;
    }
    mTail = task;
    ++mCount;
}

void CBackgroundTaskManager::RemoveTask(CBackgroundTask* task) {
    if (!Contains(task)) return;
    // Must come before the links are cleared, since the successor is read from them.
    if (mCurrent == task) mCurrent = NextOf(task);
    if (task->mPrevious)
        task->mPrevious->mNext = task->mNext;
    else
        mHead = NextOf(task);
    if (task->mNext)
        task->mNext->mPrevious = task->mPrevious;
    else
        mTail = static_cast<CBackgroundTask*>(task->mPrevious);
    task->mPrevious = task->mNext = nullptr;
    --mCount;
}

float CBackgroundTaskManager::GetUrgency(uint32_t now) {
    for (CBackgroundTask* task = mHead; task; task = NextOf(task)) {
        const float urgency = task->GetUrgency(now);
        if (urgency != 0.0f) return urgency;
    }
    return 0.0f;
}

void CBackgroundTaskManager::Run() { RunStep(); }

bool CBackgroundTaskManager::RunStep() {
    // One clock reading serves the whole tick, so every job is judged against the same moment.
    const uint32_t now = platform::MillisecondClock();
    mCurrent = nullptr;
    for (CBackgroundTask* task = mHead; task; task = NextOf(task)) {
        if (task->GetUrgency(now) > 0.0f) {
            mCurrent = task;
            break;
        }
    }
    void* item = mCurrent ? mCurrent->GetCurrentItem() : nullptr;
    if (gStatusBarManager && (!mCurrent || item != mLastAnnouncedItem)) {
        // No job: a null text lets the shown one fade out.
        PostStatusText(mCurrent ? mCurrent->GetName() : nullptr, false, 3000.0f, 0.0f);
        // With no job this becomes null, so a job that resumes later with the same item is
        // announced again.
        mLastAnnouncedItem = item;
    }
    if (!mCurrent) return false;
    // The workers the steps hand work to are woken when the steps are over: one woken at the start
    // of the tick (the tag reader's) would compete for the processor with the steps after it.
    CThreadedTask::WakeBatch wakes;
    for (CBackgroundTask* task = mCurrent; task;) {
        task->Run();
        // The job is asked after its step, so a step must not delete its own job. With A, B and C
        // due and only A merely waking, A and B step and C waits.
        if (!task->StepOnlyWakes()) break;
        do {
            task = NextOf(task);
        } while (task && task->GetUrgency(now) <= 0.0f);
    }
    return true;
}
