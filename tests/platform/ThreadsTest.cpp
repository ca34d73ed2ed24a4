#include "core/Lock.h"
#include "platform/ShareWork.h"
#include "platform/SingleInstance.h"
#include "platform/Threads.h"
#include "../support/ChildProcess.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// What a waiting thread allows the other before it counts as hung.
const auto kHangMs = static_cast<uint32_t>(testfiles::TimeBound(std::chrono::seconds(5)).count());

TEST(Event, AutoResetReleasesOneWaitAndManualResetStaysSet) {
    platform::Event autoReset(false);
    autoReset.Set();
    EXPECT_TRUE(autoReset.Wait(0));
    EXPECT_FALSE(autoReset.Wait(10));  // fell back to unsignalled

    platform::Event manual(true);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
}

TEST(Event, WakesAWaiterOnAnotherThread) {
    platform::Event wake(false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        woke = wake.Wait(kHangMs);
    });
    platform::SleepMs(20);
    wake.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Event, PingPongBetweenTwoThreadsLosesNoSignal) {
    // Each side waits for the other's signal; a lost wake stalls the exchange until the time-out.
    platform::Event ping(false);
    platform::Event pong(false);
    constexpr int kRounds = 20000;
    std::atomic<int> answered{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!ping.Wait(kHangMs)) return;
            answered.fetch_add(1);
            pong.Set();
        }
    });
    int received = 0;
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        if (!pong.Wait(kHangMs)) break;
        ++received;
    }
    partner.join();
    EXPECT_EQ(received, kRounds);
    EXPECT_EQ(answered.load(), kRounds);
}

TEST(Event, AManualResetEventReleasesEveryWaiter) {
    platform::Event gate(true);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (gate.Wait(kHangMs)) through.fetch_add(1);
        });
    platform::SleepMs(20);
    gate.Set();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(through.load(), 4);
}

TEST(Thread, StartsSuspendedAndRunsOnceResumed) {
    std::atomic<int> runs{0};
    platform::Thread thread;
    ASSERT_TRUE(thread.Create([&] { ++runs; }));
    platform::SleepMs(20);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(thread.Create([] {}));  // one thread per object
    thread.Resume();
    thread.Join();
    EXPECT_EQ(runs, 1);
}

TEST(Thread, DestroyingASuspendedThreadNeverRunsIt) {
    std::atomic<int> runs{0};
    {
        platform::Thread thread;
        thread.Create([&] { ++runs; });
    }
    EXPECT_EQ(runs, 0);
}

TEST(Thread, LoweringThePriorityAlwaysWorks) {
    std::atomic<bool> lowered{false};
    platform::Thread thread;
    thread.Create([&] { lowered = platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest); });
    thread.Resume();
    thread.Join();
    EXPECT_TRUE(lowered);
}

// A worker that a frame tick wakes runs batch-scheduled at the ordinary nice value, so that its wake
// never takes the processor from the waker; an ordinary priority takes it back to the usual policy.
TEST(Thread, ABatchThreadIsBatchScheduledUntilGivenAnOrdinaryPriority) {
    struct Seen {
        bool set = false;
        int policy = -1;
        int nice = 0;
    };
    Seen batch, lowered, started;
    std::thread thread([&] {
        const auto seen = [](bool set) {
            return Seen{set, ::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)))};
        };
        batch = seen(platform::SetCurrentThreadPriority(platform::ThreadPriority::Batch));
        lowered = seen(platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest));
    });
    thread.join();
    EXPECT_TRUE(batch.set);
    EXPECT_EQ(batch.policy, SCHED_BATCH);
    EXPECT_EQ(batch.nice, 0);
    EXPECT_TRUE(lowered.set);
    EXPECT_EQ(lowered.policy, SCHED_OTHER);
    EXPECT_EQ(lowered.nice, 10);
    // A platform::Thread given the priority before it runs takes it when resumed.
    platform::Thread later;
    later.Create([&] { started = {true, ::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)))}; });
    later.SetPriority(platform::ThreadPriority::Batch);
    later.Resume();
    later.Join();
    EXPECT_EQ(started.policy, SCHED_BATCH);
}

