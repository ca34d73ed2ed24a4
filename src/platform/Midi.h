// Midi: the machine's MIDI ports. Ports are listed with their device path (the USB ids of the
// device behind them where they are known), opened by name, and closed; an open input hands what
// arrives to its handler on the layer's own MIDI input thread, an open output sends a short message
// or a byte stream of complete messages (system exclusive among them).
//
// The system's ports come through RtMidi: its JACK API while a JACK server runs, else the ALSA
// sequencer; without either there are no ports (one log line). RtMidi's errors are caught here.
// JACK's outputs are our own (JackMidiOutput), which put a message stamped with its time on it.
// A port's device path is "usb#vid_%04x&pid_%04x#<port name>" when the ids are known: from the
// port's ALSA card in sysfs, or on JACK from a port alias that names the ids or an ALSA card; else
// it is empty. The drivers deliver input on threads of their own (JACK's process thread among them):
// each message goes through a lock-free ring of its port to the layer's MIDI input thread, which
// calls the handlers, one call at a time.
//
// MemoryMidiPorts stands in for the machine's ports in tests: ports with a chosen path, plugged and
// unplugged, scripted input (whole or in pieces) and captured output.
//
// Any thread but the audio thread; handlers run on the MIDI input thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MidiPortInfo {
    std::string name;
    std::string devicePath;  // empty when the device's USB ids are not known
};

// What an open input receives, on the MIDI input thread; never two calls at once.
class MidiInputHandler {
public:
    // A channel message or a system message other than system exclusive, its bytes packed low byte
    // first (status, data 1, data 2).
    virtual void OnMidiShortMessage(int32_t portId, uint32_t timeMs, uint32_t packed) = 0;
    // Bytes of a system-exclusive message: the whole message, or the next piece of it where the
    // driver hands it over in pieces.
    virtual void OnMidiLongData(int32_t portId, uint32_t timeMs, const uint8_t* bytes, size_t count) = 0;

protected:
    ~MidiInputHandler() = default;
};

enum class MidiOpenResult { kOpened, kAllocated, kFailed };

// The "usb#vid_%04x&pid_%04x#<name>" device path of USB ids ("vid_XXXX&pid_YYYY", as the sound
// cards give them); empty without ids.
std::string MidiDevicePath(std::string_view usbIds, std::string_view portName);

class MidiPorts {
public:
    MidiPorts();
    virtual ~MidiPorts();
    MidiPorts(const MidiPorts&) = delete;
    MidiPorts& operator=(const MidiPorts&) = delete;

    // "JACK", "ALSA", "none" or "memory".
    virtual const char* ApiName() const = 0;
    virtual std::vector<MidiPortInfo> InputPorts() = 0;
    virtual std::vector<MidiPortInfo> OutputPorts() = 0;
    // A count that changes whenever a port came or went since the last call.
    virtual uint32_t PortAnnouncements() = 0;

    // Opens the input of that name, its messages going to the handler; `portId` gets a new id (never
    // 0 or -1). kAllocated when this layer has it open already (`portId` then names that port).
    MidiOpenResult OpenInput(const std::string& name, MidiInputHandler* handler, int32_t& portId);
    // Once it returns, no call of the port's handler runs or follows. Never from inside a handler.
    void CloseInput(int32_t portId);
    MidiOpenResult OpenOutput(const std::string& name, int32_t& portId);
    void CloseOutput(int32_t portId);
    // Three or fewer bytes of one message. `dueMicroseconds` is the steady-clock time the message
    // is due at (0: at once); a back end that holds messages until their time (SendAheadMicroseconds)
    // puts it there, the others send it at once.
    bool SendShort(int32_t portId, uint32_t packed, double dueMicroseconds = 0.0);
    // A stream of complete messages, sent message by message; bytes that start no message are
    // skipped.
    bool SendLong(int32_t portId, const uint8_t* bytes, size_t count, double dueMicroseconds = 0.0);
    // How long before its time a message may be sent: the back end holds a stamped message until
    // then. 0 where every message goes out as it is sent.
    virtual double SendAheadMicroseconds() const { return 0.0; }

