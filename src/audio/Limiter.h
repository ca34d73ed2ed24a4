// CLimiter: the output limiter. Its gain recovers towards 1 with a time constant of 10000 frames
// and drops at once so that no sample passes full scale. Each block with a hit adds one to its hit
// counter, an atomic of the audio engine that the GUI's limiter indicator reads on its own thread.
#pragma once

#include "audio/AudioProcessingComponent.h"

#include <atomic>
#include <cstdint>

class CLimiter : public CAudioProcessingComponent {
public:
    float* Process(float* block, int32_t frames) override;

    float mGain = 1.0f;
    int32_t mMode = 0;  // the only mode: limiting
    std::atomic<int32_t>* mHits = nullptr;  // the counter of blocks with a hit, or none
};

// The blocks in which the master or a direct output limited, since the start: what the "Limiter
// Indicator" shows. Written by the audio thread, read by the GUI thread.
extern std::atomic<int32_t> gLimiterHits;
