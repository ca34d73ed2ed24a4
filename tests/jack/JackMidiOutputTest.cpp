// The program's JACK MIDI output against a real server (the test script starts one with its dummy
// back end): messages stamped with their time land in the first cycle after it, at the place of
// the period where it fell; late and immediate ones at a cycle's start; a message due now is not
// held behind one sent ahead. The output's process callback runs under the real-time guard, so in
// debug builds an allocation, lock or I/O there aborts these tests.
#include "platform/JackMidiOutput.h"

#include "RunsServer.h"
#include "../support/TestFiles.h"

#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double SteadyMicroseconds() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A client with one MIDI input that keeps what reaches it, and each cycle it ran. The dummy server
// runs without real-time scheduling: on a busy machine it loses cycles, and a message put in a
// cycle the receiver missed is lost with it. Each loss shows: the server reports an xrun, or the
// receiver's next cycle starts more than a period after its last one.
class Receiver {
public:
    struct Arrival {
        uint8_t status;
        uint8_t data1;
        jack_nframes_t cycle;   // the first frame of the cycle it came in
        jack_nframes_t offset;  // its frame within the cycle
        double steadyMicroseconds;  // when that cycle's callback ran
    };
    // Where a stretch of the receiver's cycles begins: judged by LostCyclesSince.
    struct Mark {
        int32_t xruns;
        size_t cycles;
    };

    Receiver() {
        jack_status_t status{};
        mClient = jack_client_open("MIDI Receiver", JackNoStartServer, &status);
        if (!mClient) return;
        mIn = jack_port_register(mClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_xrun_callback(mClient, &Receiver::Xrun, this);
        jack_set_process_callback(mClient, &Receiver::Process, this);
        jack_activate(mClient);
    }
    ~Receiver() {
        if (mClient) jack_client_close(mClient);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool Ready() const { return mClient && mIn; }
    std::string PortName() const { return jack_port_name(mIn); }
    // How many messages with this status byte came so far (the callback fills the entries before it
    // counts them).
    size_t CountOf(uint8_t status) const {
        const auto end = mArrivals.begin() + static_cast<ptrdiff_t>(mCount.load(std::memory_order_acquire));
        return static_cast<size_t>(std::count_if(mArrivals.begin(), end, [status](const Arrival& a) { return a.status == status; }));
    }
    // What came so far with the first data byte in [from, from + count), in the order it came.
    std::vector<Arrival> ArrivalsOf(uint8_t from, uint8_t count) const {
        std::vector<Arrival> some;
        const size_t came = mCount.load(std::memory_order_acquire);
        for (size_t i = 0; i < came; ++i)
            if (mArrivals[i].data1 >= from && mArrivals[i].data1 - from < count) some.push_back(mArrivals[i]);
        return some;
    }
    // Waits until `done` holds or the receiver ran a cycle `after` the steady-clock time; false
    // only when neither came within the bound that catches a server that stopped.
    template <class Condition>
    bool WaitUntilOrPast(Condition done, double after) const {
        return testfiles::WaitUntil([&] { return done() || mLastCycleMicroseconds.load(std::memory_order_acquire) > after; });
    }

    Mark Here() const { return {mXruns.load(), mCycleCount.load(std::memory_order_acquire)}; }
    // Whether the receiver may have missed a cycle since `mark`: the server reported an xrun, or
    // two cycles in a row started more than a period apart. The server reports an xrun to the
    // clients after the cycle it saw it in, so a caller that looks for one waits for it.
    bool LostCyclesSince(Mark mark) const {
        if (mXruns.load() != mark.xruns) return true;
        const size_t count = mCycleCount.load(std::memory_order_acquire);
        if (count == mCycles.size()) return true;  // no longer kept: nothing can be told
        for (size_t c = std::max<size_t>(mark.cycles, 1); c < count; ++c)
            if (mCycles[c].frame - mCycles[c - 1].frame != mCycles[c - 1].frames) return true;
        return false;
    }

private:
    struct Cycle {
        jack_nframes_t frame;
        jack_nframes_t frames;
    };

    static int Xrun(void* user) {
        static_cast<Receiver*>(user)->mXruns.fetch_add(1);
        return 0;
    }

    static int Process(jack_nframes_t frames, void* user) {
        auto* self = static_cast<Receiver*>(user);
        const double now = SteadyMicroseconds();
        const jack_nframes_t cycle = jack_last_frame_time(self->mClient);
        void* in = jack_port_get_buffer(self->mIn, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        size_t at = self->mCount.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < count && at < self->mArrivals.size(); ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, in, i) != 0 || event.size == 0) continue;
            self->mArrivals[at++] = {event.buffer[0], event.size > 1 ? event.buffer[1] : uint8_t{0}, cycle, event.time, now};
        }
        self->mCount.store(at, std::memory_order_release);
        const size_t cycles = self->mCycleCount.load(std::memory_order_relaxed);
        if (cycles < self->mCycles.size()) {
            self->mCycles[cycles] = {cycle, frames};
            self->mCycleCount.store(cycles + 1, std::memory_order_release);
        }
        self->mLastCycleMicroseconds.store(now, std::memory_order_release);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mIn = nullptr;
    std::array<Arrival, 1024> mArrivals{};
    std::atomic<size_t> mCount{0};
    std::vector<Cycle> mCycles = std::vector<Cycle>(1 << 16);  // ten minutes of cycles
    std::atomic<size_t> mCycleCount{0};
    std::atomic<double> mLastCycleMicroseconds{0.0};
    std::atomic<int32_t> mXruns{0};
};

class JackMidiOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        const bool answers = jacktest::ServerAnswers([&] {
            mReceiver = std::make_unique<Receiver>();
            return mReceiver->Ready();
        });
        if (!answers) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
        mOutput = platform::JackMidiOutput::Open("MIDI Sender", mReceiver->PortName());
        ASSERT_NE(mOutput, nullptr);
        mRate = static_cast<double>(jack_get_sample_rate(mOutput->Client()));
    }

    bool Note(uint8_t key, double due) {
        const uint8_t note[] = {0x90, key, 0x7F};
        return mOutput->Send(note, 3, due);
    }

    // Waits until what was sent since `mark` came (`came` holds) or the receiver ran a cycle
    // 200 ms after `last`, the latest time it was due at; whether it came. What did not come must
    // have been lost with a cycle the server lost since `mark` (the xrun report may follow): else
    // the test fails, as it does when the server stopped.
    template <class Condition>
    bool CameOrACycleWasLost(Condition came, double last, Receiver::Mark mark) {
        if (!mReceiver->WaitUntilOrPast(came, last + 200000.0)) {
            ADD_FAILURE() << "the server stopped";
            return false;
        }
        if (came()) return true;
        EXPECT_TRUE(testfiles::WaitUntil([&] { return mReceiver->LostCyclesSince(mark); }))
            << "messages did not come although the server lost no cycle";
        return false;
    }

    std::unique_ptr<Receiver> mReceiver;
    std::unique_ptr<platform::JackMidiOutput> mOutput;
    double mRate = 44100.0;
};

}  // namespace