    // Messages dropped because a port's ring was full.
    uint64_t DroppedInput() const { return mDropped.load(); }

protected:
    struct InputPort;
    // Hands received bytes to the input thread; any one thread per port, never blocks.
    void Deliver(InputPort& port, const uint8_t* bytes, size_t count, bool longData);

    virtual bool OpenInputDevice(const std::string& name, InputPort& port) = 0;
    // Once it returns the device delivers nothing more.
    virtual void CloseInputDevice(InputPort& port) = 0;
    virtual bool OpenOutputDevice(const std::string& name, int32_t portId) = 0;
    virtual void CloseOutputDevice(int32_t portId) = 0;
    virtual bool SendMessage(int32_t portId, const uint8_t* bytes, size_t count, double dueMicroseconds) = 0;

    // Ends the input thread; a back end's destructor calls it before its devices go.
    void StopInputThread();
    // Records handed to the handlers so far.
    uint64_t DeliveredCount() const { return mDelivered.load(); }

private:
    class Worker;
    int32_t NewPortId();

    std::mutex mPortsMutex;     // the port tables
    std::mutex mDeliveryMutex;  // held by the input thread while it calls handlers
    std::map<int32_t, std::unique_ptr<InputPort>> mInputs;
    std::map<int32_t, std::string> mOutputs;
    std::atomic<int32_t> mNextPortId{1};
    std::atomic<uint64_t> mDropped{0};
    std::atomic<uint64_t> mDelivered{0};
    std::unique_ptr<Worker> mWorker;
};

// An in-memory machine: ports come and go as the test plugs them; what is sent to an output is
// kept; input is scripted per port.
class MemoryMidiPorts : public MidiPorts {
public:
    MemoryMidiPorts();
    ~MemoryMidiPorts() override;

    const char* ApiName() const override { return "memory"; }
    std::vector<MidiPortInfo> InputPorts() override;
    std::vector<MidiPortInfo> OutputPorts() override;
    uint32_t PortAnnouncements() override;

    // A device with an input and an output port of that name and path.
    void Plug(const std::string& name, const std::string& devicePath);
    void Unplug(const std::string& name);
    bool IsInputOpen(const std::string& name);
    bool IsOutputOpen(const std::string& name);

    // Input of the named device's open port (nothing when it is not open): one message, or one
    // system-exclusive message handed over in pieces of at most `pieceSize` bytes.
    void Receive(const std::string& name, const std::vector<uint8_t>& message);
    void ReceiveInPieces(const std::string& name, const std::vector<uint8_t>& message, size_t pieceSize);
    // Waits until everything received so far was handed to the handlers.
    void WaitForDelivery();

    // What was sent to the named device's output, one entry per message.
    std::vector<std::vector<uint8_t>> Sent(const std::string& name);
    void ClearSent();

protected:
    bool OpenInputDevice(const std::string& name, InputPort& port) override;
    void CloseInputDevice(InputPort& port) override;
    bool OpenOutputDevice(const std::string& name, int32_t portId) override;
    void CloseOutputDevice(int32_t portId) override;
    bool SendMessage(int32_t portId, const uint8_t* bytes, size_t count, double dueMicroseconds) override;

private:
    struct Device {
        std::string path;
        InputPort* input = nullptr;
        int32_t outputId = 0;
        std::vector<std::vector<uint8_t>> sent;
    };
    std::mutex mMutex;
    std::map<std::string, Device> mDevices;
    uint32_t mAnnouncements = 0;
    std::atomic<uint64_t> mReceived{0};
};

// The machine's ports (RtMidi), made on first use, or the test's.
MidiPorts& GetMidiPorts();
// Null restores the machine's ports.
void SetMidiPortsForTesting(MidiPorts* ports);

}  // namespace platform
