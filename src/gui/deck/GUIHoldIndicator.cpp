/*
 * Turns two event counts into a coloured dot that steps down from a hold count to 0. At each
 * urgency check the increments of the watched counters are added to the element's own counts,
 * those counts are compared with the values last taken, and a difference puts the state back to
 * the hold count. The state then falls by the whole fade periods that have passed on the
 * millisecond clock. Drawing maps the state to a colour and records which state it showed. The
 * next check reads that record to decide whether a redraw is due and whether the period clock
 * starts anew.
 */
#include "gui/deck/GUIHoldIndicator.h"

#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/LayoutManager.h"
#include "platform/GdiFont.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The layout manager's screen index of the set-up screen, the only one on which masked events show.
constexpr int32_t kSetupScreenIndex = 2;
constexpr int32_t kMessageGap = 8;
constexpr int32_t kMessageFont = 1;
constexpr uint32_t kTextLeftCentred = 0x824;

// Packs three bytes in red, green, blue order: {204, 136, 0} becomes 0xCC8800.
uint32_t Rgb(const uint8_t* c) { return (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2]; }

void Copy(uint8_t* to, const uint8_t* from) { std::copy(from, from + 3, to); }

// Without a font the width counts as 0, so a message then adds no text width to the element.
int32_t MessageWidth(const std::u16string& text) {
    const auto font = GetFont(kMessageFont);
    return font ? font->TextWidth(text.c_str()) : 0;
}

std::u16string TotalLine(const char* label, int32_t count) {
    std::u16string line = WideFromLatin1(label);
    line += WideFromLatin1(std::to_string(count));
    return line;
}

}  // namespace

CGUIHoldIndicator::CGUIHoldIndicator() {
    CTask::SetName(u"CGUIHoldIndicator");
    mStateTime = platform::MillisecondClock();
}

CGUIHoldIndicator::CGUIHoldIndicator(int32_t count, const std::u16string_view* names,
                                     const std::u16string_view* values)
    : CGUIHoldIndicator() {
    ApplyXmlAttributes(count, names, values);
}

CGUIHoldIndicator::CGUIHoldIndicator(std::u16string_view name, const std::atomic<int32_t>* counter)
    : CGUIHoldIndicator() {
    SetName(std::u16string(name).c_str());
    WatchUnmaskedCount(counter);
}

// Reads the watched counters one last time, so they must still be alive here; increments since the
// last urgency check thus reach the logged totals.
CGUIHoldIndicator::~CGUIHoldIndicator() {
    // Only the counts: the layout manager may be going away around the element.
    TakeWatchedCount();
    const char16_t* name = GetName();
    AppendToDataFile(name ? name : u"", kDropoutCountLog, true);
    AppendToDataFile(TotalLine("Total Unmasked Dropouts: ", GetUnmaskedCount()).c_str(), kDropoutCountLog, true);
    AppendToDataFile(TotalLine("Total Masked Dropouts: ", GetMaskedCount()).c_str(), kDropoutCountLog, true);
}

void CGUIHoldIndicator::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                           const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"indicator_size") {
            const int32_t size = ParseDecimal(value);
            // CBigRect takes top, bottom, left, right. This replaces the whole rect, so the size
            // has to come before a message in the attribute list, because a message widens the
            // rect that is there.
            SetRect(CBigRect(0, size, 0, size));
        } else if (name == u"message") {
            SetMessage(std::u16string(value).c_str());
        } else if (name == u"background") {
            mBackgroundColour = ParseColor(value);
            // The lasting effect is on the idle colour: Draw sets mBackgroundColour afresh from
            // the theme.
            ColorToRgbBytes(mBackgroundColour, mIdleColour);
        } else if (name == u"text_color") {
            GetThemeColorRgb(mTextColour, FindThemeColorIndex(value));
        }
    }
}

void CGUIHoldIndicator::SetMessage(const char16_t* text) {
    if (!mMessage.empty()) mRect.right -= MessageWidth(mMessage) + kMessageGap;
    mMessage = text ? text : u"";
    if (!mMessage.empty()) mRect.right = mRect.left + 2 * MessageWidth(mMessage) + kMessageGap;
    SetNeedsRedraw(true);
}

void CGUIHoldIndicator::WatchUnmaskedCount(const std::atomic<int32_t>* counter) {
    mWatched = counter;
    // The present value is the baseline: with 7 already counted, a next reading of 9 adds 2
    // events.
    mWatchedSeen = counter ? counter->load(std::memory_order_relaxed) : 0;
}

