/*
 * Turns the deck engine's mean signal amplitude and quality into two pixel lengths and a shade of
 * red, and paints them over a dark track. Measure takes the readings for both Tick and Draw: Draw
 * keeps what it painted in mShown, and Tick asks for a redraw once a new measurement differs from
 * it. Without a deck engine the track alone is drawn.
 */
#include "gui/deck/GUIQualityIndicator.h"

#include "deck/TurntableDecoder.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr uint32_t kTrackColour = 0x181818;
constexpr uint32_t kCleanColour = 0x666666;
}  // namespace

CGUIQualityIndicator::CGUIQualityIndicator() {
    CTask::SetName(u"CGUIQualityIndicator");
    mBackgroundColour = static_cast<int32_t>(GetThemeColor(kRGBBackground));
    mRect = CBigRect(0, 4, 0, 8);
    mResizableH = true;
}

void CGUIQualityIndicator::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                              const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
}

// Adding 0.5 before truncating rounds to the nearest pixel, and good cannot pass total because q
// is at most 1. Amplitude 0.8 and quality 0.5 over 100 pixels give 40 and 80.
CGUIQualityIndicator::Bar CGUIQualityIndicator::BarOf(double amplitude, double quality, int32_t width) {
    const double a = std::clamp(amplitude, 0.0, 1.0);
    const double q = std::clamp(quality, 0.0, 1.0);
    return {static_cast<int32_t>(std::trunc(q * a * width + 0.5)), static_cast<int32_t>(std::trunc(a * width + 0.5))};
}

// Quality 0.5 gives 25.5 + 204 = 229.5, cut to 229, which is 0xE50000 once shifted into the red
// byte.
uint32_t CGUIQualityIndicator::RedOf(double quality) {
    const double q = std::clamp(quality, 0.0, 1.0);
    return static_cast<uint32_t>(std::trunc((1.0 - q) * 51.0 + 204.0)) << 16;
}

CGUIQualityIndicator::Shown CGUIQualityIndicator::Measure() {
    Shown now;
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder) return now;
    // The engine keeps the signal's last 1000 amplitude readings as its playback-speed history; its
    // quality read-out is measured against the same mean.
    const double amplitude = std::min(decoder->GetMeanPlaybackSpeed(), 1.0);
    const double quality = decoder->GetSignalQuality();
    now.decoder = true;
    now.bar = BarOf(amplitude, quality, mRect.right - mRect.left);
    now.red = RedOf(quality);
    return now;
}

void CGUIQualityIndicator::Tick() {
    // Until the first Draw, mShown holds nothing that was painted, so the comparison is skipped.
    if (!mDrawn || !(Measure() == mShown)) SetNeedsRedraw(true);
}

void CGUIQualityIndicator::Draw() {
    FillRectWithColour(mRect, kTrackColour);
    mShown = Measure();
    mDrawn = true;
    if (!mShown.decoder) return;
    const Bar bar = mShown.bar;
    if (bar.good < bar.total)
        FillRectWithColour(CBigRect(mRect.top, mRect.bottom, mRect.left + bar.good, mRect.left + bar.total), mShown.red);
    if (bar.good > 0) FillRectWithColour(CBigRect(mRect.top, mRect.bottom, mRect.left, mRect.left + bar.good), kCleanColour);
}
