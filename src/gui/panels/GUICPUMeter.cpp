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
    const uint32_t now = platform::MillisecondClock();
    if (mPeak < mValue) {
        mPeak = mValue;
        if (mValue >= kPeakStampThreshold) mPeakTime = now;
    }
    // Drawn only when the bar would look different: its end moved by a pixel, or a held peak is due
    // to go. A machine at a steady load leaves the window at rest.
    const float shown = mPeakHold && mPeak > mValue ? mPeak : mValue;
    const int32_t end = static_cast<int32_t>(shown * static_cast<float>(mRect.right - mRect.left));
    const bool peakDue = mPeakHold && mPeak > mValue && now - mPeakTime > kPeakHoldMs;
    if (end == mDrawnEnd && !peakDue && !IsRedrawPending()) {
        mLastRunTime.store(now, std::memory_order_relaxed);
        return;
    }
    mDrawnEnd = end;
    CGUITaskElement::Run();
}
