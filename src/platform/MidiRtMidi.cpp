// The machine's MIDI ports: JACK while a server runs (inputs through RtMidi, outputs through our
// own port, which puts each message at its frame), else the ALSA sequencer through RtMidi.
#include "platform/Midi.h"

#include "platform/JackMidiOutput.h"
#include "platform/SoundCards.h"
#include "platform/WaveOut.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>

#include <unistd.h>

namespace platform {

namespace {

// Our own clients' ports are not devices.
constexpr const char* kClientName = "Velmar DJ";
// How early a stamped message may reach a JACK output: a sender that wakes this late still puts
// its message on its frame (two cycles of a 256-frame period, with room to spare).
constexpr double kJackSendAheadMicroseconds = 10000.0;

// A prefix test: rfind from position 0 can only match at the start. It also covers the probe
// client "Velmar DJ ports", and it hides any other port whose name starts the same way.
bool IsOwnPort(const std::string& name) { return name.rfind(kClientName, 0) == 0; }

// The back end is chosen once, in the constructor, and stays for the object's life. mMutex guards
// the tables of open ports and the announcement state; ports are opened and closed outside it, so
// a slow driver call does not hold up senders on other ports.
class RtMidiPorts : public MidiPorts {
public:
    RtMidiPorts() {
        SilenceAudioLibraryChatter();
        jack_status_t status{};
        // JackNoStartServer makes this fail when no server runs instead of launching one, so a
        // null client is what leads on to ALSA.
        mJack = jack_client_open("Velmar DJ ports", JackNoStartServer, &status);
        if (mJack) {
            mApi = RtMidi::UNIX_JACK;
        } else if (::access("/dev/snd/seq", F_OK) == 0 && snd_seq_open(&mSeq, "default", SND_SEQ_OPEN_DUPLEX, 0) == 0) {
            // (Without the sequencer's device ALSA's configuration is not even read.)
            mApi = RtMidi::LINUX_ALSA;
        } else {
            mSeq = nullptr;
            std::fprintf(stderr, "MIDI: neither a MIDI server nor a sequencer runs: no MIDI ports\n");
            return;
        }
        // JACK's ports are listed through the probe client, which stays out of the server's process
        // graph; enumerating RtMidi clients would join it for nothing.
        if (mJack) {
            mAvailable = true;
            return;
        }
        // ALSA only: these two clients open no port and serve for listing. If either cannot be
        // made both are dropped and mAvailable stays false, so the lists come out empty, opening
        // fails and ApiName says "none".
        try {
            mInputs = std::make_unique<RtMidiIn>(mApi, kClientName);
            mOutputs = std::make_unique<RtMidiOut>(mApi, kClientName);
            mAvailable = true;
        } catch (const RtMidiError& error) {
            std::fprintf(stderr, "MIDI: %s: no MIDI ports\n", error.getMessage().c_str());
            mInputs.reset();
            mOutputs.reset();
        }
    }

    ~RtMidiPorts() override {
        // The input thread has to end first, while this object's devices still exist. The JACK
        // probe client and the sequencer handle go last, after the outputs.
        StopInputThread();
        mInputs.reset();
        mOutputs.reset();
        mOpenOutputs.clear();
        mJackOutputs.clear();
        if (mJack) jack_client_close(mJack);
        if (mSeq) snd_seq_close(mSeq);
    }

    const char* ApiName() const override {
        if (!mAvailable) return "none";
        return mApi == RtMidi::UNIX_JACK ? "JACK" : "ALSA";
    }

    double SendAheadMicroseconds() const override { return mJack ? kJackSendAheadMicroseconds : 0.0; }

    // The JACK flags look swapped because they are seen from the server: a device we read from
    // shows up there as an output port, and one we write to as an input port.
    std::vector<MidiPortInfo> InputPorts() override { return mJack ? ListJack(JackPortIsOutput) : List(mInputs.get()); }
    std::vector<MidiPortInfo> OutputPorts() override { return mJack ? ListJack(JackPortIsInput) : List(mOutputs.get()); }

