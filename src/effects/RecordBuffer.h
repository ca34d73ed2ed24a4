// record_buffer: the long stereo recording of the repeater and the braker, 16 seconds per channel.
// Its memory comes zeroed from the system and is touched only where the effect writes, so an effect
// that a list builds but never plays costs no resident memory; a clearing zeroes only what was
// written.
//
// Threads: made and freed on a control thread; read, written and cleared on the audio thread.
#pragma once

#include "effects/ZeroedFloats.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class record_buffer {
public:
    static constexpr int32_t kFrames = 705600;  // 16 s at 44100 Hz

    record_buffer() : left(NewZeroedFloats(kFrames)), right(NewZeroedFloats(kFrames)) {}

    // False when the memory could not be had: the effect then passes its input.
    bool Ready() const { return left && right; }
    // Writes the frame and keeps track of how far the recording has reached.
    void Write(int32_t frame, float l, float r) {
        left[frame] = l;
        right[frame] = r;
        if (frame >= written) written = frame + 1;
    }
    // Zeroes what was ever written (audio thread; no allocation).
    void Clear() {
        if (!Ready() || written == 0) return;
        std::memset(left.get(), 0, sizeof(float) * static_cast<size_t>(written));
        std::memset(right.get(), 0, sizeof(float) * static_cast<size_t>(written));
        written = 0;
    }

    zeroed_floats left;
    zeroed_floats right;
    int32_t written = 0;  // frames 0..written - 1 may hold something other than zero
};
