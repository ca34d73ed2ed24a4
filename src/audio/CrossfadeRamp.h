// crossfade_ramp: a linear crossfade between two blocks, shared by the equaliser, the filter knob
// and the effect unit. Armed as {0, 2000, 2000} it fades from the first block to the second over
// 2000 frames (the effect units arm theirs for 2205); once it has ended, blending just hands over
// the second block.
#pragma once

#include <cstdint>

struct crossfade_ramp {
    static constexpr uint32_t kFadeFrames = 2000;

    // out = from x (1 - t) + to x t with t = position / divisor, one frame at a time while the ramp
    // runs; out = to after it. out may be either input.
    void Blend(const float* from, const float* to, float* out, int32_t frames);
    void Arm() { Arm(kFadeFrames); }
    void Arm(uint32_t frames) { position = 0, length = frames, divisor = frames; }
    bool Ended() const { return position == length; }

    uint32_t position = 0;
    uint32_t length = 0;
    uint32_t divisor = 1;
};
