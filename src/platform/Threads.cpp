#include "platform/Threads.h"

#include "platform/RealtimeGuard.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Sleeps while `word` holds `expected`, at most `timeout` when it is not null. Returns at once when
// the word differs; may return early (signal, spurious wake): callers re-check in a loop.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

// Wakes up to `count` sleepers; a system call that never sleeps, so it is allowed on the audio thread.
void FutexWake(std::atomic<uint32_t>& word, int count) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word must be a plain lock-free 32-bit value");

// A number of the calling thread that no other live thread of the process has, never 0: the
// owner mark of a critical section, read without a system call.
uint32_t ThisThreadNumber() {
    static std::atomic<uint32_t> sLastNumber{0};
    thread_local uint32_t tNumber = 0;
    if (tNumber == 0) {
        do {
            tNumber = sLastNumber.fetch_add(1, std::memory_order_relaxed) + 1;
        } while (tNumber == 0);
    }
    return tNumber;
}

}  // namespace

void CriticalSection::Enter() {
    RealtimeGuardCheck("blocking lock");
    const uint32_t self = ThisThreadNumber();
    if (mOwner.load(std::memory_order_relaxed) == self) {
        ++mDepth;
        return;
    }
    uint32_t state = 0;
    if (!mState.compare_exchange_strong(state, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        // Marked as slept on before sleeping, so that the holder's Leave wakes a sleeper; whoever
        // takes it this way keeps the mark, since another may still sleep.
        if (state != 2) state = mState.exchange(2, std::memory_order_acquire);
        while (state != 0) {
            FutexWait(mState, 2, nullptr);
            state = mState.exchange(2, std::memory_order_acquire);
        }
    }
    mOwner.store(self, std::memory_order_relaxed);
}

bool CriticalSection::TryEnter() {
    const uint32_t self = ThisThreadNumber();
    if (mOwner.load(std::memory_order_relaxed) == self) {
        ++mDepth;
        return true;
    }
    uint32_t state = 0;
    if (!mState.compare_exchange_strong(state, 1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
    mOwner.store(self, std::memory_order_relaxed);
    return true;
}

void CriticalSection::Leave() {
    if (mDepth != 0) {
        --mDepth;
        return;
    }
    mOwner.store(0, std::memory_order_relaxed);
    if (mState.exchange(0, std::memory_order_release) == 2) FutexWake(mState, 1);
}

Event::Event(bool manualReset, bool initiallySet) : mState(initiallySet ? 1u : 0u), mManualReset(manualReset) {}

void Event::Set() {
    mState.store(1, std::memory_order_seq_cst);
    // A waiter counts itself before it sleeps and sleeps only while the word is 0, so either it sees
    // the 1 or this load sees it counted: no wake is lost.
    if (mSleepers.load(std::memory_order_seq_cst) != 0) FutexWake(mState, mManualReset ? INT32_MAX : 1);
}

void Event::Reset() { mState.store(0, std::memory_order_release); }

bool Event::IsSet() const { return mState.load(std::memory_order_acquire) != 0; }

bool Event::TryTake() {
    if (mManualReset) return mState.load(std::memory_order_acquire) != 0;
    uint32_t expected = 1;
    return mState.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

bool Event::Wait(uint32_t timeoutMs) {
    if (TryTake()) return true;
    if (timeoutMs == 0) return false;
    RealtimeGuardCheck("event wait");
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        timespec remaining{};
        const timespec* limit = nullptr;
        if (timeoutMs != kInfinite) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return TryTake();
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            remaining.tv_sec = static_cast<time_t>(ns / 1000000000);
            remaining.tv_nsec = static_cast<long>(ns % 1000000000);
            limit = &remaining;
        }
        mSleepers.fetch_add(1, std::memory_order_seq_cst);
        if (mState.load(std::memory_order_seq_cst) == 0) FutexWait(mState, 0, limit);
        mSleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (TryTake()) return true;
    }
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
        case ThreadPriority::Normal:
        case ThreadPriority::Batch: return 0;
        case ThreadPriority::AboveNormal: return -5;
        case ThreadPriority::Highest:
        case ThreadPriority::RealTimeBelowAudio:
        case ThreadPriority::TimeCritical: return -10;
    }
    return 0;
}

// The SCHED_FIFO priority of a real-time priority; 0 for the ordinary ones.
int RealTimePriority(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::RealTimeBelowAudio: return sched_get_priority_min(SCHED_FIFO);
        case ThreadPriority::TimeCritical: return sched_get_priority_max(SCHED_FIFO) - 1;
        default: return 0;
    }
}

// An ordinary priority's policy: batch for Batch, else the usual one. A nice value means
// nothing to a real-time thread: going down to an ordinary priority leaves real-time scheduling
// first, which needs no privilege (nor does batch scheduling).
// The calling thread goes through pthread, which keeps its own copy of the policy.
bool SetOrdinaryScheduling(int tid, ThreadPriority priority) {
    if (RealTimePriority(priority) > 0) return true;
    const int wanted = priority == ThreadPriority::Batch ? SCHED_BATCH : SCHED_OTHER;
    const bool calling = tid == static_cast<int>(::syscall(SYS_gettid));
    int policy = -1;
    sched_param current{};
    if (calling ? pthread_getschedparam(pthread_self(), &policy, &current) != 0 : (policy = ::sched_getscheduler(tid)) < 0) return false;
    if (policy == wanted) return true;
    const sched_param ordinary{};
    return calling ? pthread_setschedparam(pthread_self(), wanted, &ordinary) == 0 : ::sched_setscheduler(tid, wanted, &ordinary) == 0;
}

}  // namespace

bool Thread::SetPriority(ThreadPriority priority) {
    mPriority = priority;
    if (IsCurrent()) return SetCurrentThreadPriority(priority);
    int tid = mNativeTid.load();
    if (tid == 0 || !mStart.IsSet()) return true;  // applied when the thread is resumed
    const bool scheduled = SetOrdinaryScheduling(tid, priority);
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(priority)) == 0 && scheduled;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
    if (const int realTime = RealTimePriority(priority); realTime > 0) {
        sched_param param{};
        param.sched_priority = realTime;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
        // A user without the privilege may still have real-time scheduling up to a limit of his
        // own, commonly 95 for the audio group, under the audio threads' 98. Running there beats
        // falling back to a nice value, which would leave audio under the threads that did get
        // real-time scheduling below it.
        rlimit limit{};
        if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            limit.rlim_cur >= static_cast<rlim_t>(sched_get_priority_min(SCHED_FIFO)) &&
            limit.rlim_cur < static_cast<rlim_t>(realTime)) {
            param.sched_priority = static_cast<int>(limit.rlim_cur);
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
        }
    }
    // Raising a priority needs a permission; without it the thread keeps its priority.
    const auto tid = static_cast<int>(::syscall(SYS_gettid));
    const bool scheduled = SetOrdinaryScheduling(tid, priority);
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(priority)) == 0 && scheduled;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

void SetCurrentThreadName(const char* name) {
    char shortName[16] = {};
    for (size_t i = 0; name && name[i] && i < sizeof shortName - 1; ++i) shortName[i] = name[i];
    ::pthread_setname_np(::pthread_self(), shortName);
}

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

double SteadyMicroseconds() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuMicroseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0.0;
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void SleepMs(uint32_t ms) {
    RealtimeGuardCheck("sleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