// The calling thread's scheduling policy and real-time priority.
struct Scheduling {
    int policy = -1;
    int priority = -1;
};
Scheduling CurrentScheduling() {
    Scheduling got;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &got.policy, &param);
    got.priority = param.sched_priority;
    return got;
}

// A thread that must wake on time runs before the ordinary threads but never before the audio
// threads; where real-time scheduling is not permitted it stays an ordinary thread. An ordinary
// priority takes a real-time thread back to ordinary scheduling.
TEST(Thread, RealTimeBelowAudioRunsUnderTheAudioThreadsPriority) {
    auto scheduledAs = [](std::initializer_list<platform::ThreadPriority> priorities) {
        Scheduling got;
        std::thread thread([&] {
            for (const platform::ThreadPriority priority : priorities) platform::SetCurrentThreadPriority(priority);
            got = CurrentScheduling();
        });
        thread.join();
        return got;
    };
    const Scheduling below = scheduledAs({platform::ThreadPriority::RealTimeBelowAudio});
    const Scheduling audio = scheduledAs({platform::ThreadPriority::TimeCritical});
    const Scheduling lowered = scheduledAs({platform::ThreadPriority::TimeCritical, platform::ThreadPriority::Normal});
    EXPECT_EQ(lowered.policy, SCHED_OTHER);
    if (below.policy != SCHED_FIFO) {
        EXPECT_EQ(below.policy, SCHED_OTHER);
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    ASSERT_EQ(audio.policy, SCHED_FIFO);
    EXPECT_GT(below.priority, 0);
    EXPECT_LT(below.priority, audio.priority);
}

// A user allowed real-time scheduling only up to a limit (the audio group's 95 is common) gets it
// for the audio threads at that limit, still above the threads that must merely wake on time; and a
// thread lowered to an ordinary priority leaves real-time scheduling. Run as the unprivileged user,
// whom the limit binds (root's privilege ignores it).
TEST(Thread, AudioThreadsTakeRealTimeSchedulingUpToTheUsersLimit) {
    constexpr int kCannotTest = 78;
    const int highest = sched_get_priority_max(SCHED_FIFO) - 1;
    // Root hands the limit down where it may raise it; root's own threads ignore it meanwhile.
    rlimit before{};
    ::getrlimit(RLIMIT_RTPRIO, &before);
    if (::geteuid() == 0 && before.rlim_max != RLIM_INFINITY && before.rlim_max < 95) {
        const rlimit raised{95, 95};
        ::setrlimit(RLIMIT_RTPRIO, &raised);
    }
    for (const int limit : {95, 40, 2}) {
        SCOPED_TRACE(limit);
        const int exit = testprocess::RunUnprivileged([&] {
            rlimit rtprio{};
            ::getrlimit(RLIMIT_RTPRIO, &rtprio);
            if (rtprio.rlim_max != RLIM_INFINITY && rtprio.rlim_max < static_cast<rlim_t>(limit)) ::_exit(kCannotTest);
            rtprio.rlim_cur = static_cast<rlim_t>(limit);
            if (::setrlimit(RLIMIT_RTPRIO, &rtprio) != 0) ::_exit(kCannotTest);
            Scheduling audio, below, lowered;
            std::thread thread([&] {
                platform::SetCurrentThreadPriority(platform::ThreadPriority::RealTimeBelowAudio);
                below = CurrentScheduling();
                platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
                audio = CurrentScheduling();
                platform::SetCurrentThreadPriority(platform::ThreadPriority::Normal);
                lowered = CurrentScheduling();
            });
            thread.join();
            // A machine that refuses even the lowest real-time priority to a permitted user (a
            // container without the capability to grant it) cannot show the limit.
            if (below.policy != SCHED_FIFO) ::_exit(kCannotTest);
            EXPECT_EQ(audio.policy, SCHED_FIFO);
            EXPECT_EQ(audio.priority, std::min(limit, highest));
            EXPECT_LT(below.priority, audio.priority);
            EXPECT_EQ(lowered.policy, SCHED_OTHER);
        });
        if (exit == testprocess::kNoUnprivilegedUser || exit == kCannotTest) {
            ::setrlimit(RLIMIT_RTPRIO, &before);
            GTEST_SKIP() << "this machine lets no unprivileged thread take real-time scheduling";
        }
        EXPECT_EQ(exit, 0);
    }
    ::setrlimit(RLIMIT_RTPRIO, &before);
}

// Every part runs once, on the caller alone without helpers, and all have ended when ShareWork
// returns, whether parts are fewer or more than the threads and some take longer than others.
TEST(ShareWork, RunsEveryPartOnceAndReturnsOnceAllHaveEnded) {
    struct Case {
        size_t parts, helpers;
    };
    for (const Case c : {Case{0, 3}, Case{1, 3}, Case{40, 0}, Case{2, 3}, Case{40, 3}}) {
        SCOPED_TRACE(testing::Message() << c.parts << " parts, " << c.helpers << " helpers");
        std::vector<std::atomic<int>> runs(c.parts);
        std::vector<std::atomic<int>> ended(c.parts);
        std::atomic<int> onOthers{0};
        const std::thread::id caller = std::this_thread::get_id();
        platform::ShareWork(c.parts, c.helpers, "test-share", [&](size_t n) {
            ++runs[n];
            if (std::this_thread::get_id() != caller) ++onOthers;
            if (n % 7 == 0) platform::SleepMs(3);
            ++ended[n];
        });
        for (size_t n = 0; n < c.parts; ++n) {
            EXPECT_EQ(runs[n], 1) << n;
            EXPECT_EQ(ended[n], 1) << n;
        }
        if (c.helpers == 0) {
            EXPECT_EQ(onOthers, 0);
        }
    }
}

// A number for each thread the process made, never given to another (thread ids are reused).
size_t ThreadSerial() {
    static std::atomic<size_t> made{0};
    thread_local const size_t serial = ++made;
    return serial;
}

// The threads of the process now.
size_t ProcessThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Share after share runs on the same kept threads, never more than the most helpers asked for: once a
// helper has taken a part of the first share, no later share makes a thread of its own.
TEST(ShareWork, KeptHelpersServeShareAfterShare) {
    platform::KeptHelpers kept;
    const size_t caller = ThreadSerial();
    std::mutex mutex;
    std::set<size_t> helpers;
    platform::Event helped(true);
    for (int share = 0; share < 30; ++share) {
        kept.Share(8, 2, "test-kept", [&](size_t) {
            const size_t serial = ThreadSerial();
            if (serial != caller) {
                const std::lock_guard lock(mutex);
                helpers.insert(serial);
                helped.Set();
            } else if (share == 0) {
                // The first share waits for a helper, so that one is known to have run.
                EXPECT_TRUE(helped.Wait(kHangMs));
            }
        });
    }
    EXPECT_GE(helpers.size(), 1u);
    EXPECT_LE(helpers.size(), 2u);
}

// A share asked of kept threads all busy with another share is run by its caller alone: it never
// waits for a helper to come free.
TEST(ShareWork, ShareNeverWaitsForKeptHelperBusyElsewhere) {
    platform::KeptHelpers kept;
    platform::Event helperBusy(true), release(true), shared(true);
    std::atomic<bool> released{false};
    std::thread first([&] {
        const size_t caller = ThreadSerial();
        kept.Share(2, 1, "test-kept", [&](size_t) {
            if (ThreadSerial() != caller) {
                helperBusy.Set();
                release.Wait();
            } else {
                // The caller's part holds on until the helper took the other.
                EXPECT_TRUE(helperBusy.Wait(kHangMs));
            }
        });
    });
    ASSERT_TRUE(helperBusy.Wait(kHangMs));
    // Lets the busy helper go in the end whatever happens, so that a share waiting for it fails
    // rather than hangs.
    std::thread watchdog([&] {
        if (shared.Wait(kHangMs)) return;
        released = true;
        release.Set();
    });
    const size_t caller = ThreadSerial();
    std::atomic<int> onOthers{0}, runs{0};
    kept.Share(6, 1, "test-kept", [&](size_t) {
        ++runs;
        if (ThreadSerial() != caller) ++onOthers;
    });
    EXPECT_FALSE(released.load());
    shared.Set();
    EXPECT_EQ(runs, 6);
    EXPECT_EQ(onOthers, 0);
    release.Set();
    first.join();
    watchdog.join();
}

// Kept helpers destroyed at once after a share, its tickets maybe still untaken and its helpers
// waking, end every thread they made.
TEST(ShareWork, DestroyedKeptHelpersEndTheirThreads) {
    auto round = [] {
        auto kept = std::make_unique<platform::KeptHelpers>();
        std::atomic<int> runs{0};
        kept->Share(64, 3, "test-kept", [&](size_t) { ++runs; });
        EXPECT_EQ(runs, 64);
        kept.reset();
    };
    // A first round before counting: a sanitizer starts a thread of its own at the first thread made.
    round();
    const size_t before = ProcessThreadCount();
    for (int n = 0; n < 20; ++n) round();
    EXPECT_EQ(ProcessThreadCount(), before);
}

TEST(Lock, IsRecursiveTracksHeldAndRefusesOtherThreadsTry) {
    CLock lock;
    EXPECT_FALSE(lock.IsHeld());
    lock.Lock();
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_TRUE(lock.TryLock());  // recursive on the owning thread
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = lock.TryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    lock.Unlock();
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeld());
    std::thread again([&] {
        otherGotIt = lock.TryLock();
        if (otherGotIt) lock.Unlock();
    });
    again.join();
    EXPECT_TRUE(otherGotIt);
}

