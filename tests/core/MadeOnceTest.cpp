#include "core/MadeOnce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Counts the parts alive, so that a copy lost in a race or a part left at destruction shows.
struct CountedPart {
    static inline std::atomic<int> sAlive{0};
    CountedPart() { sAlive.fetch_add(1); }
    ~CountedPart() { sAlive.fetch_sub(1); }
    CountedPart(const CountedPart&) = delete;
    CountedPart& operator=(const CountedPart&) = delete;
    int value = 7;
};

TEST(MadeOnce, IsNullUntilMadeThenKeepsTheSamePart) {
    {
        CMadeOnce<CountedPart> part;
        EXPECT_EQ(part.Get(), nullptr);
        EXPECT_EQ(CountedPart::sAlive.load(), 0);
        CountedPart& made = part.GetOrMake();
        EXPECT_EQ(part.Get(), &made);
        EXPECT_EQ(&part.GetOrMake(), &made);
        EXPECT_EQ(made.value, 7);
        EXPECT_EQ(CountedPart::sAlive.load(), 1);
    }
    EXPECT_EQ(CountedPart::sAlive.load(), 0);
}

// Both threads are released together many times over so that both make a copy in most rounds:
// both must get the published one, the loser's copy must be gone, and the owner frees the winner.
TEST(MadeOnce, ThreadsRacingToMakeItGetOnePart) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto* part = new CMadeOnce<CountedPart>;
        std::atomic<int> ready{0};
        CountedPart* seen[2] = {};
        auto race = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            seen[i] = &part->GetOrMake();
        };
        std::thread first(race, 0);
        std::thread second(race, 1);
        first.join();
        second.join();
        ASSERT_NE(seen[0], nullptr);
        ASSERT_EQ(seen[0], seen[1]) << "round " << round;
        ASSERT_EQ(part->Get(), seen[0]);
        ASSERT_EQ(CountedPart::sAlive.load(), 1) << "round " << round;
        delete part;
        ASSERT_EQ(CountedPart::sAlive.load(), 0) << "round " << round;
    }
}

}  // namespace
