/*
 * Mixes two interleaved stereo blocks with weights that move on by one step per frame, keeping the
 * position between calls so that a fade can span many blocks.
 */
#include "audio/CrossfadeRamp.h"

#include <cstring>

void crossfade_ramp::Blend(const float* from, const float* to, float* out, int32_t frames) {
    if (position != length && divisor != 0) {
        for (int32_t i = 0; i < frames; ++i) {
            // The ramp can end inside a block: from position 1990 of 2000, ten frames are mixed
            // and the rest come from the second block.
            if (position != length) {
                const float t = static_cast<float>(position) / static_cast<float>(divisor);
                out[2 * i] = from[2 * i] * (1.0f - t) + to[2 * i] * t;
                out[2 * i + 1] = from[2 * i + 1] * (1.0f - t) + to[2 * i + 1] * t;
                ++position;
            } else {
                out[2 * i] = to[2 * i];
                out[2 * i + 1] = to[2 * i + 1];
            }
        }
        return;
    }
    if (to != out && frames > 0) std::memcpy(out, to, sizeof(float) * 2 * static_cast<size_t>(frames));
}
