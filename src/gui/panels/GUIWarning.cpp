/*
 * Drives a blinking notice from the task scheduler's polling: asking for its urgency is also what
 * makes it visible. A nonzero count and a show request attach it there, and each draw then records
 * the count and flips the icon's phase. A click clears count, drawn count and request together, so
 * the next warning needs both a new count and a new request.
 */
#include "gui/panels/GUIWarning.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIImage.h"
#include "gui/SkinImages.h"

namespace {

// Single line, vertically centred, no prefix processing.
constexpr uint32_t kTextFormat = 0x824;
constexpr int32_t kMessageFont = 1;

}  // namespace

// The attributes come last because a `message` among them is measured against the icon and placed
// from mRect.left.
CGUIWarning::CGUIWarning(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : mIcon(std::make_unique<CGUIImage>(FindSkinImage(u"warning.png"), GetThemeColor(kRGBTransparent))) {
    CTask::SetName(u"CGUIWarning");
    mRect = CBigRect(0, mIcon->GetLayoutHeight(), 0, mIcon->GetLayoutWidth());
    mLayoutWidth = mIcon->GetLayoutWidth();
    SetVisibleFlag(false);
    mVisibleWhenAttached = false;
    ApplyXmlAttributes(count, names, values);
}

CGUIWarning::~CGUIWarning() {
    if (mColorsSubscribed) UnsubscribeInternalMessage(kUpdateColors, this);
}

void CGUIWarning::SetMessage(std::u16string_view text) {
    mText = text;
    SelectFont(kMessageFont);
    const int32_t width = GetTextWidth(mText.c_str());
    const int32_t iconWidth = mIcon->GetLayoutWidth();
    mLayoutWidth = width + iconWidth;
    // The 8 leaves kTextGap on both sides of the text: with a 16 wide icon and a 100 wide text the
    // box is 124 wide, and the text starts at 20 and ends at 120.
    mRect.right = mRect.left + width + iconWidth + 8;
}

int32_t CGUIWarning::GetLayoutWidth() { return mLayoutWidth; }

void CGUIWarning::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                     const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"message") {
            SetMessage(values[i]);
        } else if (names[i] == u"message_color") {
            mMessageColor = ParseColor(values[i]) & 0xFFFFFF;
            mMessageColorRow = FindThemeColorIndex(values[i]);
            // The flag keeps a repeated `message_color` from subscribing twice, and tells the
            // destructor whether there is anything to leave.
            if (mMessageColorRow >= 0 && !mColorsSubscribed) {
                SubscribeInternalMessage(kUpdateColors, this);
                mColorsSubscribed = true;
            }
        }
    }
}

bool CGUIWarning::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kUpdateColors || mMessageColorRow < 0) return false;
    mMessageColor = GetThemeColor(mMessageColorRow) & 0xFFFFFF;
    SetNeedsRedraw(true);
    return false;
}

float CGUIWarning::GetUrgency(uint32_t now) {
    // A drawn count of 0 means no count has been drawn since the last click, so a warning already
    // on screen is not attached again.
    if (mCount != 0 && mDrawnCount == 0 && mShowRequest) {
        SetVisible(true);
        AttachToContainer(GetParent());
        mShowRequest = false;
    }
    // Unsigned subtraction survives the clock's wrap: last run 0xFFFFFF00 and now 0x400 give 1280
    // ms, which is due.
    const uint32_t since = now - mLastRunTime.load(std::memory_order_relaxed);
    return since > uint32_t(mBlinkPeriod) ? 1.0f : 0.0f;
}

std::u16string CGUIWarning::Formatted() const {
    std::u16string text;
    for (size_t i = 0; i < mFormat.size(); ++i) {
        if (mFormat[i] == u'%' && i + 1 < mFormat.size() && (mFormat[i + 1] == u'd' || mFormat[i + 1] == u'%')) {
            if (mFormat[i + 1] == u'%') {
                text += u'%';
            } else {
                char16_t digits[16];
                // Widened before negating, since -2147483648 has no positive int32_t counterpart.
                IntToDecimalText(uint32_t(mCount < 0 ? -int64_t(mCount) : mCount), digits);
                if (mCount < 0) text += u'-';
                text += digits;
            }
            ++i;
        } else {
            text += mFormat[i];
        }
    }
    // One "%d" grows the text by at most 9 characters ("-2147483648" for two), so the cut needs at
    // least two of them.
    if (text.size() > mFormat.size() + kFormatSlack) text.resize(mFormat.size() + kFormatSlack);
    return text;
}

void CGUIWarning::Draw() {
    PaintParentBackground(&mRect);
    if (mBlinkOn) mIcon->AlphaBlendElementBitmap(mRect.left, mRect.top);
    const CBigRect textRect(mRect.top + kTextGap, mRect.bottom, mRect.left + mIcon->GetLayoutWidth() + kTextGap,
                            mRect.right);
    if (!mFormat.empty()) mText = Formatted();
    SelectFont(kMessageFont);
    uint8_t text[3], background[3];
    ColorToRgbBytes(mMessageColor, text);
    GetThemeColorRgb(background, kRGBBackground);
    SetTextColors(text, background);
    DrawTextInRect(mText.c_str(), &textRect, kTextFormat);
    // The phase follows draws, not time, so a redraw for another reason also flips the icon.
    mBlinkOn = !mBlinkOn;
    mDrawnCount = mCount;
    SetRedrawFlag(false);
}

bool CGUIWarning::HitTest(int32_t x, int32_t y) { return mVisible && mRect.ContainsPoint(x, y); }

bool CGUIWarning::OnMouseDown(int32_t, int32_t, uint16_t) {
    if (mCount == 0 && mFormat.empty()) return false;
    mCount = mDrawnCount = 0;
    mShowRequest = false;
    HideAndRepaintBackground();
    return false;
}
