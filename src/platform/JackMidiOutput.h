// JackMidiOutput: one MIDI output port of the program on a JACK server, connected to one port of a
// device, that puts each message at the frame it is due at. The sender stamps a message with the
// steady-clock time it is due, and the message waits in a lock-free ring for the first cycle that
// runs after that time. The cycle's buffer stands for the period before its callback ran: the
// message goes at the frame of the period where its time fell, so messages keep their spacing, and
// one sent ahead of its time keeps its place however late its sender woke. A message that came
// later than a period after its time goes at the cycle's first frame. Messages of one cycle go in
// the order of their frames, so a message due now is not held behind one sent ahead for later.
//
// The cycles' run times, not the server's frame counter, place the messages: a server that runs
// behind its nominal clock (one without real-time scheduling on a busy machine) still takes each
// message in the first cycle after its time.
//
// Threads: one sender at a time (the ports layer sends under its table lock); the process callback
// on the server's thread, which neither allocates, locks, logs nor does I/O. Opening and closing on
// any thread but the callback's.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class JackMidiOutput {
public:
    // The longest message a port takes, and how many messages wait at most.
    static constexpr size_t kMaxMessageBytes = 1024;
    static constexpr uint32_t kSlots = 256;
    // Stamps further ahead than this are held to it: a wrong stamp cannot stop the port for long.
    static constexpr double kMostAheadMicroseconds = 1000000.0;

    // A client of that name (the server may number it) with one port "out" connected to the named
    // input port; null when no server runs or the port does not exist.
    static std::unique_ptr<JackMidiOutput> Open(const std::string& clientName, const std::string& targetPort);
    ~JackMidiOutput();
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;

    // Queues one complete message due at `dueMicroseconds` of the steady clock (0 or a time passed:
    // at once). False when it is longer than a port takes or the ring is full.
    bool Send(const uint8_t* bytes, size_t count, double dueMicroseconds = 0.0);

    // Messages dropped by the callback because no cycle's buffer could hold them.
    uint64_t Dropped() const { return mDropped.load(std::memory_order_relaxed); }
    jack_client_t* Client() const { return mClient; }
    std::string PortName() const;

private:
    JackMidiOutput() = default;
    static int Process(jack_nframes_t frames, void* self);
    void Write(jack_nframes_t frames);

    struct Slot {
        double due = 0.0;  // steady-clock microseconds
        uint32_t size = 0;
        bool written = false;      // the callback's own mark
        uint8_t bytes[kMaxMessageBytes] = {};
    };

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    double mSampleRate = 44100.0;
    std::unique_ptr<Slot[]> mSlots;
    std::atomic<uint32_t> mWriteIndex{0};  // advanced by the sender
    std::atomic<uint32_t> mReadIndex{0};   // advanced by the callback past written messages
    std::atomic<uint64_t> mDropped{0};
};

}  // namespace platform
