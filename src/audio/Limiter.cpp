/*
 * One gain, kept in mGain between blocks, scales both sides of a frame, so limiting one side
 * lowers the other equally.
 */
#include "audio/Limiter.h"

#include <algorithm>
#include <cmath>

std::atomic<int32_t> gLimiterHits{0};

float* CLimiter::Process(float* block, int32_t frames) {
    float g = mGain;
    bool hit = false;
    for (int32_t i = 0; i < frames; ++i) {
        float& left = block[2 * i];
        float& right = block[2 * i + 1];
        g = g * 0.9999f + 0.0001f;
        const float l = std::fabs(left);
        const float r = std::fabs(right);
        // At gain 1, a peak of 2.0 sets the gain to 0.5.
        if (g * l > 1.0f) g = 1.0f / l, hit = true;
        if (g * r > 1.0f) g = 1.0f / r, hit = true;
        left = std::clamp(left * g, -1.0f, 1.0f);
        right = std::clamp(right * g, -1.0f, 1.0f);
    }
    mGain = g;
    if (hit && mHits) mHits->fetch_add(1, std::memory_order_relaxed);
    return block;
}
