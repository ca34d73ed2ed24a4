// The external deck's beat clock as its owner drives it: tempo, play, block advances and the bar
// phase the sync manager reads, and the tempo callback's swap while the audio thread resyncs.
#include "deck/ExternalClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

TEST(ExternalClock, TheFirstTempoIsTheSyncTempoAndALockedClockOnlyRequestsOne) {
    ExternalClock clock;
    clock.SetTempo(0.0);
    EXPECT_FALSE(clock.IsStarted());
    EXPECT_DOUBLE_EQ(clock.GetTempoRatio(), 1.0);

    clock.SetTempo(128.0);
    EXPECT_TRUE(clock.IsStarted());
    EXPECT_DOUBLE_EQ(clock.GetSyncTempo(), 128.0);
    EXPECT_DOUBLE_EQ(clock.GetTempoRatio(), 128.0 / 120.0);
    EXPECT_FALSE(clock.HasTempoRequest());

    clock.SetSyncLock(true);
    clock.SetTempo(100.0);
    EXPECT_DOUBLE_EQ(clock.GetSyncTempo(), 128.0);
    EXPECT_TRUE(clock.HasTempoRequest());
    EXPECT_DOUBLE_EQ(clock.TakeTempoRequest(), 100.0);
}

TEST(ExternalClock, ASecondAtRatioOneIsTwoBeatsAndTheBarPhaseCountsFromZero) {
    ExternalClock clock;
    clock.SetSampleRate(44100.0);
    clock.SetPlaying(true);
    for (int32_t block = 0; block < 44100 / 441; ++block) clock.Advance(441);
    EXPECT_NEAR(clock.GetPosition(), 1.0, 1e-9);
    EXPECT_NEAR(clock.GetBarPhase(), 0.5, 1e-9);
    clock.mTempoMultiple = 1;  // two beats a bar
    EXPECT_NEAR(clock.GetBarPhase(), 0.0, 1e-9);
    clock.mTempoMultiple = 0;

    // Stopped, it stands; a press restarts it at 0 with the next block.
    clock.SetPlaying(false);
    clock.Advance(441);
    EXPECT_NEAR(clock.GetPosition(), 1.0, 1e-9);
    clock.SetPlaying(true);
    EXPECT_NEAR(clock.GetPosition(), 1.0, 1e-9);
    clock.Advance(4410);
    EXPECT_NEAR(clock.GetPosition(), 0.1, 1e-9);

    // Half a beat before zero.
    struct Case {
        double position, phase;
    } cases[] = {{-0.25, 0.875}, {0.0, 0.0}, {0.25, 0.125}, {2.0, 0.0}, {3.0, 0.5}};
    for (const Case& c : cases) {
        ExternalClock at;
        at.SetSampleRate(1.0);
        at.SetTempoCallback([&](double& position) { position = c.position; });
        at.Resync();
        EXPECT_NEAR(at.GetBarPhase(), c.phase, 1e-9) << c.position;
    }
}

TEST(ExternalClock, ResyncHandsThePositionToTheCallbackAndTheTickRequestsIt) {
    ExternalClock clock;
    clock.Resync();  // without a callback nothing happens
    double seen = -1.0;
    clock.SetTempoCallback([&](double& position) {
        seen = position;
        position += 0.25;
    });
    clock.SetSampleRate(44100.0);
    clock.SetPlaying(true);
    clock.Advance(44100);
    clock.Resync();
    EXPECT_DOUBLE_EQ(seen, 1.0);
    EXPECT_DOUBLE_EQ(clock.GetPosition(), 1.25);

    // A master's tempo change asks for a resync, which the next tempo step carries out.
    clock.OnTempoChanged(nullptr);
    EXPECT_FALSE(clock.IsResyncRequested());
    clock.OnTempoChanged(&clock);
    EXPECT_TRUE(clock.IsResyncRequested());
    clock.mSyncMode = CSyncableObject::kTempoSync;
    clock.SetSyncTempo(90.0);
    clock.ApplyTempo();
    EXPECT_FALSE(clock.IsResyncRequested());
    EXPECT_DOUBLE_EQ(clock.GetPosition(), 1.5);
    EXPECT_DOUBLE_EQ(clock.GetTempoRatio(), 0.75);
    EXPECT_FALSE(clock.IsLocked());
    // Without a request, tempo sync locks it.
    clock.ApplyTempo();
    EXPECT_TRUE(clock.IsLocked());
}

// The owner replaces its callback while the audio thread's tick resyncs under the clock's lock: the
// tick is never inside a callable being destroyed (ASan and TSan see it when it is).
TEST(ExternalClock, ACallbackReplacedWhileTheTickResyncsIsNeverUsedDestroyed) {
    ExternalClock clock;
    std::atomic<bool> stop{false};
    std::thread tick([&] {
        while (!stop) {
            if (!clock.mSyncLock.TryLock()) continue;
            clock.Resync();
            clock.mSyncLock.Unlock();
        }
    });
    for (int32_t i = 0; i < 2000; ++i) {
        auto state = std::make_shared<int32_t>(i);
        clock.SetTempoCallback([state](double& position) { position = *state; });
    }
    stop = true;
    tick.join();
    SUCCEED();
}

}  // namespace
