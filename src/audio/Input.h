// CInput: a device input pair brought into the graph. The mixer callback points it at the current
// callback's planar input samples (or an interleaved block) before the chains run.
#pragma once

#include "audio/AudioProcessingComponent.h"

#include <atomic>

class CInput : public CAudioProcessingComponent {
public:
    // Muted: silence. Else the interleaved source when set, else the two channels interleaved,
    // else the block is left as it is.
    float* Process(float* block, int32_t frames) override;

    const float* mLeft = nullptr;
    const float* mRight = nullptr;
    const float* mInterleaved = nullptr;
    std::atomic<bool> mMute{false};
};
