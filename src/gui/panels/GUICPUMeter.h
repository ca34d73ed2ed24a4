// CGUICPUMeter: the machine's processor load as a tracker bar. About 20 times a second it samples
// the system's idle, kernel and user times (platform/SystemTimes), keeps the last 16 loads and moves
// the bar a tenth of the way to their mean. Green up to 80 %, a red block from 80 % to the end when
// the load is higher; a peak reached at 90 % or more stays 5 seconds. GUI thread (its task).
#pragma once

#include "gui/deck/GUITracker.h"
#include "platform/SystemTimes.h"

#include <cstdint>

class CGUICPUMeter : public CGUITracker {
public:
    static constexpr int32_t kSampleCount = 16;
    // Samples lie at least this far apart.
    static constexpr uint32_t kSamplePeriodMs = 51;
    // Only a value at or above this renews the peak's time.
    static constexpr float kPeakStampThreshold = 0.9f;
    static constexpr float kSmoothing = 0.1f;

    CGUICPUMeter();
    ~CGUICPUMeter() override;

    // Due (1) once kSamplePeriodMs have passed since the last sample, else 0.
    float GetUrgency(uint32_t now) override;
    // Takes a sample, moves the value towards the mean of the samples, raises the peak and draws
    // when the bar looks different.
    void Run() override;

    // The load since the previous sample, 0 to 1. The first sample, and any taken while the times
    // cannot be read, count as 0; a sample with no processor time elapsed repeats the previous one.
    float SampleLoad();

private:
    uint32_t mSampleTime = 0;
    platform::SystemTimes mPrevious;
    bool mFirstSample = true;
    float mLastLoad = 0.0f;
    float mSamples[kSampleCount] = {};
    int32_t mNextSample = 0;
    int32_t mDrawnEnd = -1;
};
