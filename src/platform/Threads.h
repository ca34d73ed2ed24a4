// Thread layer: the critical sections, events, threads and clock that the rest of the program uses
// in place of the operating system's own. Any thread may use these objects; the audio thread may only
// try-enter a critical section, set an event or poll one (the real-time guard checks this in debug
// builds).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A recursive mutex with a non-blocking try, in twelve bytes: a program object of which a loaded
// library holds several per song (a standard recursive mutex takes forty). A waiter sleeps on the
// kernel's futex; a thread that enters a section it holds counts one more entry.
class CriticalSection {
public:
    void Enter();
    bool TryEnter();
    // Wakes one waiter when there is one, a system call that never sleeps: the audio thread may leave
    // a section it entered by TryEnter.
    void Leave();
    // Some thread holds the section (a moment's view for any other thread).
    bool IsEntered() const { return mState.load(std::memory_order_relaxed) != 0; }

private:
    // 0 free, 1 held, 2 held while another thread may sleep on it.
    std::atomic<uint32_t> mState{0};
    // The holder's thread number (ThisThreadNumber), 0 while free: only the holder ever finds its own.
    std::atomic<uint32_t> mOwner{0};
    // The holder's entries beyond its first; only the holder reads or writes it.
    uint32_t mDepth = 0;
};

// An event object: manual-reset events stay signalled until reset; auto-reset events release
// one waiter and fall back to unsignalled. Set, Reset and IsSet never block and take no lock, so the
// audio thread may signal a worker; only a Wait with a time-out sleeps.
class Event {
public:
    explicit Event(bool manualReset, bool initiallySet = false);
    void Set();
    void Reset();
    // True when the event was signalled, false on time-out.
    bool Wait(uint32_t timeoutMs = kInfinite);
    bool IsSet() const;

private:
    // Takes the signal when there is one (an auto-reset event falls back to unsignalled).
    bool TryTake();

    // 1 when signalled; the kernel's futex sleeps on this word, so it stays a plain 32-bit value.
    std::atomic<uint32_t> mState;
    std::atomic<uint32_t> mSleepers{0};
    bool mManualReset;
};

// Lowest to Highest change the thread's nice value. TimeCritical is the audio threads': real-time
// scheduling (SCHED_FIFO) near the top. RealTimeBelowAudio is for a thread that must wake on time
// but must never take the processor from audio: SCHED_FIFO at the lowest real-time priority, so it
// runs before every ordinary thread and after every real-time one. A user allowed real-time
// scheduling only up to a limit below TimeCritical's gets it at that limit. Where real-time
// scheduling is not permitted, both fall back to Highest's nice value; the ordinary priorities take
// a real-time thread back to ordinary scheduling. Batch is Normal's nice value for a busy worker
// that a frame tick wakes, batch-scheduled (SCHED_BATCH): the woken worker never takes the
// processor from the thread that woke it, which goes on with its tick, yet keeps its full share.
enum class ThreadPriority { Lowest, BelowNormal, Normal, AboveNormal, Highest, RealTimeBelowAudio, TimeCritical, Batch };

// A thread that is created suspended and runs its function once resumed. Join waits for it;
// destroying a thread that was started joins it first (a suspended one is released to end at once).
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread; it does not run `body` until Resume. False when a thread already exists.
    bool Create(std::function<void()> body, bool suspended = true);
    void Resume();
    void Join();
    bool Exists() const { return mThread.joinable(); }
    bool IsCurrent() const;
    // Applies the priority now when the thread runs, else when it is resumed. False when the system
    // refused it (real-time scheduling needs a permission that desktops often do not grant).
    bool SetPriority(ThreadPriority priority);

private:
    void Run();

    std::thread mThread;
    std::function<void()> mBody;
    Event mStart{true};
    std::atomic<bool> mCancelled{false};
    std::atomic<int> mNativeTid{0};
    ThreadPriority mPriority = ThreadPriority::Normal;
};

// Applies a priority to the calling thread.
bool SetCurrentThreadPriority(ThreadPriority priority);

// An id of the calling thread, stable for its lifetime.
uint64_t CurrentThreadId();

// Names the calling thread for debuggers and process listings (at most 15 bytes are kept).
void SetCurrentThreadName(const char* name);

// The millisecond clock: monotonic, wraps at 32 bits; compare times as unsigned differences.
uint32_t MillisecondClock();

// The steady clock in microseconds, as a double: the time base of stamped MIDI output, shared by the
// sender that stamps a message and the audio callback that places it. Not affected by the test clock.
double SteadyMicroseconds();

// The processor time the calling thread has used, in microseconds: what a thread's share of a
// frame costs it, apart from the time other threads held its core.
double ThreadCpuMicroseconds();

// Replaces the millisecond clock for every thread, so that tests of time-based behaviour can step
// time themselves instead of sleeping; null restores the real clock. The function must be callable
// from any thread.
void SetMillisecondClockForTesting(uint32_t (*clock)());

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

}  // namespace platform
