/*
 * Formats a time as text and paints it glyph by glyph from two image strips. The owner's time,
 * format and shown flag are read when Draw runs: TimeText makes the string, MeasureText gives its
 * width for placing it, and the glyphs are then laid from the last to the first. The bitmaps are
 * made in the constructor, which takes the element's size from them, and again on each colour
 * update, which leaves that size as it was.
 */
#include "gui/deck/GUIDisplayTime.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/SkinImages.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int32_t kDigitFrames = 12;
constexpr int32_t kMinusFrame = 10;
constexpr int32_t kPlusFrame = 11;
constexpr int32_t kColonFrames = 2;
constexpr int32_t kColonFrame = 0;
constexpr int32_t kDotFrame = 1;
// The longest text drawn, terminator included.
constexpr size_t kMaxText = 30;

bool IsDigitGlyph(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+'; }

}  // namespace

CGUIDisplayTime::CGUIDisplayTime(std::u16string_view digitImageName) : mDigitImageName(digitImageName) {
    MakeBitmaps(CGUIBitmap::kNoTint);
    CTask::SetName(u"CGUIDisplayTime");
    const int32_t digitWidth = mDigits ? mDigits->mFrameWidth : 0;
    const int32_t digitHeight = mDigits ? mDigits->Height() : 0;
    const int32_t colonWidth = mColon ? mColon->Width() : 0;
    // Seven digit frames hold a sign and six digits, as in -12:34.56. A missing bitmap counts as
    // zero, so with neither image the element is 4 by 5 pixels.
    SetBounds(0, 0, 7 * digitWidth + colonWidth + 4, digitHeight + 5);
    SubscribeInternalMessage(kUpdateColors, this);
}

CGUIDisplayTime::~CGUIDisplayTime() { UnsubscribeInternalMessage(kUpdateColors, this); }

void CGUIDisplayTime::MakeBitmaps(uint32_t tint) {
    // Assigning the new pointers frees the earlier bitmaps. An image that is not found leaves a
    // null pointer, which the measuring and drawing code test for.
    const EmbeddedImage* digits = FindSkinImage(mDigitImageName);
    const EmbeddedImage* colon = FindSkinImage(u"colon_dot.png");
    mDigits = digits ? std::make_unique<CGUIBitmap>(digits, kDigitFrames, tint, true, 1.0f) : nullptr;
    mColon = colon ? std::make_unique<CGUIBitmap>(colon, kColonFrames, tint, true, 1.0f) : nullptr;
}

void CGUIDisplayTime::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                         const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    // Just the row is stored here; OnMessage turns it into the fill colour and the tint when
    // kUpdateColors arrives.
    for (int32_t i = 0; i < count; ++i)
        if (names[i] == u"text_bkcolor") mBackgroundThemeIndex = FindThemeColorIndex(values[i]);
}

bool CGUIDisplayTime::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kUpdateColors) return false;
    uint32_t tint = CGUIBitmap::kNoTint;
    if (mBackgroundThemeIndex >= 0) {
        mFillColor = GetThemeColor(mBackgroundThemeIndex);
        tint = mFillColor;
    }
    MakeBitmaps(tint);
    SetRedrawFlag(true);
    return false;
}

std::u16string CGUIDisplayTime::TimeText(float milliseconds, int32_t format) {
    if (format != kTenths && format != kHundredths) return {};
    // Whole tenths or hundredths of the magnitude: rounding happens before the split, so that a
    // carry reaches the minutes instead of showing 60 seconds.
    const double unitMs = format == kTenths ? 100.0 : 10.0;
    const int64_t perSecond = format == kTenths ? 10 : 100;
    // For 83456 ms in hundredths this gives 8346 units: 1 minute with 2346 left over, which splits
    // into 23 seconds and 46, so the text is 01:23.46.
    const int64_t units = std::llround(std::fabs(static_cast<double>(milliseconds)) / unitMs);
    const int64_t minutes = units / (60 * perSecond);
    const int64_t rest = units % (60 * perSecond);
    const int fractionDigits = format == kTenths ? 1 : 2;
    char text[kMaxText];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld.%0*lld", milliseconds < 0.0f ? "-" : "",
                  static_cast<long long>(minutes), static_cast<long long>(rest / perSecond), fractionDigits,
                  static_cast<long long>(rest % perSecond));
    return WideFromLatin1(text);
}

// Adds up the same advances that Draw makes for each glyph; if the two differ, the text is no
// longer centred.
int32_t CGUIDisplayTime::MeasureText(const char16_t* text) const {
    const int32_t digitWidth = mDigits ? mDigits->mFrameWidth : 0;
    const int32_t otherWidth = mColon ? mColon->mFrameWidth : digitWidth / 2;
    int32_t width = 0;
    for (const char16_t* c = text; *c; ++c) width += IsDigitGlyph(*c) ? digitWidth : otherWidth;
    return width;
}

void CGUIDisplayTime::Draw() {
    uint8_t rgb[3];
    ColorToRgbBytes(mFillColor, rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&mRect);
    // Cleared before the early return, so that a hidden element does not stay marked for redraw.
    SetRedrawFlag(false);
    if (!mShown || !mDigits) return;

    const std::u16string text = TimeText(mTime, mFormat);
    const int32_t textWidth = MeasureText(text.c_str());
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    int32_t endX = mRect.right - 1;
    int32_t top = mRect.top + 1;
    // With a width of 100 and a text of 80, endX moves in by 10 more pixels, leaving 9 free on the
    // left and 11 on the right. A text wider than the element keeps its end in place and runs past
    // the left edge.
    if (width - textWidth >= 2) {
        endX -= (width - textWidth) / 2;
        top = mRect.top + (height - mDigits->Height()) / 2;
    }
    const int32_t digitWidth = mDigits->mFrameWidth;
    const int32_t otherWidth = mColon ? mColon->mFrameWidth : digitWidth / 2;
    int32_t x = endX;
    // The test comes before the decrement, so the unsigned index visits the last character down to
    // 0 and an empty text draws nothing.
    for (size_t i = text.size(); i-- > 0;) {
        const char16_t c = text[i];
        if (IsDigitGlyph(c)) {
            x -= digitWidth;
            const int32_t frame = c == u'-' ? kMinusFrame : c == u'+' ? kPlusFrame : c - u'0';
            mDigits->DrawFrame(x, top, frame, false);
        } else {
            // The position moves even when there is no colon bitmap, which leaves a gap of half a
            // digit between the groups.
            x -= otherWidth;
            if (mColon && (c == u':' || c == u'.')) mColon->DrawFrame(x, top, c == u':' ? kColonFrame : kDotFrame, false);
        }
    }
}
