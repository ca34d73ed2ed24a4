/*
 * Keeps a progress fraction that other threads may set and paints it as two flat rectangles side
 * by side. SetProgress clamps and stores the value under mProgressLock and asks for a redraw; Draw
 * later reads it under the same lock and works the split out afresh. The colours are kept as plain
 * 0xRRGGBB values next to the theme rows they may follow, and kUpdateColors refreshes those whose
 * row is not negative.
 */
#include "gui/panels/GUIProgressBar.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"

#include <algorithm>

namespace {

// NaN shows an empty bar, as a value below 0 does.
float ClampFraction(float value) { return value > 0.0f ? std::min(value, 1.0f) : 0.0f; }

uint32_t Rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
}

}  // namespace

CGUIProgressBar::CGUIProgressBar() : mBackgroundRow(kRGBProgressBackground), mBarRow(kRGBProgressBar) {
    SetResizableBoth(true);
    mFilledWidth = mRect.right - mRect.left;
    SubscribeInternalMessage(kUpdateColors, this);
}

CGUIProgressBar::~CGUIProgressBar() { UnsubscribeInternalMessage(kUpdateColors, this); }

bool CGUIProgressBar::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id == kUpdateColors) {
        if (mBackgroundRow >= 0) mBackgroundColor = GetThemeColor(mBackgroundRow) & 0xFFFFFF;
        if (mBarRow >= 0) mBarColor = GetThemeColor(mBarRow) & 0xFFFFFF;
        SetNeedsRedraw(true);
    }
    return true;
}

// Lasts only until the next kUpdateColors while mBackgroundRow names a row, as OnMessage then
// overwrites the colour.
void CGUIProgressBar::SetBackgroundColor(uint8_t red, uint8_t green, uint8_t blue) {
    mBackgroundColor = Rgb(red, green, blue);
}

void CGUIProgressBar::SetBarColor(uint8_t red, uint8_t green, uint8_t blue) { mBarColor = Rgb(red, green, blue); }

void CGUIProgressBar::SetBarColorIndex(int32_t row) { mBarRow = row; }

void CGUIProgressBar::SetProgress(float value) {
    value = ClampFraction(value);
    CLockGuard guard(mProgressLock);
    bool changed;
    // Pixel mode on a bar 200 pixels wide: 0.503 and 0.504 both cut down to 100 filled pixels, so
    // going from one to the other asks for no redraw.
    if (mPixelMode) {
        const int32_t filled = static_cast<int32_t>(static_cast<float>(mRect.right - mRect.left) * value);
        changed = filled != mFilledWidth;
        mFilledWidth = filled;
    } else {
        changed = value != mValue;
    }
    // Stored even when nothing is redrawn, so GetProgress stays exact. The comparison above needs
    // the old value, so this comes after it.
    mValue = value;
    if (changed) RequestRedraw();
}

float CGUIProgressBar::GetProgress() const {
    CLockGuard guard(mProgressLock);
    return mValue;
}

int32_t CGUIProgressBar::GetFilledWidth() const {
    CLockGuard guard(mProgressLock);
    return mFilledWidth;
}

void CGUIProgressBar::DrawBar() {
    CLockGuard guard(mProgressLock);
    const float value = ClampFraction(mValue);
    // Worked out from the fraction, not from mFilledWidth, which SetProgress updates only in pixel
    // mode. A quarter of 200 pixels fills left to left + 50, and the rest starts at that same
    // edge, so there is no gap or overlap.
    const int32_t width = static_cast<int32_t>(static_cast<float>(mRect.right - mRect.left) * value);
    const CBigRect filled(mRect.top, mRect.bottom, mRect.left, mRect.left + width);
    const CBigRect rest(mRect.top, mRect.bottom, mRect.left + width, mRect.right);
    uint8_t rgb[3];
    ColorToRgbBytes(mBarColor, rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&filled);
    ColorToRgbBytes(mBackgroundColor, rgb);
    SetBackgroundDrawColor(rgb[0], rgb[1], rgb[2]);
    ApplyBackgroundColor();
    FillRectBackground(&rest);
}

void CGUIProgressBar::Draw() {
    SetNeedsRedraw(false);
    DrawBar();
}

bool CGUIProgressBar::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

void CGUIProgressBar::SetSize(int32_t width, int32_t height) {
    CGUIElement::SetSize(width, height);
    CLockGuard guard(mProgressLock);
    // The base call has set the new rectangle. In pixel mode the next SetProgress compares with
    // this full width, so a fraction that fills less of the bar counts as a change and redraws.
    mFilledWidth = mRect.right - mRect.left;
}

void CGUIProgressBar::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                         const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    ApplyProgressBarAttributes(count, names, values);
}

void CGUIProgressBar::ApplyProgressBarAttributes(int32_t count, const std::u16string_view* names,
                                                 const std::u16string_view* values) {
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"task") {
            mPixelMode = IsTrueAttribute(value);
        } else if (name == u"progress") {
            SetProgress(static_cast<float>(ParseDecimalNumber(value)));
        } else if (name == u"min_width") {
            mMinBarWidth = ParseDecimal(value);
        } else if (name == u"min_height") {
            mMinBarHeight = ParseDecimal(value);
        } else if (name == u"bar_color" || name == u"background") {
            uint8_t rgb[3];
            ColorToRgbBytes(ParseColor(value), rgb);
            // A negative row makes OnMessage leave this colour alone; otherwise the theme row
            // takes over at the next kUpdateColors.
            const int32_t row = FindThemeColorIndex(value);
            if (name == u"bar_color") {
                SetBarColor(rgb[0], rgb[1], rgb[2]);
                SetBarColorIndex(row);
            } else {
                SetBackgroundColor(rgb[0], rgb[1], rgb[2]);
                mBackgroundRow = row;
            }
        }
    }
}
