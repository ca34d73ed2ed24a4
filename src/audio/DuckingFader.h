// CDuckingFader: the talk-over ducking gain. The gain moves towards its target by a rising or a
// falling step per frame; before it rises again it waits out a hold count. The talk-over control
// sets the target, steps and hold from another thread.
#pragma once

#include "audio/AudioProcessingComponent.h"

#include <atomic>

class CDuckingFader : public CAudioProcessingComponent {
public:
    float* Process(float* block, int32_t frames) override;

    std::atomic<double> mDuckLevel{0.1};
    double mGain = 1.0;                      // current gain (audio thread)
    std::atomic<double> mTarget{1.0};
    std::atomic<double> mFallingStep{0.0};  // per frame, negative or 0
    std::atomic<double> mRisingStep{0.0};   // per frame, positive or 0
    std::atomic<int32_t> mHoldFrames{0};
};
