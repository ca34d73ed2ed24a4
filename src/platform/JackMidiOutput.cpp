/*
 * Passes MIDI messages from one sender to JACK's process callback through a ring of fixed slots.
 * Send fills a slot and publishes it by advancing the write index; the callback sorts the due
 * slots by frame, writes them to the port's buffer and marks them. The read index stops at the
 * first unmarked slot, so a message stamped ahead keeps the slots behind it occupied, though their
 * messages still go out.
 */
#include "platform/JackMidiOutput.h"

#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::unique_ptr<JackMidiOutput> JackMidiOutput::Open(const std::string& clientName, const std::string& targetPort) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client) return nullptr;
    // From here a failing return destroys the object, whose destructor deactivates and closes the
    // client.
    std::unique_ptr<JackMidiOutput> output(new JackMidiOutput());
    output->mClient = client;
    output->mSlots = std::make_unique<Slot[]>(kSlots);
    jack_port_t* target = jack_port_by_name(client, targetPort.c_str());
    if (!target || !(jack_port_flags(target) & JackPortIsInput) ||
        std::string(jack_port_type(target)) != JACK_DEFAULT_MIDI_TYPE)
        return nullptr;
    output->mPort = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!output->mPort) return nullptr;
    output->mSampleRate = static_cast<double>(jack_get_sample_rate(client));
    if (jack_set_process_callback(client, &JackMidiOutput::Process, output.get()) != 0) return nullptr;
    // Activation starts the callback, which reads the slots, the port and the sample rate, so all
    // three are set before it.
    if (jack_activate(client) != 0) return nullptr;
    const int connected = jack_connect(client, jack_port_name(output->mPort), targetPort.c_str());
    if (connected != 0 && connected != EEXIST) return nullptr;
    return output;
}

JackMidiOutput::~JackMidiOutput() {
    if (!mClient) return;
    jack_deactivate(mClient);  // no callback runs once it returns
    jack_client_close(mClient);
}

std::string JackMidiOutput::PortName() const { return mPort ? jack_port_name(mPort) : std::string(); }

bool JackMidiOutput::Send(const uint8_t* bytes, size_t count, double dueMicroseconds) {
    if (!bytes || count == 0 || count > kMaxMessageBytes) return false;
    const uint32_t write = mWriteIndex.load(std::memory_order_relaxed);
    // Both indices run on and wrap as unsigned numbers; their difference is the fill: write 258
    // with read 2 is 256, full. The acquire pairs with the callback's release, so a reused slot's
    // mark is seen cleared.
    if (write - mReadIndex.load(std::memory_order_acquire) >= kSlots) return false;
    Slot& slot = mSlots[write % kSlots];
    slot.due = std::min(dueMicroseconds, SteadyMicroseconds() + kMostAheadMicroseconds);
    slot.size = static_cast<uint32_t>(count);
    std::copy(bytes, bytes + count, slot.bytes);
    mWriteIndex.store(write + 1, std::memory_order_release);
    return true;
}

int JackMidiOutput::Process(jack_nframes_t frames, void* self) {
    RealtimeThreadScope realtime;
    static_cast<JackMidiOutput*>(self)->Write(frames);
    return 0;
}

void JackMidiOutput::Write(jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(mPort, frames);
    jack_midi_clear_buffer(buffer);
    if (frames == 0) return;
    const double now = SteadyMicroseconds();
    const double period = static_cast<double>(frames) * 1e6 / mSampleRate;
    const double periodStart = now - period;
    const uint32_t read = mReadIndex.load(std::memory_order_relaxed);
    const uint32_t end = mWriteIndex.load(std::memory_order_acquire);

    // The messages due in this cycle, ordered by their offset (the order sent among equal ones).
    uint32_t order[kSlots];
    jack_nframes_t offsets[kSlots];
    uint32_t due = 0;
    for (uint32_t i = read; i != end; ++i) {
        const Slot& slot = mSlots[i % kSlots];
        if (slot.written || slot.due > now) continue;
        // With 256 frames at 48000 Hz the period is 5333 microseconds; a message due 1000 before
        // now lands at 4333 / 5333 * 256, frame 208.
        const double place = (slot.due - periodStart) / period * static_cast<double>(frames);
        const auto offset = static_cast<jack_nframes_t>(std::clamp(place, 0.0, static_cast<double>(frames - 1)));
        uint32_t at = due++;
        // JACK takes a buffer's events only in ascending frame order; the strict comparison leaves
        // equal ones as sent.
        for (; at > 0 && offsets[at - 1] > offset; --at) {
            offsets[at] = offsets[at - 1];
            order[at] = order[at - 1];
        }
        offsets[at] = offset;
        order[at] = i;
    }
    for (uint32_t k = 0; k < due; ++k) {
        Slot& slot = mSlots[order[k] % kSlots];
        if (jack_midi_event_write(buffer, offsets[k], slot.bytes, slot.size) != 0) {
            // The cycle's buffer is full: the rest wait for the next one. A message that does not
            // fit even an empty buffer never will.
            if (k > 0) break;
            mDropped.fetch_add(1, std::memory_order_relaxed);
        }
        slot.written = true;
    }
    // Marks are cleared before the release hands the slots back. While the oldest message still
    // waits nothing is freed, and later written slots keep their marks so that the next cycle
    // skips them.
    uint32_t next = read;
    for (; next != end && mSlots[next % kSlots].written; ++next) mSlots[next % kSlots].written = false;
    mReadIndex.store(next, std::memory_order_release);
}

}  // namespace platform
