#include "controllers/MIDIClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const MIDIOutRecord& record) { return {record.bytes, record.bytes + record.length}; }

// The beat messages among what the clock has due at `now`, collected `ahead` of their time.
std::vector<MIDIOutRecord> BeatsCollected(CMIDIClock& clock, double now, double ahead) {
    std::vector<MIDIOutRecord> out;
    for (const MIDIOutRecord& m : clock.CollectDueMessages(now, ahead))
        if (m.bytes[0] == 0xBA) out.push_back(m);
    return out;
}

TEST(MIDIClock, IntervalsAndBeatsFollowTheTempoAndThePhase) {
    EXPECT_NEAR(CMIDIClock::ClockIntervalMicroseconds(120.0), 20833.33, 0.01);
    EXPECT_DOUBLE_EQ(CMIDIClock::BeatIntervalMicroseconds(120.0), 500000.0);
    struct Case {
        float phase;
        int32_t beat;
    } cases[] = {{0.30f, 2}, {1.0f, 1}, {-0.01f, 0}, {0.0f, 1}, {0.74f, 3}, {0.99f, 4}};
    for (const Case& c : cases) EXPECT_EQ(CMIDIClock::BeatOfPhase(c.phase), c.beat) << c.phase;
}

TEST(MIDIClock, ABeatChangeSendsItsBeatAndWakesTheSenderOnlyWhileRunning) {
    std::atomic<int> wakes{0};
    CMIDIClock clock([&] { ++wakes; });
    clock.SetBeatPhase(0.6f);  // not running: nothing
    EXPECT_EQ(wakes.load(), 0);
    clock.Start(0.0);  // no tempo: does not run
    EXPECT_FALSE(clock.IsRunning());
    EXPECT_TRUE(clock.CollectDueMessages().empty());

    clock.Start(120.0);
    EXPECT_EQ(wakes.load(), 1);
    clock.SetBeatPhase(0.6f);  // beat 3
    EXPECT_EQ(wakes.load(), 2);
    const double dueAt = clock.NextDueTime();
    const double now = CMIDIClock::NowMicroseconds();
    EXPECT_LE(dueAt, now);  // the beat is due at once
    const MIDIOutRecordList due = clock.CollectDueMessages(now);
    ASSERT_FALSE(due.empty());
    EXPECT_EQ(Bytes(due[0]), (std::vector<uint8_t>{0xBA, 0x02, 0x03}));
    clock.SetBeatPhase(0.6f);  // the same beat again wakes nobody
    EXPECT_EQ(wakes.load(), 2);
}

// The beat in the bar is decided on the audio thread block by block, but sent by the worker: a beat
// foreseen from the phase and its rate goes ahead of its time, stamped with it, once; a beat nobody
// foresaw goes at once, stamped with the time the audio thread saw it.
TEST(MIDIClock, AForeseenBeatGoesAheadStampedWithItsTimeAndAJumpAtOnce) {
    std::atomic<int> wakes{0};
    CMIDIClock clock([&] { ++wakes; });
    clock.Start(120.0);
    auto beats = [&](double now, double ahead) { return BeatsCollected(clock, now, ahead); };
    // Four beats a bar at 120 BPM: half a bar a second. At 0.24 bars (beat 1), beat 2 is 20 ms away.
    const double t0 = CMIDIClock::NowMicroseconds();
    clock.SetBeatPhase(0.24f, 0.5, t0);
    ASSERT_EQ(beats(t0, 0.0).size(), 1u);  // beat 1, seen now
    EXPECT_LE(clock.NextDueTime(), t0 + 20000.0 + 0.1);
    EXPECT_TRUE(beats(t0 + 1000.0, 0.0).empty());
    std::vector<MIDIOutRecord> ahead = beats(t0 + 1000.0, 30000.0);
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_EQ(Bytes(ahead[0]), (std::vector<uint8_t>{0xBA, 0x02, 0x02}));
    EXPECT_NEAR(ahead[0].dueMicroseconds, t0 + 20000.0, 0.1);

    // The audio thread still in beat 1, then in beat 2: nothing more to send for either, nor a wake.
    const int woken = wakes.load();
    clock.SetBeatPhase(0.245f, 0.5, t0 + 10000.0);
    EXPECT_TRUE(beats(t0 + 10000.0, 30000.0).empty());
    EXPECT_GT(clock.NextDueTime(), t0 + 10000.0 + 1.0) << "the worker would spin";
    clock.SetBeatPhase(0.26f, 0.5, t0 + 20800.0);
    EXPECT_TRUE(beats(t0 + 20800.0, 0.0).empty());
    EXPECT_EQ(wakes.load(), woken + 1);  // beat 3 is foreseen now

    // A jump to beat 4, seen at t0 + 30 ms.
    clock.SetBeatPhase(0.8f, 0.5, t0 + 30000.0);
    EXPECT_EQ(wakes.load(), woken + 2);
    const std::vector<MIDIOutRecord> jump = beats(t0 + 31000.0, 30000.0);
    ASSERT_EQ(jump.size(), 1u);
    EXPECT_EQ(Bytes(jump[0]), (std::vector<uint8_t>{0xBA, 0x02, 0x04}));
    EXPECT_NEAR(jump[0].dueMicroseconds, t0 + 30000.0, 0.1);
}

