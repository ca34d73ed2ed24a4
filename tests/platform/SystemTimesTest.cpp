/*
 * Checks how the processor time counts in the text of /proc/stat become idle, kernel and user
 * totals. Literal texts and saved fuzz inputs go straight to the parser, while the other tests
 * read the running machine, a missing path or an in-memory source put in its place. That source is
 * shared by the whole process, so the test that sets it also takes it out again.
 */
#include "platform/SystemTimes.h"

#include "../support/FuzzRegression.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(SystemTimes, FirstLineGivesIdleKernelAndUser) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        // Kernel time includes idle time, and idle includes iowait. In the first case idle is 400
        // + 50 = 450, kernel is 450 + 30 + 6 + 7 + 8 = 501 and user is 100 + 20 = 120; the two
        // guest counts are left out.
        uint64_t idle, kernel, user;
    } cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"a current kernel", "cpu  100 20 30 400 50 6 7 8 90 9\ncpu0 1 2 3 4\n", true, 450, 501, 120},
        {"an old kernel with four counts", "cpu 10 1 5 80", true, 80, 85, 11},
        {"tabs and a trailing newline", "cpu\t1\t2\t3\t4\t5\n", true, 9, 12, 3},
        {"a single processor's line first", "cpu0 1 2 3 4\n", false, 0, 0, 0},
        {"three counts only", "cpu 1 2 3\n", false, 0, 0, 0},
        {"a word among the counts", "cpu 1 2 x 4 5\n", false, 0, 0, 0},
        {"a negative count", "cpu 1 -2 3 4\n", false, 0, 0, 0},
        {"a count past 64 bits", "cpu 1 2 3 99999999999999999999999\n", false, 0, 0, 0},
        {"another first line", "intr 1 2 3 4\ncpu 1 2 3 4\n", false, 0, 0, 0},
        {"nothing", "", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Sevens match no expected result, so an untouched field shows.
        platform::SystemTimes times{7, 7, 7};
        EXPECT_EQ(platform::ParseSystemTimes(c.text, times), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(times.idle, c.idle) << c.what;
            EXPECT_EQ(times.kernel, c.kernel) << c.what;
            EXPECT_EQ(times.user, c.user) << c.what;
        } else {
            EXPECT_EQ(times.idle, 7u) << c.what << ": a failed read leaves the times alone";
        }
    }
}

TEST(SystemTimes, ReadsTheMachineOrTheTestSource) {
    platform::SystemTimes times;
    ASSERT_TRUE(platform::ReadSystemTimes(times)) << "/proc/stat of this machine";
    // Holds on any machine because kernel contains idle.
    EXPECT_GE(times.kernel, times.idle);
    EXPECT_FALSE(platform::ReadSystemTimes(times, "/proc/velmar-no-such-file"));

    platform::MemorySystemTimes source{{5, 6, 7}, true};
    platform::SetSystemTimesForTesting(&source);
    ASSERT_TRUE(platform::ReadSystemTimes(times));
    EXPECT_EQ(times.kernel, 6u);
    // The reader keeps a pointer to source, so this change shows at the next read.
    source.available = false;
    EXPECT_FALSE(platform::ReadSystemTimes(times));
    // source is a local, so the pointer to it must not outlast this test.
    platform::SetSystemTimesForTesting(nullptr);
}

// The file stays open between reads: each read must still give the counts of that moment, also after
// a read of another file, and a failed one, came between.
TEST(SystemTimes, EachReadGivesTheCountsOfItsMoment) {
    platform::SystemTimes first, second, third;
    ASSERT_TRUE(platform::ReadSystemTimes(first));
    // Every processor counts ticks, idle or not: 100 ms moves the machine's total on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(platform::ReadSystemTimes(second));
    // Kernel already holds idle, so kernel plus user is the whole total; adding idle would count
    // it twice.
    EXPECT_GT(second.kernel + second.user, first.kernel + first.user);
    EXPECT_FALSE(platform::ReadSystemTimes(third, "/proc/velmar-no-such-file"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(platform::ReadSystemTimes(third));
    EXPECT_GT(third.kernel + third.user, second.kernel + second.user);
}

TEST(SystemTimes, SavedFuzzInputsParse) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("ProcStat")) {
        platform::SystemTimes times{1, 2, 3};
        const std::string text(bytes.begin(), bytes.end());
        // An input may parse or not; a refused one must leave the preset 2 in place.
        if (!platform::ParseSystemTimes(text, times)) {
            EXPECT_EQ(times.kernel, 2u) << name;
        }
    }
}

}  // namespace