// Threads that take the lock again inside it, and one that holds it long enough for the others to
// sleep on it: no two are ever inside at once, no increment is lost, every sleeper wakes when it is
// let go, and an inner release leaves the lock held until the outer one.
TEST(Lock, ExcludesOtherThreadsAndWakesEveryWaiter) {
    CLock lock;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    int64_t counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, innerReleaseFreed{false};
    std::atomic<int> started{0};
    lock.Lock();  // held while the workers start, so that they sleep on it
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            started.fetch_add(1);
            for (int i = 0; i < kRounds; ++i) {
                const bool tryFirst = (i + t) % 4 == 0;
                if (!tryFirst || !lock.TryLock()) lock.Lock();
                if (inside.fetch_add(1) != 0) overlapped = true;
                lock.Lock();
                ++counter;
                lock.Unlock();
                if (!lock.IsHeld()) innerReleaseFreed = true;
                inside.fetch_sub(1);
                lock.Unlock();
            }
        });
    }
    while (started.load() != kThreads) std::this_thread::yield();
    platform::SleepMs(20);
    EXPECT_EQ(counter, 0);
    lock.Unlock();
    for (std::thread& worker : workers) worker.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(innerReleaseFreed.load());
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

TEST(MillisecondClock, Advances) {
    uint32_t start = platform::MillisecondClock();
    platform::SleepMs(15);
    EXPECT_GE(platform::MillisecondClock() - start, 10u);
}

TEST(SingleInstanceLock, SecondHolderSeesTheFirstAndTheLockEndsWithItsOwner) {
    auto dir = std::filesystem::temp_directory_path() / ("velmar-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    {
        platform::SingleInstanceLock first("test-lock");
        EXPECT_FALSE(first.AlreadyExists());
        platform::SingleInstanceLock second("test-lock");
        EXPECT_TRUE(second.AlreadyExists());
    }
    platform::SingleInstanceLock third("test-lock");
    EXPECT_FALSE(third.AlreadyExists());
    std::filesystem::remove_all(dir);
}

}  // namespace
