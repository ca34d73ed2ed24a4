// The program's JACK MIDI output against a real server (the test script starts one with its dummy
// back end): messages stamped with their time land in the first cycle after it, at the place of
// the period where it fell; late and immediate ones at a cycle's start; a message due now is not
// held behind one sent ahead. The output's process callback runs under the real-time guard, so in
// debug builds an allocation, lock or I/O there aborts these tests.
#include "platform/JackMidiOutput.h"

#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

double SteadyMicroseconds() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A client with one MIDI input that keeps what reaches it.
class Receiver {
public:
    struct Arrival {
        uint8_t status;
        uint8_t data1;
        jack_nframes_t cycle;   // the first frame of the cycle it came in
        jack_nframes_t offset;  // its frame within the cycle
        double steadyMicroseconds;  // when that cycle's callback ran
    };

    Receiver() {
        jack_status_t status{};
        mClient = jack_client_open("MIDI Receiver", JackNoStartServer, &status);
        if (!mClient) return;
        mIn = jack_port_register(mClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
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
    // What came so far: the callback fills the entries before it counts them.
    std::vector<Arrival> Arrivals() const {
        return {mArrivals.begin(), mArrivals.begin() + static_cast<ptrdiff_t>(mCount.load(std::memory_order_acquire))};
    }
    // Waits until `count` messages came; the bound only catches a port that stopped.
    bool WaitFor(size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (Arrivals().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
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
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mIn = nullptr;
    std::array<Arrival, 1024> mArrivals{};
    std::atomic<size_t> mCount{0};
};

class JackMidiOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        mReceiver = std::make_unique<Receiver>();
        if (!mReceiver->Ready()) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
        mOutput = platform::JackMidiOutput::Open("MIDI Sender", mReceiver->PortName());
        ASSERT_NE(mOutput, nullptr);
        mRate = static_cast<double>(jack_get_sample_rate(mOutput->Client()));
    }

    bool Note(uint8_t key, double due) {
        const uint8_t note[] = {0x90, key, 0x7F};
        return mOutput->Send(note, 3, due);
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
    // before its period at its start: such a pair is not judged, and another burst follows.
    int32_t judged = 0;
    size_t received = 0;
    for (uint8_t burst = 0; burst < 5 && judged == 0; ++burst) {
        const double first = SteadyMicroseconds() + 50000.0;
        for (uint8_t k = 0; k < 4; ++k) ASSERT_TRUE(Note(static_cast<uint8_t>(4 * burst + k), first + 1000.0 * k));
        received += 4;
        ASSERT_TRUE(mReceiver->WaitFor(received));
        const std::vector<Receiver::Arrival> all = mReceiver->Arrivals();
        const std::vector<Receiver::Arrival> arrivals(all.end() - 4, all.end());
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(arrivals[i].data1, 4 * burst + i) << "in the order of their times";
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
    EXPECT_GE(judged, 1);
}

TEST_F(JackMidiOutputTest, AMessageDueNowIsNotHeldBehindOneSentAheadAndLateOnesGoAtACyclesStart) {
    const double ahead = SteadyMicroseconds() + 300000.0;
    ASSERT_TRUE(Note(1, ahead));
    ASSERT_TRUE(Note(2, 0.0));                                 // at once
    ASSERT_TRUE(Note(3, SteadyMicroseconds() - 1000000.0));   // a second late
    ASSERT_TRUE(mReceiver->WaitFor(3));
    const std::vector<Receiver::Arrival> arrivals = mReceiver->Arrivals();
    EXPECT_EQ(arrivals[0].data1, 2);
    EXPECT_EQ(arrivals[0].offset, 0u);
    EXPECT_EQ(arrivals[1].data1, 3);
    EXPECT_EQ(arrivals[1].offset, 0u);
    EXPECT_EQ(arrivals[2].data1, 1);
    EXPECT_GE(arrivals[2].steadyMicroseconds, ahead);
    EXPECT_EQ(mOutput->Dropped(), 0u);
}

TEST_F(JackMidiOutputTest, RefusesWhatItCannotCarryAndTakesMoreOnceTheRingEmpties) {
    std::vector<uint8_t> sysex(platform::JackMidiOutput::kMaxMessageBytes + 1, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    EXPECT_FALSE(mOutput->Send(sysex.data(), sysex.size()));
    EXPECT_FALSE(mOutput->Send(sysex.data(), 0));
    // A full ring refuses; a stamp far ahead is held to the most a message may wait.
    const double later = SteadyMicroseconds() + 3600e6;
    for (uint32_t i = 0; i < platform::JackMidiOutput::kSlots; ++i) ASSERT_TRUE(Note(static_cast<uint8_t>(i & 0x7F), later));
    EXPECT_FALSE(Note(0, 0.0));
    ASSERT_TRUE(mReceiver->WaitFor(platform::JackMidiOutput::kSlots)) << "a stamp an hour ahead held the port";
    EXPECT_TRUE(Note(0, 0.0));
    EXPECT_TRUE(mReceiver->WaitFor(platform::JackMidiOutput::kSlots + 1));
}

TEST(JackMidiOutput, OpensOnlyOnAnExistingMidiInput) {
    Receiver receiver;
    if (!receiver.Ready()) GTEST_SKIP() << "no JACK server runs";
    EXPECT_EQ(platform::JackMidiOutput::Open("MIDI Sender", "Nobody:in"), nullptr);
}
