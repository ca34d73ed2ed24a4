/*
 * Scales stereo blocks by a gain that moves frame by frame towards a target, and keeps the reached
 * gain for the next block.
 */
#include "audio/DuckingFader.h"

float* CDuckingFader::Process(float* block, int32_t frames) {
    const double t = mTarget.load(std::memory_order_relaxed);
    const double up = mRisingStep.load(std::memory_order_relaxed);
    const double down = mFallingStep.load(std::memory_order_relaxed);
    double c = mGain;
    for (int32_t i = 0; i < frames; ++i) {
        // A step that would pass the target lands on it: from 0.105 with a step of -0.01 towards
        // 0.1 it gives 0.1, not 0.095.
        if ((t > c && c + up > t) || (c > t && c + down < t)) {
            c = t;
        } else if (t > c) {
            // Waits out the hold before rising.
            const int32_t hold = mHoldFrames.load(std::memory_order_relaxed);
            if (hold > 0)
                mHoldFrames.store(hold - 1, std::memory_order_relaxed);
            else
                c += up;
        } else if (c > t) {
            c += down;
        }
        block[2 * i] = static_cast<float>(block[2 * i] * c);
        block[2 * i + 1] = static_cast<float>(block[2 * i + 1] * c);
    }
    mGain = c;
    return block;
}
