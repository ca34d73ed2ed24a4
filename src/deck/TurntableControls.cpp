// The playback engine's mode switch, the on-screen transport's signed speed and the setup values
// that the central controller hands it.
#include "deck/TurntableDecoder.h"

#include "platform/Threads.h"

#include <cmath>

void CTurntableDecoder::SetInternalMode(bool on) {
    if (on == mInternalMode.load(std::memory_order_relaxed)) return;
    if (on) {
        // No platter input moves the deck yet: its mean platter speed is 0, which pauses it.
        SetPaused(true, true, false);
        mRelativeMode = false;
    }
    mInternalMode = on;
    mBrakeFraction = 0.0;
    mStartRampDeficit = 0.0;
    mStartRampTime = 0.0;
}

void CTurntableDecoder::SetInternalSpeed(double speed) {
    if (!std::isfinite(speed)) return;
    SetPitch(std::fabs(speed));
    mVelocity.SetReverse(speed < 0.0);
    RefreshSpeedFromVelocity();
}

double CTurntableDecoder::GetMeanPlaybackSpeed() {
    CLockGuard guard(mLock);
    double sum = 0.0;
    for (double speed : mSpeedHistory) sum += speed;
    return sum / kSpeedHistorySize;
}

void CTurntableDecoder::StampActivity() {
    mActivityTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    mActivityStamped.store(true, std::memory_order_relaxed);
}

void CTurntableDecoder::SetHighQualityResampler(bool on) {
    mHighQualityResampler.store(on ? 1 : 0, std::memory_order_relaxed);
    mResampler.mMode.store(on ? CResampler::kTableSinc : CResampler::kCubic, std::memory_order_relaxed);
}
