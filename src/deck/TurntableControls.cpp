// The on-screen transport's signed speed and the setup values
// that the central controller hands it.
#include "deck/TurntableDecoder.h"

#include "platform/Threads.h"

#include <cmath>

void CTurntableDecoder::SetInternalSpeed(double speed) {
    if (!std::isfinite(speed)) return;
    SetPitch(std::fabs(speed));
    mVelocity.SetReverse(speed < 0.0);
    RefreshSpeedFromVelocity();
}

void CTurntableDecoder::StampActivity() {
    mActivityTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    mActivityStamped.store(true, std::memory_order_relaxed);
}

void CTurntableDecoder::SetHighQualityResampler(bool on) {
    mHighQualityResampler.store(on ? 1 : 0, std::memory_order_relaxed);
    mResampler.mMode.store(on ? CResampler::kTableSinc : CResampler::kCubic, std::memory_order_relaxed);
}