TEST_F(JackMidiOutputTest, MessagesSentAheadComeInTheFirstCycleAfterTheirTimeAndKeepTheirSpacing) {
    // Bursts of four notes a millisecond apart, 50 ms ahead: the four span less than a period, so
    // at least two share a cycle, and there they lie the frames of a millisecond apart. A cycle
    // the busy server ran more than a period after the one before takes the notes that fell
    // before its period at its start: such a pair is not judged. A burst whose notes the server
    // lost in a cycle it lost is not judged either; another burst follows. Each burst has its own
    // notes, so one lost or late does not count in another.
    constexpr uint8_t kBursts = 30;
    int32_t judged = 0;
    for (uint8_t burst = 0; burst < kBursts && judged == 0; ++burst) {
        const auto base = static_cast<uint8_t>(4 * burst);
        const Receiver::Mark mark = mReceiver->Here();
        const double first = SteadyMicroseconds() + 50000.0;
        for (uint8_t k = 0; k < 4; ++k) ASSERT_TRUE(Note(static_cast<uint8_t>(base + k), first + 1000.0 * k));
        if (!CameOrACycleWasLost([&] { return mReceiver->ArrivalsOf(base, 4).size() == 4; }, first + 3000.0, mark)) {
            if (HasFailure()) return;
            continue;
        }
        const std::vector<Receiver::Arrival> arrivals = mReceiver->ArrivalsOf(base, 4);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(arrivals[i].data1, base + i) << "in the order of their times";
            // The receiver's cycle runs after the sender's in the same cycle: never before the time.
            EXPECT_GE(arrivals[i].steadyMicroseconds, first + 1000.0 * static_cast<double>(i)) << "note " << i << " came early";
            for (size_t j = 0; j < i; ++j) {
                if (arrivals[j].cycle != arrivals[i].cycle || arrivals[j].offset == 0) continue;
                ++judged;
                const double expected = mRate * 1e-3 * static_cast<double>(i - j);
                EXPECT_NEAR(static_cast<double>(arrivals[i].offset - arrivals[j].offset), expected, 1.5) << "notes " << j << " and " << i;
            }
        }
    }
    EXPECT_GE(judged, 1) << "no pair of notes shared a cycle in " << int{kBursts} << " bursts";
}

