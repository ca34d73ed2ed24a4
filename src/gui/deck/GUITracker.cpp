/*
 * Paints a level bar: Draw picks the held peak or the plain value, then fills the zones left to
 * right over the track, each starting where ZoneEnd closed the one before.
 */
#include "gui/deck/GUITracker.h"

#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "platform/Threads.h"

#include <algorithm>

CGUITracker::CGUITracker() : mBackground(GetThemeColor(kRGBBackground)) {
    SetBounds(0, 0, 8, 4);
    SetResizable(true, false);
}

void CGUITracker::SetZone(int32_t i, uint32_t colour, float lower, bool clip) {
    if (i < 0 || i >= kMaxZones) return;
    Zone& zone = mZones[i];
    zone.red = static_cast<uint8_t>(colour >> 16);
    zone.green = static_cast<uint8_t>(colour >> 8);
    zone.blue = static_cast<uint8_t>(colour);
    zone.lower = lower;
    zone.clip = clip;
}

void CGUITracker::SetPeak(float peak) {
    mPeak = peak;
    mPeakTime = platform::MillisecondClock();
}

int32_t CGUITracker::ZoneEnd(int32_t i, float b) const {
    float c = i + 1 < mZoneCount ? mZones[i + 1].lower : 1.0f;
    if (mZones[i].clip && b <= c) c = b;
    const int32_t width = mRect.right - mRect.left;
    // At a width of 100, c = 0.5 gives 50 + 2 = 52 and c = 1 gives 97 + 2 = 99, so a full bar
    // leaves the last pixel column to the track.
    return std::max(0, std::min(width - 3, static_cast<int32_t>(static_cast<float>(width) * c))) + 2;
}

void CGUITracker::Draw() {
    if (mPeak >= mValue && platform::MillisecondClock() - mPeakTime > kPeakHoldMs) mPeak = -1.0f;
    SetDrawColor((kTrackFill >> 16) & 0xFF, (kTrackFill >> 8) & 0xFF, kTrackFill & 0xFF);
    FillRectForeground(&mRect);
    const float b = mPeakHold && mPeak > mValue ? mPeak : mValue;
    const int32_t count = std::clamp(mZoneCount, 0, kMaxZones);
    int32_t start = 0;
    // The walk ends at the first zone whose lower bound the value does not exceed, so zones must
    // be set in ascending order of their bounds.
    for (int32_t i = 0; i < count && b > mZones[i].lower; ++i) {
        const int32_t end = ZoneEnd(i, b);
        const CBigRect fill(mRect.top, mRect.bottom, mRect.left + start, mRect.left + end);
        SetDrawColor(mZones[i].red, mZones[i].green, mZones[i].blue);
        FillRectForeground(&fill);
        start = end;
    }
}
