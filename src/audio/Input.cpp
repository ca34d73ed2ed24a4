/*
 * Overwrites the block rather than adding to it; a lone left or right pointer counts as no source,
 * so the caller's samples then stay as they were.
 */
#include "audio/Input.h"

#include <cstring>

float* CInput::Process(float* block, int32_t frames) {
    if (frames <= 0) return block;
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    if (mMute.load(std::memory_order_relaxed)) {
        std::memset(block, 0, bytes);
    } else if (mInterleaved) {
        std::memcpy(block, mInterleaved, bytes);
    } else if (mLeft && mRight) {
        for (int32_t i = 0; i < frames; ++i) {
            block[2 * i] = mLeft[i];
            block[2 * i + 1] = mRight[i];
        }
    }
    return block;
}