    // Compares a snapshot of all port names with that of the previous call. The blank line between
    // the two lists keeps directions apart: "A" as an input only gives "A\n\n", as an output only
    // "\nA\n". Even with no ports the first call counts 1, since "\n" differs from the empty start
    // value.
    uint32_t PortAnnouncements() override {
        std::string names;
        for (const MidiPortInfo& port : InputPorts()) names += port.name + '\n';
        names += '\n';
        for (const MidiPortInfo& port : OutputPorts()) names += port.name + '\n';
        std::lock_guard<std::mutex> guard(mMutex);
        if (names != mLastNames) {
            mLastNames = names;
            ++mAnnouncements;
        }
        return mAnnouncements;
    }

protected:
    bool OpenInputDevice(const std::string& name, InputPort& port) override {
        if (!mAvailable) return false;
        try {
            // The callback gets the raw address of this object. Moving the unique_ptr into the map
            // later does not move the object, so the address stays valid until CloseInputDevice.
            auto open = std::make_unique<OpenInput>();
            open->self = this;
            open->port = &port;
            open->input = std::make_unique<RtMidiIn>(mApi, kClientName);
            RtMidiIn& input = *open->input;
            // The index is looked up again in the new client rather than remembered from a
            // listing, since indexes shift as ports come and go. On -1 the early return destroys
            // the unopened client.
            const int32_t index = IndexOf(input, name);
            if (index < 0) return false;
            input.ignoreTypes(false, true, true);  // system exclusive in; clock and active sensing out
            // Filter and callback are set before the port opens, so that the first message already
            // goes through them. Received may therefore run before the map entry below exists; it
            // uses only the OpenInput, not the map.
            input.setCallback(&RtMidiPorts::Received, open.get());
            input.openPort(static_cast<unsigned>(index), "in");
            std::lock_guard<std::mutex> guard(mMutex);
            mOpenInputs[&port] = std::move(open);
            return true;
        } catch (const RtMidiError& error) {
            std::fprintf(stderr, "MIDI: %s\n", error.getMessage().c_str());
            return false;
        }
    }

    void CloseInputDevice(InputPort& port) override {
        // The entry leaves the table under the lock but is closed after it, because closing may
        // wait for the driver's thread. `open` itself lives to the end of the function and so
        // outlasts the callbacks that point at it.
        std::unique_ptr<OpenInput> open;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            auto found = mOpenInputs.find(&port);
            if (found == mOpenInputs.end()) return;
            open = std::move(found->second);
            mOpenInputs.erase(found);
        }
        try {
            open->input->closePort();
            open->input.reset();  // ends the driver's thread (or JACK client) that calls back
        } catch (const RtMidiError& error) {
            std::fprintf(stderr, "MIDI: %s\n", error.getMessage().c_str());
        }
    }

    bool OpenOutputDevice(const std::string& name, int32_t portId) override {
        if (!mAvailable) return false;
        if (mJack) {
            std::unique_ptr<JackMidiOutput> output = JackMidiOutput::Open(kClientName, name);
            if (!output) return false;
            std::lock_guard<std::mutex> guard(mMutex);
            mJackOutputs[portId] = std::move(output);
            return true;
        }
        try {
            auto output = std::make_unique<RtMidiOut>(mApi, kClientName);
            const int32_t index = IndexOf(*output, name);
            if (index < 0) return false;
            output->openPort(static_cast<unsigned>(index), "out");
            std::lock_guard<std::mutex> guard(mMutex);
            mOpenOutputs[portId] = std::move(output);
            return true;
        } catch (const RtMidiError& error) {
            std::fprintf(stderr, "MIDI: %s\n", error.getMessage().c_str());
            return false;
        }
    }

    // The id is looked for among the JACK outputs first, then the RtMidi ones; an unknown id does
    // nothing. On the early return the inner guard unlocks before jackOutput is destroyed, because
    // jackOutput was declared outside the block.
    void CloseOutputDevice(int32_t portId) override {
        std::unique_ptr<RtMidiOut> output;
        std::unique_ptr<JackMidiOutput> jackOutput;  // closes outside the table lock
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (auto found = mJackOutputs.find(portId); found != mJackOutputs.end()) {
                jackOutput = std::move(found->second);
                mJackOutputs.erase(found);
                return;
            }
            auto found = mOpenOutputs.find(portId);
            if (found == mOpenOutputs.end()) return;
            output = std::move(found->second);
            mOpenOutputs.erase(found);
        }
        try {
            output->closePort();
        } catch (const RtMidiError& error) {
            std::fprintf(stderr, "MIDI: %s\n", error.getMessage().c_str());
        }
    }

    bool SendMessage(int32_t portId, const uint8_t* bytes, size_t count, double dueMicroseconds) override {
        // Held through the send, so that CloseOutputDevice cannot take the port away and destroy
        // it meanwhile. Only the JACK output uses the due time; RtMidi's sends at once.
        std::lock_guard<std::mutex> guard(mMutex);
        if (auto jack = mJackOutputs.find(portId); jack != mJackOutputs.end())
            return jack->second->Send(bytes, count, dueMicroseconds);
        auto found = mOpenOutputs.find(portId);
        if (found == mOpenOutputs.end()) return false;
        try {
            found->second->sendMessage(bytes, count);
            return true;
        } catch (const RtMidiError&) {
            return false;
        }
    }

private:
    // The context of one input's callback: which object and which port its messages belong to. It
    // owns the RtMidi client that calls back.
    struct OpenInput {
        RtMidiPorts* self = nullptr;
        InputPort* port = nullptr;
        std::unique_ptr<RtMidiIn> input;
    };

