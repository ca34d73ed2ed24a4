#include "deck/SamplePlayerManager.h"

#include <algorithm>
#include <cmath>

CSamplePlayerManager* gSamplePlayerManager = nullptr;

CTurntableDecoder* CSamplePlayerManager::GetDecoder(int32_t index) {
    if (index < 0 || index >= mSlotCount || index >= kMaxSlots) return nullptr;
    return mSlots[index].decoder;
}

int32_t CSamplePlayerManager::GetLoopPanelSelection(int32_t i) {
    if (i < 0 || i >= mSlotCount || i >= kMaxSlots) return -1;
    return mSlots[i].playFromLoop.load(std::memory_order_relaxed);
}

bool CSamplePlayerManager::SelectLoopPanelSlot(int32_t i, int32_t slot) {
    if (i < 0 || i >= mSlotCount || i >= kMaxSlots) return false;
    return mSlots[i].playFromLoop.exchange(slot, std::memory_order_relaxed) != slot;
}

bool CSamplePlayerManager::CloseLoopPanel(int32_t i, int32_t value) {
    SelectLoopPanelSlot(i, value);
    return false;
}

void CSamplePlayerManager::ApplyGainRamp(float* block, int32_t frames, int32_t rampFrames, float startGain) {
    const float factors = mGain[0].load(std::memory_order_relaxed) * mGain[1].load(std::memory_order_relaxed);
    float gain = startGain;
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < 2; ++c) block[2 * i + c] = std::clamp(factors * gain * block[2 * i + c], -1.0f, 1.0f);
        if (rampFrames < 0 || i < rampFrames) gain += mFadeStep;
    }
}

void CSamplePlayerManager::Limit(float* block, int32_t frames) {
    float g = mLimiterGain;
    for (int32_t i = 0; i < 2 * frames; ++i) {
        g = g * 0.9999f + 0.0001f;
        const float magnitude = std::fabs(block[i]);
        if (g * magnitude > 1.0f) g = 1.0f / magnitude;
        block[i] *= g;
    }
    mLimiterGain = g;
}