void CGUIHoldIndicator::WatchMaskedCount(const std::atomic<int32_t>* counter) {
    mWatchedMasked = counter;
    mWatchedMaskedSeen = counter ? counter->load(std::memory_order_relaxed) : 0;
}

// Adds differences instead of copying the counter, because the Signal methods add to the same
// totals from other threads. The value just read becomes the new baseline, so an increment that
// arrives after the load is picked up at the next look. The masked counter goes first because the
// method returns early when no unmasked counter is watched.
void CGUIHoldIndicator::TakeWatchedCount() {
    if (mWatchedMasked) {
        const int32_t now = mWatchedMasked->load(std::memory_order_relaxed);
        if (now != mWatchedMaskedSeen) {
            mMaskedCount.fetch_add(now - mWatchedMaskedSeen, std::memory_order_relaxed);
            mWatchedMaskedSeen = now;
        }
    }
    if (!mWatched) return;
    const int32_t now = mWatched->load(std::memory_order_relaxed);
    if (now != mWatchedSeen) {
        mUnmaskedCount.fetch_add(now - mWatchedSeen, std::memory_order_relaxed);
        mWatchedSeen = now;
    }
}

// Several events between two looks raise the state once; the totals still hold their exact number.
void CGUIHoldIndicator::TakeEvents() {
    TakeWatchedCount();
    const int32_t unmasked = GetUnmaskedCount();
    if (unmasked != mTakenUnmasked) {
        mTakenUnmasked = unmasked;
        mState = mHoldCount;
        mUnmaskedFlag = true;
    }
    const int32_t masked = GetMaskedCount();
    if (masked != mTakenMasked) {
        // Marked as taken on whichever screen shows, so that masked events from before do not
        // light the dot when the set-up screen opens later.
        mTakenMasked = masked;
        if (gLayoutManager && gLayoutManager->GetCurrentScreen() == kSetupScreenIndex) {
            mState = mHoldCount;
            mMaskedFlag = true;
        }
    }
}

// Until a draw has recorded a lit state, each check sets the clock to now, so the first period
// runs from about the moment the dot appears.
void CGUIHoldIndicator::UpdateState(uint32_t now) {
    TakeEvents();
    // An event while the dot is lit does not restart the period: the dot steps on from its first.
    if (mState != 0 && mShownState == 0) mStateTime = now;
    const uint32_t period = static_cast<uint32_t>(std::max(mFadePeriod, 1));
    // With a period of 1000 and 2500 ms gone, the state falls by 2 and the clock moves on by 2000,
    // so the remaining 500 ms count towards the next step. The unsigned difference stays right
    // when the millisecond clock wraps round.
    if (now - mStateTime > period) {
        const uint32_t periods = (now - mStateTime) / period;
        mStateTime += periods * period;
        mState = static_cast<int32_t>(std::max<int64_t>(0, int64_t(mState) - int64_t(periods)));
    }
}

float CGUIHoldIndicator::GetUrgency(uint32_t now) {
    UpdateState(now);
    // In state 1 the colour changes continuously, so each check asks for a redraw; the other
    // states need one only when the stage changes.
    if (mState == 1 || mState != mShownState) SetNeedsRedraw(true);
    // The dot fades with the clock, which wakes nothing: the task never rests.
    return RedrawUrgency(now);
}

uint32_t CGUIHoldIndicator::GetCurrentColour() const { return Rgb(mCurrentColour); }

// Works on squared distances from the square's centre. For n = 16 the centre is 7.5, pixels up to
// 7.125 squared (50.77) stay as they are, and those from 7.875 squared (62.02) take the
// background. One at offsets 7.5 and 0.5 has q = 56.5, so d is the root of 56, 7.483, and the
// background weighs about 0.48.
void CGUIHoldIndicator::ShapeDisc(uint32_t* pixels, int32_t stride, int32_t n, uint32_t background) {
    const double centre = (n - 1) / 2.0;
    const double inner = std::pow(n / 2.0 - 0.875, 2.0), outer = std::pow(n / 2.0 - 0.125, 2.0);
    // Squares in 8.8 fixed point, each truncated to 1/256.
    const auto square = [](double v) { return std::trunc(v * v * 256.0) / 256.0; };
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            const double q = square(i - centre) + square(j - centre);
            if (q <= inner) continue;
            // The stride counts pixels, not bytes.
            uint32_t& pixel = pixels[size_t(j) * size_t(stride) + size_t(i)];
            if (q >= outer) {
                pixel = 0xFF000000u | background;
                continue;
            }
            const double d = std::sqrt(std::trunc(q));
            // The whole part of q can lie below the inner edge: the weight stays within the blend.
            const auto h = static_cast<uint32_t>(std::clamp(std::trunc((d - centre + 0.5) * 65536.0), 0.0, 65535.0));
            uint32_t out = 0xFF000000u;
            for (int shift : {16, 8, 0}) {
                const uint32_t b = (background >> shift) & 0xFF, p = (pixel >> shift) & 0xFF;
                // The two weights add up to 65535 while the shift divides by 65536, so a channel
                // that is 255 on both sides comes out as 254.
                out |= ((b * h + p * (65535u - h)) >> 16) << shift;
            }
            pixel = out;
        }
    }
}