    // Runs on the driver's thread. RtMidi's time difference is ignored, and the first byte picks
    // the kind: F0 7E ... F7 goes on as long data, 90 3C 64 as a short message.
    static void Received(double, std::vector<unsigned char>* message, void* user) {
        if (!message || message->empty()) return;
        auto* open = static_cast<OpenInput*>(user);
        open->self->Deliver(*open->port, message->data(), message->size(), (*message)[0] == 0xF0);
    }

    // The MIDI ports of the server that the program reads from (JackPortIsOutput) or writes to.
    std::vector<MidiPortInfo> ListJack(unsigned long flags) {
        std::vector<MidiPortInfo> ports;
        // A null pattern matches every name. The result is null when no port fits, else an array
        // ended by a null pointer, which has to be released with jack_free.
        if (const char** names = jack_get_ports(mJack, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
            for (const char** name = names; *name; ++name)
                if (!IsOwnPort(*name)) ports.push_back({*name, MidiDevicePath(UsbIdsOf(*name), *name)});
            jack_free(names);
        }
        return ports;
    }

    template <class Api>
    std::vector<MidiPortInfo> List(Api* api) {
        std::vector<MidiPortInfo> ports;
        if (!api) return ports;
        // A port can vanish between the count and the name query; its name then comes back empty
        // and is skipped. After an RtMidi error the ports gathered so far are still returned.
        try {
            const unsigned count = api->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                std::string name = api->getPortName(i);
                if (name.empty() || IsOwnPort(name)) continue;
                ports.push_back({name, MidiDevicePath(UsbIdsOf(name), name)});
            }
        } catch (const RtMidiError&) {
        }
        return ports;
    }

    // Takes the first exact match; -1 when no port has that name.
    template <class Api>
    static int32_t IndexOf(Api& api, const std::string& name) {
        const unsigned count = api.getPortCount();
        for (unsigned i = 0; i < count; ++i)
            if (api.getPortName(i) == name) return static_cast<int32_t>(i);
        return -1;
    }

    // On ALSA the client number at the end of the name leads to the sound card: "Pad:Pad MIDI 1
    // 24:0" gives client 24, whose card is then asked for its ids. The pattern is anchored at the
    // end so that digits within the port's own name are not taken for the address. The result is
    // empty when the address or the client is not found.
    std::string UsbIdsOf(const std::string& name) {
        if (mApi == RtMidi::UNIX_JACK) return UsbIdsOfJackPort(mJack, name);
        // RtMidi names an ALSA port "<client>:<port> C:P".
        static const std::regex address(R"( (\d+):(\d+)$)");
        std::smatch match;
        if (!mSeq || !std::regex_search(name, match, address)) return {};
        snd_seq_client_info_t* info = nullptr;
        // Allocated on the stack, so nothing has to be freed on either return.
        snd_seq_client_info_alloca(&info);
        if (snd_seq_get_any_client_info(mSeq, std::stoi(match[1].str()), info) < 0) return {};
        return UsbIdsOfAlsaCard(snd_seq_client_info_get_card(info));
    }

    RtMidi::Api mApi = RtMidi::RTMIDI_DUMMY;
    bool mAvailable = false;
    jack_client_t* mJack = nullptr;
    // Used only to look up the clients behind port names; RtMidi's objects have sequencer
    // connections of their own.
    snd_seq_t* mSeq = nullptr;
    std::unique_ptr<RtMidiIn> mInputs;
    std::unique_ptr<RtMidiOut> mOutputs;
    std::mutex mMutex;
    std::map<InputPort*, std::unique_ptr<OpenInput>> mOpenInputs;
    std::map<int32_t, std::unique_ptr<RtMidiOut>> mOpenOutputs;
    std::map<int32_t, std::unique_ptr<JackMidiOutput>> mJackOutputs;
    std::string mLastNames;
    uint32_t mAnnouncements = 0;
};

// Not owned: the test keeps its object alive for as long as it is set here.
std::atomic<MidiPorts*> gTestPorts{nullptr};

}  // namespace

// The test's ports are checked on each call, so the machine's are not even created while a test
// has its own set. A reference obtained earlier keeps pointing at the object it was given for.
MidiPorts& GetMidiPorts() {
    if (MidiPorts* test = gTestPorts.load()) return *test;
    // Made once and kept for the program's life: ports opened through it close with their owners.
    static RtMidiPorts* ports = new RtMidiPorts();
    return *ports;
}

void SetMidiPortsForTesting(MidiPorts* ports) { gTestPorts.store(ports); }

}  // namespace platform
