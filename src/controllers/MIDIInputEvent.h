// MIDIInputEvent: one MIDI message as the MIDI mappings hand it to the controls they drive, with its
// kind (the status byte's high nibble: 9 note on, 11 control change, 14 pitch bend ..., or the whole
// status byte FA or FC for transport start and stop). A value type, made and read on the thread that
// delivers MIDI input.
#pragma once

#include <cstdint>

struct MIDIInputEvent {
    // Variants of a message.
    static constexpr int32_t kPlain = 0;
    static constexpr int32_t kFourteenBit = 1;  // the value of a completed 14-bit pair (0 to 16383)
    static constexpr int32_t kDoublePress = 2;  // a note's second press within the double-press time
    static constexpr int32_t kTransport = -1;   // start or stop

    int32_t kind = 0;
    int32_t channel = 0;
    // The note or controller number, and its value (0 to 127; pitch bend and pairs 0 to 16383).
    int32_t number = 0;
    int32_t value = 0;
    int32_t variant = kPlain;
    // Milliseconds of the system clock when the message was handled.
    uint32_t time = 0;
};
