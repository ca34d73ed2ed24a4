#include "platform/Threads.h"

#include "platform/RealtimeGuard.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void CriticalSection::Enter() {
    RealtimeGuardCheck("blocking lock");
    mMutex.lock();
}

bool CriticalSection::TryEnter() { return mMutex.try_lock(); }

void CriticalSection::Leave() { mMutex.unlock(); }

Event::Event(bool manualReset, bool initiallySet) : mManualReset(manualReset), mSet(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSet = true;
    }
    if (mManualReset)
        mCondition.notify_all();
    else
        mCondition.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mSet = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSet;
}

bool Event::Wait(uint32_t timeoutMs) {
    if (timeoutMs != 0) RealtimeGuardCheck("event wait");
    std::unique_lock<std::mutex> lock(mMutex);
    auto ready = [this] { return mSet; };
    bool signalled;
    if (timeoutMs == kInfinite) {
        mCondition.wait(lock, ready);
        signalled = true;
    } else {
        signalled = mCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    if (signalled && !mManualReset) mSet = false;
    return signalled;
}

Thread::~Thread() {
    if (mThread.joinable()) {
        mCancelled = true;
        mStart.Set();
        mThread.join();
    }
}

bool Thread::Create(std::function<void()> body, bool suspended) {
    if (mThread.joinable()) return false;
    mBody = std::move(body);
    mCancelled = false;
    mStart.Reset();
    mThread = std::thread([this] { Run(); });
    if (!suspended) Resume();
    return true;
}

void Thread::Run() {
    mNativeTid = static_cast<int>(::syscall(SYS_gettid));
    mStart.Wait();
    if (mCancelled) return;
    SetCurrentThreadPriority(mPriority);
    if (mBody) mBody();
}

void Thread::Resume() { mStart.Set(); }

void Thread::Join() {
    if (!mThread.joinable()) return;
    if (mThread.get_id() == std::this_thread::get_id()) return;  // a thread cannot join itself
    mThread.join();
}

bool Thread::IsCurrent() const { return mThread.get_id() == std::this_thread::get_id(); }

namespace {

int NiceValue(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::Lowest: return 10;
        case ThreadPriority::BelowNormal: return 5;
        case ThreadPriority::Normal: return 0;
        case ThreadPriority::AboveNormal: return -5;
        case ThreadPriority::Highest:
        case ThreadPriority::TimeCritical: return -10;
    }
    return 0;
}

}  // namespace

bool Thread::SetPriority(ThreadPriority priority) {
    mPriority = priority;
    if (IsCurrent()) return SetCurrentThreadPriority(priority);
    int tid = mNativeTid.load();
    if (tid == 0 || !mStart.IsSet()) return true;  // applied when the thread is resumed
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(priority)) == 0;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
    if (priority == ThreadPriority::TimeCritical) {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
    }
    // Raising a priority needs a permission; without it the thread keeps its priority.
    id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, NiceValue(priority)) == 0;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

namespace {
std::atomic<uint32_t (*)()> gClockOverride{nullptr};
}  // namespace

void SetMillisecondClockForTesting(uint32_t (*clock)()) { gClockOverride.store(clock, std::memory_order_release); }

uint32_t MillisecondClock() {
    // The real path costs one atomic load more; the override exists only in tests.
    if (auto* clock = gClockOverride.load(std::memory_order_acquire)) return clock();
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) {
    RealtimeGuardCheck("sleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