void CGUIHoldIndicator::Draw() {
    // Nothing is drawn and mShownState is not updated. If the dot was last drawn idle, a new state
    // therefore holds its count instead of running down unseen.
    if (mRect.left < 0 || mRect.top < 0) return;
    const uint32_t now = platform::MillisecondClock();
    const int32_t s = mState;
    bool shown = s != 0;
    if (s == mHoldCount) {
        // The unmasked colour is copied second so that it wins when both kinds are pending. The
        // flags stay up, since the next stage needs them to choose its own colour.
        if (mMaskedFlag) Copy(mCurrentColour, mMaskedColour);
        if (mUnmaskedFlag) Copy(mCurrentColour, mFirstColour);
    } else if (s >= 2 && s < mHoldCount) {
        // Lowering the flags applies the colour once; the following stages keep what is in
        // mCurrentColour.
        if (mMaskedFlag) {
            Copy(mCurrentColour, mMaskedColour);
            mMaskedFlag = false;
        }
        if (mUnmaskedFlag) {
            Copy(mCurrentColour, mLaterColour);
            mUnmaskedFlag = false;
        }
    } else if (s == 1) {
        const int32_t period = std::max(mFadePeriod, 1);
        // e runs from 0 to 255 over the last period. At 200 of 1000 ms it is 51 and the dot still
        // shows; from 220 ms it is 56, 255 - 56 falls below 200, and the dot is no longer drawn.
        // The blend starts from the colour the previous draw left, so the steps build on one
        // another.
        const int32_t e = static_cast<int32_t>(std::min<int64_t>(int64_t(now - mStateTime), period) * 255 / period);
        for (int k = 0; k < 3; ++k) mCurrentColour[k] = static_cast<uint8_t>((mCurrentColour[k] * (255 - e) + mIdleColour[k] * e) >> 8);
        shown = 255 - e >= 200;
    } else if (s == 0) {
        Copy(mCurrentColour, mIdleColour);
    }

    mBackgroundColour = GetThemeColor(kRGBBackground);
    FillRectWithColour(mRect, mBackgroundColour);
    PaintParentBackground(&mRect);
    // The disc's edge blends into what its surroundings show: the panel under it, where there is one.
    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    const int32_t height = mRect.bottom - mRect.top;
    const int32_t n = std::min(mRect.right - mRect.left, height);
    // ShapeDisc writes without bounds checks, so the whole square must lie within the draw target;
    // otherwise the dot stays square.
    const bool inside = n > 0 && gDrawTarget && mRect.left + n <= gDrawTarget->Width() &&
                        mRect.top + n <= gDrawTarget->Height() && GetPixelBuffer(pixels, stride);
    // Has to be read before the dot's square is filled, while the top-left pixel still shows the
    // surroundings.
    if (inside) mBackgroundColour = pixels[0] & 0xFFFFFFu;
    mDotShown = shown;
    if (shown) {
        FillRectWithColour(CBigRect(mRect.top, mRect.bottom, mRect.left, mRect.left + height), Rgb(mCurrentColour));
        if (inside) ShapeDisc(pixels, stride, n, mBackgroundColour);
        if (!mMessage.empty()) {
            SelectFont(kMessageFont);
            GetThemeColorRgb(mTextColour, kRGBText);
            SetTextColors(mTextColour, nullptr);
            const CBigRect text(mRect.top, mRect.bottom - 1, mRect.left + height + kMessageGap, mRect.right);
            DrawTextInRect(mMessage.c_str(), &text, kTextLeftCentred);
        }
    }
    // Records the state that was painted; GetUrgency and UpdateState compare against it.
    mShownState = s;
}
