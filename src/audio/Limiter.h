// CLimiter: the output limiter. Its gain recovers towards 1 with a time constant of 10000 frames
// and drops at once so that no sample passes full scale; a hit lights the indicator element.
#pragma once

#include "audio/AudioProcessingComponent.h"

class CGUIHoldIndicator;

class CLimiter : public CAudioProcessingComponent {
public:
    float* Process(float* block, int32_t frames) override;

    float mGain = 1.0f;
    int32_t mMode = 0;  // the only mode: limiting
    CGUIHoldIndicator* mIndicator = nullptr;  // "Limiter Indicator", or none
};
