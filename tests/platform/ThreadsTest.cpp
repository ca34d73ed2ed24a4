#include "core/Lock.h"
#include "platform/SingleInstance.h"
#include "platform/Threads.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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

// A thread that must wake on time runs before the ordinary threads but never before the audio
// threads; where real-time scheduling is not permitted it stays an ordinary thread.
TEST(Thread, RealTimeBelowAudioRunsUnderTheAudioThreadsPriority) {
    struct Scheduling {
        int policy = -1;
        int priority = -1;
    };
    auto scheduledAs = [](platform::ThreadPriority priority) {
        Scheduling got;
        std::thread thread([&] {
            platform::SetCurrentThreadPriority(priority);
            sched_param param{};
            pthread_getschedparam(pthread_self(), &got.policy, &param);
            got.priority = param.sched_priority;
        });
        thread.join();
        return got;
    };
    const Scheduling below = scheduledAs(platform::ThreadPriority::RealTimeBelowAudio);
    const Scheduling audio = scheduledAs(platform::ThreadPriority::TimeCritical);
    if (below.policy != SCHED_FIFO) {
        EXPECT_EQ(below.policy, SCHED_OTHER);
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    ASSERT_EQ(audio.policy, SCHED_FIFO);
    EXPECT_GT(below.priority, 0);
    EXPECT_LT(below.priority, audio.priority);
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