TEST_F(JackMidiOutputTest, AMessageDueNowIsNotHeldBehindOneSentAheadAndLateOnesGoAtACyclesStart) {
    // Three notes a try, each try its own: a try whose notes the server lost in a cycle it lost is
    // not judged, and another follows.
    constexpr uint8_t kTries = 10;
    bool judged = false;
    for (uint8_t attempt = 0; attempt < kTries && !judged; ++attempt) {
        const auto base = static_cast<uint8_t>(3 * attempt);
        const Receiver::Mark mark = mReceiver->Here();
        const double ahead = SteadyMicroseconds() + 300000.0;
        ASSERT_TRUE(Note(base, ahead));
        ASSERT_TRUE(Note(base + 1, 0.0));                                 // at once
        ASSERT_TRUE(Note(base + 2, SteadyMicroseconds() - 1000000.0));   // a second late
        if (!CameOrACycleWasLost([&] { return mReceiver->ArrivalsOf(base, 3).size() == 3; }, ahead, mark)) {
            if (HasFailure()) return;
            continue;
        }
        const std::vector<Receiver::Arrival> arrivals = mReceiver->ArrivalsOf(base, 3);
        judged = true;
        EXPECT_EQ(arrivals[0].data1, base + 1);
        EXPECT_EQ(arrivals[0].offset, 0u);
        EXPECT_EQ(arrivals[1].data1, base + 2);
        EXPECT_EQ(arrivals[1].offset, 0u);
        EXPECT_EQ(arrivals[2].data1, base);
        EXPECT_GE(arrivals[2].steadyMicroseconds, ahead);
    }
    EXPECT_TRUE(judged) << "the server lost a cycle in each of " << int{kTries} << " tries";
    EXPECT_EQ(mOutput->Dropped(), 0u);
}

TEST_F(JackMidiOutputTest, RefusesWhatItCannotCarryAndTakesMoreOnceTheRingEmpties) {
    std::vector<uint8_t> sysex(platform::JackMidiOutput::kMaxMessageBytes + 1, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    EXPECT_FALSE(mOutput->Send(sysex.data(), sysex.size()));
    EXPECT_FALSE(mOutput->Send(sysex.data(), 0));
    // A full ring refuses; a stamp far ahead is held to the most a message may wait. The ring's
    // notes go on channel 1, the one sent after it on channel 2.
    Receiver::Mark mark = mReceiver->Here();
    const double later = SteadyMicroseconds() + 3600e6;
    for (uint32_t i = 0; i < platform::JackMidiOutput::kSlots; ++i) ASSERT_TRUE(Note(static_cast<uint8_t>(i & 0x7F), later));
    EXPECT_FALSE(Note(0, 0.0));
    CameOrACycleWasLost([&] { return mReceiver->CountOf(0x90) == platform::JackMidiOutput::kSlots; },
                        SteadyMicroseconds() + platform::JackMidiOutput::kMostAheadMicroseconds, mark);
    // Even where the server lost some of them, the ring goes out and takes more.
    const uint8_t next[] = {0x91, 0x00, 0x7F};
    bool came = false;
    for (int attempt = 0; attempt < 10 && !came && !HasFailure(); ++attempt) {
        mark = mReceiver->Here();
        ASSERT_TRUE(testfiles::WaitUntil([&] { return mOutput->Send(next, 3); })) << "a stamp an hour ahead held the port";
        came = CameOrACycleWasLost([&] { return mReceiver->CountOf(0x91) > 0; }, SteadyMicroseconds(), mark);
    }
    EXPECT_TRUE(came || HasFailure()) << "the server lost the note sent after the ring in every try";
}

TEST(JackMidiOutput, OpensOnlyOnAnExistingMidiInput) {
    std::unique_ptr<Receiver> receiver;
    const bool answers = jacktest::ServerAnswers([&] {
        receiver = std::make_unique<Receiver>();
        return receiver->Ready();
    });
    if (!answers) GTEST_SKIP() << "no JACK server runs";
    EXPECT_EQ(platform::JackMidiOutput::Open("MIDI Sender", "Nobody:in"), nullptr);
}
