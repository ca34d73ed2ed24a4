// MIDI input as a controller's driver hands it over: any bytes, cut into short messages and pieces
// of system-exclusive messages, go through the input handler's assembly into the port's input
// manager. Nothing may be written past the assembly buffer or a packet, whatever the pieces.
#include "controllers/HardwareIO.h"
#include "controllers/MIDIInputManager.h"
#include "platform/Midi.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>

namespace {

// Made once and kept to the process's end: the hardware thread still runs while statics go.
struct Rig {
    Rig() {
        platform::SetMidiPortsForTesting(ports);
        hardware = new CHardwareIO(false);
        manager = new CMIDIInputManager(1, u"Fuzz Pad");
        manager->RequestSysexCapture();
    }
    platform::MemoryMidiPorts* ports = new platform::MemoryMidiPorts();
    CHardwareIO* hardware = nullptr;
    CMIDIInputManager* manager = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig& rig = *new Rig();
    size_t at = 0;
    // Each piece: a header byte (its top bit: a short message, else long data; its low bits: the
    // length 1 to 64), then the bytes.
    while (at < size) {
        const uint8_t header = data[at++];
        const size_t length = std::min<size_t>((header & 63u) + 1u, size - at);
        if (length == 0) break;
        if (header & 0x80) {
            uint32_t packed = 0;
            for (size_t i = 0; i < length && i < 3; ++i) packed |= static_cast<uint32_t>(data[at + i]) << (8 * i);
            rig.hardware->HandleShortMessage(*rig.manager, 0, packed);
        } else {
            rig.hardware->HandleLongData(*rig.manager, 0, data + at, length);
        }
        at += length;
        if (rig.manager->mSysexLength > static_cast<int32_t>(CMIDIInputManager::kSysexBufferSize)) __builtin_trap();
    }
    if (rig.manager->IsSysexCaptured()) {
        const MIDIOutRecord packet = rig.manager->TakeCapturedSysex();
        if (packet.length > MIDIOutRecord::kMaxBytes || packet.bytes[0] != 0xF0 || packet.bytes[packet.length - 1] != 0xF7) __builtin_trap();
        rig.manager->RequestSysexCapture();
    }
    return 0;
}