// A forecast holds while the audio keeps coming: when the audio thread stalls after foreseeing a
// beat, the deck reaches the beat that much later, so the beat waits (without the worker spinning on
// it) for the forecast the next block renews, which wakes the worker and carries the later time.
TEST(MIDIClock, ABeatForeseenBeforeTheAudioStalledWaitsForTheRenewedForecast) {
    std::atomic<int> wakes{0};
    CMIDIClock clock([&] { ++wakes; });
    clock.Start(120.0);
    auto beats = [&](double now, double ahead) { return BeatsCollected(clock, now, ahead); };
    // Blocks of 5.8 ms; at 0.24 bars (beat 1) beat 2 is foreseen 20 ms away.
    constexpr double kBlock = 5800.0;
    const double t0 = CMIDIClock::NowMicroseconds();
    clock.SetBeatPhase(0.24f, 0.5, t0, kBlock);
    ASSERT_EQ(beats(t0, 0.0).size(), 1u);  // beat 1, seen now
    ASSERT_EQ(beats(t0 + kBlock, 30000.0).size(), 1u) << "a forecast renewed in time goes ahead";
    clock.Start(120.0);
    const double t1 = CMIDIClock::NowMicroseconds();
    clock.SetBeatPhase(0.24f, 0.5, t1, kBlock);
    ASSERT_EQ(beats(t1, 0.0).size(), 1u);

    // No block for two block lengths: the audio stalled, and beat 2 is not sent.
    const double stalled = t1 + 2 * kBlock + 100.0;
    EXPECT_TRUE(beats(stalled, 30000.0).empty());
    EXPECT_GT(clock.NextDueTime(stalled), t1 + 20000.0 + 1.0) << "the worker would wake for the lapsed beat";
    // The audio comes back 50 ms later, one block on: beat 2 is 10 ms from now.
    const int woken = wakes.load();
    const double back = t1 + 62000.0;
    clock.SetBeatPhase(0.245f, 0.5, back, kBlock);
    EXPECT_EQ(wakes.load(), woken + 1);
    const std::vector<MIDIOutRecord> late = beats(back, 30000.0);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(Bytes(late[0]), (std::vector<uint8_t>{0xBA, 0x02, 0x02}));
    EXPECT_NEAR(late[0].dueMicroseconds, back + 10000.0, 1.0);
}

