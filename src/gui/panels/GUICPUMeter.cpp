#include "gui/panels/GUICPUMeter.h"

#include "platform/Threads.h"

#include <algorithm>

CGUICPUMeter::CGUICPUMeter() {
    CTask::SetName(u"CGUICPUMeter");
    mZoneCount = 2;
    SetZone(0, 0x00D000, 0.0f, true);
    SetZone(1, 0xFF0000, 0.8f, false);
    mPeakHold = true;
    Activate();
}

CGUICPUMeter::~CGUICPUMeter() { Deactivate(); }

float CGUICPUMeter::GetUrgency(uint32_t now) { return now - mSampleTime < kSamplePeriodMs ? 0.0f : 1.0f; }

float CGUICPUMeter::SampleLoad() {
    mSampleTime = platform::MillisecondClock();
    platform::SystemTimes now;
    if (!platform::ReadSystemTimes(now)) {
        mLastLoad = 0.0f;
        return 0.0f;
    }
    const uint64_t idle = now.idle - mPrevious.idle;
    const uint64_t total = (now.kernel - mPrevious.kernel) + (now.user - mPrevious.user);
    mPrevious = now;
    if (mFirstSample) {
        mFirstSample = false;
        mLastLoad = 0.0f;
        return 0.0f;
    }
    // No tick of processor time since the previous sample: nothing new is known.
    if (total == 0) return mLastLoad;
    const double busy = static_cast<double>(total) - static_cast<double>(idle);
    mLastLoad = static_cast<float>(std::clamp(busy / static_cast<double>(total), 0.0, 1.0));
    return mLastLoad;
}

void CGUICPUMeter::Run() {
    mSamples[mNextSample] = SampleLoad();
    mNextSample = (mNextSample + 1) % kSampleCount;
    float sum = 0.0f;
    for (float sample : mSamples) sum += sample;
    const float mean = sum / static_cast<float>(kSampleCount);
    mValue += (mean - mValue) * kSmoothing;
    if (mPeak < mValue) {
        mPeak = mValue;
        if (mValue >= kPeakStampThreshold) mPeakTime = platform::MillisecondClock();
    }
    CGUITaskElement::Run();
}
