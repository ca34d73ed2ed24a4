// MIDIInputEvent: one MIDI message as the MIDI mappings hand it to the controls they drive, with its
// kind (the status byte's high nibble: 9 note on, 11 control change, 14 pitch bend ...). A value
// type, made and read on the thread that delivers MIDI input.
#pragma once

#include <cstdint>

struct MIDIInputEvent {
    int32_t kind = 0;
    int32_t channel = 0;
    // The note or controller number, and its value (0 to 127; pitch bend 0 to 16383).
    int32_t number = 0;
    int32_t value = 0;
    // 0 a plain message, 1 the value of a completed 14-bit pair (0 to 16383).
    int32_t variant = 0;
};
