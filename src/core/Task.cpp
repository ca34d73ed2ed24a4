#include "core/Task.h"

#include "core/MessageBus.h"
#include "core/ProgressView.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstdio>

CTaskScheduler gTaskScheduler;

namespace {

std::atomic<uint32_t> gExitStallLimitMs{kDefaultExitStallLimitMs};

// The calling thread's id, asked of the system once per thread: wakes come at every redraw request.
uint64_t ThisThreadId() {
    thread_local const uint64_t id = platform::CurrentThreadId();
    return id;
}

// A stamp of 0 means "none", so a clock reading of 0 is stored as 1.
uint32_t StampNow() {
    uint32_t now = platform::MillisecondClock();
    return now != 0 ? now : 1;
}

// Stamps are a tick apart at most, so a wrap-safe difference orders them.
bool IsLater(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Whether a removal asked for from another thread is to be applied: it came after the latest add
// asked for from another thread, or no such add is pending.
bool RemovalPending(const CTask* task) {
    const uint32_t removal = task->mRemovalStamp.load(std::memory_order_acquire);
    if (removal == 0) return false;
    const uint32_t add = task->mAddStamp.load(std::memory_order_acquire);
    return add == 0 || IsLater(removal, add);
}

// A task's name for a log line: ASCII as it is, anything else as '?'.
std::string LogName(const char16_t* name) {
    std::string out;
    if (!name) return "(unnamed)";
    for (; *name; ++name) out.push_back(*name >= 0x20 && *name < 0x7F ? static_cast<char>(*name) : '?');
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CTask

CTask::CTask() : mLastRunTime(platform::MillisecondClock()) {}

CTask::~CTask() {
    // An add request still on its way finds itself cancelled and is only freed.
    if (CTaskAddRequest* request = mPendingAdd.exchange(nullptr)) request->cancelled = true;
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
    // The flag changes before the scheduler hears of it: an add posted from another thread may be
    // handled on the GUI thread before this call returns, and it must find the task active.
    if (mRegistered.exchange(true, std::memory_order_acq_rel)) return true;
    return gTaskScheduler.AddTask(this);
}

void CTask::Wake() { gTaskScheduler.Wake(this); }

bool CTask::Deactivate(uint32_t) {
    if (!mRegistered.exchange(false, std::memory_order_acq_rel)) return true;
    return gTaskScheduler.RemoveTask(this);
}

// ---------------------------------------------------------------------------------------------------
// CTaskScheduler

CTaskScheduler::CTaskScheduler() { InitThreadStamp(); }

void CTaskScheduler::InitThreadStamp() {
    mOwnerThread = ThisThreadId();
    mHead = mTail = mCursor = nullptr;
    mRestingHead = nullptr;
    mRestingCount = 0;
    mCount = 0;
    mExitLastTask = nullptr;
    mExitTotal = mExitDone = mExitLastSeen = 0;
    mExitLastChange = 0;
}

void InitThreadStamp(CTaskScheduler& scheduler) { scheduler.InitThreadStamp(); }

bool CTaskScheduler::IsOwnerThread() const { return ThisThreadId() == mOwnerThread; }

bool CTaskScheduler::Contains(const CTask* task) const {
    return task && (task->mRestingIn == this || task->mPrevious || task->mNext || mHead == task || mTail == task);
}

bool CTaskScheduler::AddTask(CTask* task) {
    if (!IsOwnerThread()) {
        if (!task) return false;
        auto* request = new CTaskAddRequest;
        request->task = task;
        if (CTaskAddRequest* older = task->mPendingAdd.exchange(request, std::memory_order_acq_rel))
            older->cancelled = true;
        task->mAddStamp.store(StampNow(), std::memory_order_release);
        PostBusMessage(kAddTask, reinterpret_cast<intptr_t>(request), reinterpret_cast<intptr_t>(this));
        return false;
    }
    if (!task) return true;
    // An add on the owning thread comes after any removal another thread asked for before it.
    task->mRemovalStamp.store(0, std::memory_order_release);
    if (Contains(task)) return true;
    task->mOrder = mNextOrder++;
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
    UnlinkFromWalk(task);
    --mCount;
}

void CTaskScheduler::UnlinkFromWalk(CTask* task) {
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
}

void CTaskScheduler::InsertInOrder(CTask* task) {
    // Woken tasks are few and most go near the end: the search starts there.
    CTask* after = mTail;
    while (after && after->mOrder > task->mOrder) after = after->mPrevious;
    task->mPrevious = after;
    task->mNext = after ? after->mNext : mHead;
    if (task->mNext)
        task->mNext->mPrevious = task;
    else
        mTail = task;
    if (after)
        after->mNext = task;
    else
        mHead = task;
}

void CTaskScheduler::Rest(CTask* task) {
    UnlinkFromWalk(task);
    task->mRestingIn = this;
    task->mPrevious = nullptr;
    task->mNext = mRestingHead;
    if (mRestingHead) mRestingHead->mPrevious = task;
    mRestingHead = task;
    ++mRestingCount;
}

void CTaskScheduler::UnlinkResting(CTask* task) {
    if (task->mPrevious)
        task->mPrevious->mNext = task->mNext;
    else
        mRestingHead = task->mNext;
    if (task->mNext) task->mNext->mPrevious = task->mPrevious;
    task->mPrevious = task->mNext = nullptr;
    task->mRestingIn = nullptr;
    --mRestingCount;
}

void CTaskScheduler::Wake(CTask* task) {
    if (!task) return;
    if (!IsOwnerThread()) {
        // The resting list is the owning thread's: the next tick asks every resting task again.
        mRestingAsked.store(true, std::memory_order_release);
        return;
    }
    if (!task->mRestingIn) return;
    if (task->mRestingIn != this) {
        task->mRestingIn->Wake(task);
        return;
    }
    UnlinkResting(task);
    InsertInOrder(task);
}

void CTaskScheduler::AskRestingAgain(uint32_t now) {
    for (CTask* task = mRestingHead; task;) {
        CTask* next = task->mNext;
        if (RemovalPending(task)) {
            task->mRemovalStamp.store(0, std::memory_order_release);
            UnlinkResting(task);
            --mCount;
        } else if (task->GetUrgency(now) > CTask::kRestingUrgency) {
            UnlinkResting(task);
            InsertInOrder(task);
        }
        task = next;
    }
}

bool CTaskScheduler::RemoveTask(CTask* task) {
    if (!task) return false;
    if (!IsOwnerThread()) {
        task->mRemovalStamp.store(StampNow(), std::memory_order_release);
        // A resting task is not walked: the next tick looks at the resting list for the removal.
        mRestingAsked.store(true, std::memory_order_release);
        return false;
    }
    if (task->mRestingIn == this) {
        UnlinkResting(task);
        --mCount;
        return true;
    }
    if (!Contains(task)) return true;
    Unlink(task);
    return true;
}

int CTaskScheduler::Tick() {
    const uint32_t now = platform::MillisecondClock();
    if (mRestingAsked.exchange(false, std::memory_order_acq_rel)) AskRestingAgain(now);
    mCursor = mHead;
    if (!mCursor) return 0;
    int ran = 0;
    // The cursor holds the task that follows the one being looked at; when a run unlinks that
    // follower, Unlink moves the cursor on, so the walk never visits an unlinked task.
    while (CTask* task = mCursor) {
        mCursor = task->mNext;
        if (RemovalPending(task)) {
            task->mRemovalStamp.store(0, std::memory_order_release);
            Unlink(task);
            continue;
        }
        const float urgency = task->GetUrgency(now);
        if (urgency > 0.0f) {
            task->Run();
            ++ran;
        } else if (urgency <= CTask::kRestingUrgency) {
            Rest(task);
        }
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
    while (CTask* task = mRestingHead) {
        UnlinkResting(task);
        --mCount;
        delete task;
    }
}

void CTaskScheduler::HandleAddRequest(CTaskAddRequest* request, CTaskScheduler* scheduler) {
    if (!request) return;
    if (!request->cancelled && request->task) {
        CTask* task = request->task;
        CTaskAddRequest* expected = request;
        task->mPendingAdd.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        CTaskScheduler& owner = scheduler ? *scheduler : gTaskScheduler;
        if (task->IsActive()) {
            owner.AddTask(task);
        } else if (!RemovalPending(task) || !owner.Contains(task)) {
            // A removal that came after this add is left for the tick, when there is something
            // to remove.
            task->mRemovalStamp.store(0, std::memory_order_release);
        }
        // The add is settled; an old stamp must not outweigh a removal asked for days later. A
        // newer add stamped meanwhile stays.
        uint32_t stamp = task->mAddStamp.load(std::memory_order_acquire);
        if (!task->mPendingAdd.load(std::memory_order_acquire))
            task->mAddStamp.compare_exchange_strong(stamp, 0, std::memory_order_acq_rel);
    }
    delete request;
}

// ---------------------------------------------------------------------------------------------------
// Exit progress

void SetExitProgressStallLimit(uint32_t ms) { gExitStallLimitMs.store(ms, std::memory_order_relaxed); }

void CTaskScheduler::SetExitProgressBar(CProgressView* progressBar) const {
    if (progressBar && mExitTotal != 0)
        progressBar->SetProgress(static_cast<float>(mExitDone) / static_cast<float>(mExitTotal));
}

CTask* CTaskScheduler::FirstFinishingTask() {
    CTask* task = mHead;
    while (task) {
        CTask* next = task->mNext;
        if (task->mCountsForExitProgress.load(std::memory_order_acquire)) {
            // No tick runs during the exit, so a finishing task that took itself out from its worker
            // thread would stay listed for ever; its removal is applied here as a tick would.
            if (!RemovalPending(task)) return task;
            task->mRemovalStamp.store(0, std::memory_order_release);
            Unlink(task);
        }
        task = next;
    }
    return nullptr;
}

bool CTaskScheduler::AdvanceFinishingProgress(CTextView* messageBox, CProgressView* progressBar) {
    if (mExitTotal == 0) {
        mExitLastTask = nullptr;
        int32_t total = 0;
        for (CTask* task = mHead; task; task = task->mNext)
            if (task->mCountsForExitProgress.load(std::memory_order_acquire))
                total += task->mProgressWeight.load(std::memory_order_acquire);
        mExitTotal = total;
        mExitDone = 0;
    }

    const uint32_t now = platform::MillisecondClock();
    CTask* task = nullptr;
    for (;;) {
        task = FirstFinishingTask();
        if (!task) return false;
        if (task != mExitLastTask) {
            SetExitProgressBar(progressBar);
            ++mExitDone;
            if (messageBox) messageBox->SetText(task->GetName());
            mExitLastSeen = task->mProgressWeight.load(std::memory_order_acquire);
            mExitLastChange = now;
            break;
        }
        if (task->mProgressWeight.load(std::memory_order_acquire) != mExitLastSeen) {
            mExitLastChange = now;
            break;
        }
        const uint32_t limit = gExitStallLimitMs.load(std::memory_order_relaxed);
        if (now - mExitLastChange <= limit) break;
        // A task that makes no progress must not keep the program from ending: it is left out of
        // the exit progress, its remaining weight counted as done.
        std::fprintf(stderr, "Velmar DJ: exit goes on without task \"%s\" (no progress for %u ms)\n",
                     LogName(task->GetName()).c_str(), now - mExitLastChange);
        task->mCountsForExitProgress.store(false, std::memory_order_release);
        mExitDone += std::max(0, mExitLastSeen);
        mExitLastTask = nullptr;
        SetExitProgressBar(progressBar);
    }

    if (messageBox) messageBox->SetText(task->GetName());
    const int32_t weight = task->mProgressWeight.load(std::memory_order_acquire);
    if (weight != mExitLastSeen) {
        mExitDone += mExitLastSeen - weight;
        mExitLastSeen = weight;
        SetExitProgressBar(progressBar);
    }
    task->Run();
    mExitLastTask = task;
    return true;
}

bool AdvanceFinishingProgress(CTextView* messageBox, CProgressView* progressBar) {
    return gTaskScheduler.AdvanceFinishingProgress(messageBox, progressBar);
}

// ---------------------------------------------------------------------------------------------------
// CPollingTask

float CPollingTask::GetUrgency(uint32_t) {
    if (mForced && mFired.load(std::memory_order_acquire)) return 0.5f;
    if (!mEnabled) return 0.0f;
    return platform::MillisecondClock() - mLastRunTime.load(std::memory_order_relaxed) > mCurrentPeriod ? 0.5f : 0.0f;
}

void CPollingTask::Run() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    mCurrentPeriod = mPeriod;
    mFired.store(false, std::memory_order_release);
    BroadcastMessage(mMessageId, reinterpret_cast<intptr_t>(mPayload), reinterpret_cast<intptr_t>(this));
}

bool CPollingTask::Activate() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    mCurrentPeriod = mStartPeriod;
    return CTask::Activate();
}

// ---------------------------------------------------------------------------------------------------
// CTimer

CTimer::~CTimer() {
    if (IsActive()) Deactivate();
}

void CTimer::Start(uint32_t lengthMs) {
    if (lengthMs <= mMinTickInterval) return;
    mStartTime = mLastTickTime = platform::MillisecondClock();
    mLength = lengthMs;
    SetActive(true);
}

float CTimer::GetUrgency(uint32_t now) { return now - mLastTickTime >= mMinTickInterval ? 1.0f : 0.0f; }

void CTimer::Run() {
    const uint32_t now = platform::MillisecondClock();
    mLastTickTime = now;
    const uint32_t elapsed = now - mStartTime;
    if (elapsed > mLength) {
        if (mToggleTarget) *mToggleTarget = !*mToggleTarget;
        if (mElapsedOutput) *mElapsedOutput = mLength;
        if (mCallback) mCallback(mCallbackArgument);
        SetActive(false);
    } else if (mElapsedOutput) {
        *mElapsedOutput = elapsed;
    }
}

// ---------------------------------------------------------------------------------------------------
// Blinking

bool IsBlinkOn(const CBlinkRecord& blink) {
    if (!blink.enabled || blink.period == 0) return false;
    const uint32_t now = platform::MillisecondClock();
    if (now < blink.startTime) return false;
    const float phase = static_cast<float>((now - blink.startTime) % blink.period);
    return phase < blink.duty * static_cast<float>(blink.period);
}