TEST(MIDIClock, ClocksComeOnePerCallAndALateOneCatchesUpWithoutDrift) {
    CMIDIClock clock(nullptr);
    clock.Start(120.0);
    const double start = clock.NextDueTime() - CMIDIClock::ClockIntervalMicroseconds(120.0);
    // Five intervals late: one clock per call, each advancing by exactly one interval.
    const double late = start + 5 * CMIDIClock::ClockIntervalMicroseconds(120.0) + 1.0;
    int clocks = 0;
    for (int call = 0; call < 8; ++call) {
        const MIDIOutRecordList due = clock.CollectDueMessages(late);
        ASSERT_LE(due.size(), 1u);
        if (!due.empty()) {
            EXPECT_EQ(Bytes(due[0]), std::vector<uint8_t>{0xF8});
            ++clocks;
            EXPECT_NEAR(due[0].dueMicroseconds, start + clocks * CMIDIClock::ClockIntervalMicroseconds(120.0), 0.01);
        }
    }
    EXPECT_EQ(clocks, 5);
    EXPECT_NEAR(clock.NextDueTime(), start + 6 * CMIDIClock::ClockIntervalMicroseconds(120.0), 0.01);
    // Collected ahead for a port that holds messages until their time: the next clock comes out
    // before its time, stamped with it, and only that one.
    const double ahead = CMIDIClock::ClockIntervalMicroseconds(120.0);
    const MIDIOutRecordList early = clock.CollectDueMessages(late, ahead);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_NEAR(early[0].dueMicroseconds, start + 6 * ahead, 0.01);
    EXPECT_TRUE(clock.CollectDueMessages(late, ahead).empty());
    clock.SetTempo(-1.0);
    EXPECT_FALSE(clock.IsRunning());
}

// The sender runs under real-time scheduling: at any one time, collecting what is due must come to
// an end within the clocks the time holds, and leave a next due time past the send-ahead, or the
// sender would never wait and would hold a processor from every ordinary thread.
TEST(MIDIClock, CollectingAtOneTimeEndsAndLeavesTheSenderAWait) {
    constexpr double kAhead = 10000.0;
    struct Case {
        const char* what;
        double tempo;
        // Brings the clock, started at `start`, into the state; returns the time to collect at.
        double (*arrange)(CMIDIClock& clock, double start);
    } cases[] = {
        // No block lengths, so the forecast is never taken as lapsed: beat 4, foreseen 20 ms on
        // and sent ahead, then no block for more than a beat while the audio thread still shows 3.
        {"a beat sent ahead before the audio stalled for over a beat", 120.0,
         [](CMIDIClock& clock, double start) {
             clock.SetBeatPhase(0.74f, 0.5, start);
             clock.CollectDueMessages(start, kAhead);
             clock.CollectDueMessages(start + 15000.0, kAhead);
             return start + 600000.0;
         }},
        {"an infinite tempo", std::numeric_limits<double>::infinity(), [](CMIDIClock&, double start) { return start + 100000.0; }},
        {"a tempo too fast for the clocks to move the time on", 1e15, [](CMIDIClock&, double start) { return start + 100000.0; }},
        {"a beat nobody foresaw, clocks late", 120.0,
         [](CMIDIClock& clock, double start) {
             clock.SetBeatPhase(0.3f, 0.0, start + 5000.0);
             return start + 200000.0;
         }},
    };
    for (const Case& c : cases) {
        CMIDIClock clock(nullptr);
        clock.Start(c.tempo);
        ASSERT_TRUE(clock.IsRunning()) << c.what;
        // The clock's own start: its first clock is due one interval after it.
        const double start = clock.NextDueTime() - CMIDIClock::ClockIntervalMicroseconds(std::min(c.tempo, CMIDIClock::kMaxTempo));
        const double now = c.arrange(clock, start);
        int calls = 0;
        while (!clock.CollectDueMessages(now, kAhead).empty() && calls < 1000) ++calls;
        EXPECT_LT(calls, 100) << c.what << ": collecting never came to an end";
        EXPECT_GT(clock.NextDueTime(now), now + kAhead) << c.what << ": the sender would not wait";
    }
}

}  // namespace
