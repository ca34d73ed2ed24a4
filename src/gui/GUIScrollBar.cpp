/*
 * Converts in both directions between where a window's content lies under its view and where the
 * thumb lies in the track. Layout derives the thumb from the target's rectangles, and
 * ContentFromThumb does the reverse during a drag. Scroll steps and jumps move the content, keep
 * it against the view and then lay the bar out, so the thumb follows from where the content ended
 * up. Held presses share one polling task, gScrollRepeatTask, whose payload names the bar it
 * serves. Drawing uses the positions that Layout stored and changes none of them.
 */
#include "gui/GUIScrollBar.h"

#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIImage.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "gui/SkinImages.h"
#include "platform/Window.h"

#include <algorithm>
#include <cmath>

// Created in StartRepeat and deleted there or in StopRepeat; each deletion sets it to null, since
// the other methods test it before use.
CPollingTask* gScrollRepeatTask = nullptr;

namespace {

int32_t Width(const CBigRect& r) { return r.right - r.left; }
int32_t Height(const CBigRect& r) { return r.bottom - r.top; }

void SetColour(uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
}

void FillWithColour(const CBigRect& rect, uint32_t rgb) {
    SetColour(rgb);
    FillRectForeground(&rect);
}

std::unique_ptr<CGUIImage> ArrowImage(const char16_t* name) {
    auto image = std::make_unique<CGUIImage>(FindSkinImage(name), GetThemeColor(kRGBScrollBarEndColor));
    image->FollowThemeColor(kRGBScrollBarEndColor);
    return image;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CGUIScrollEnd

CGUIScrollEnd::CGUIScrollEnd() {
    for (int32_t row = 0; row < kSize; ++row) {
        for (int32_t column = 0; column < kSize; ++column) {
            const double x = column - 4.5;
            const double y = row - 4.5;
            // The disc has radius 5 around (4.5, 4.5), and the half pixel added makes the edge
            // fade over one pixel. Column 1 of row 1 lies 4.95 from the centre, covers 0.55 and is
            // stored as 140; the corner at 6.36 clamps to 0.
            const double cover = std::clamp(5.0 - std::sqrt(x * x + y * y) + 0.5, 0.0, 1.0);
            mMask[row * kSize + column] = uint8_t(255.0 * cover);
        }
    }
    // CBigRect takes its values as top, bottom, left, right.
    mRect = CBigRect(0, kSize, 0, kSize);
}

void CGUIScrollEnd::DrawHalf(int32_t x, int32_t y, int32_t half, bool opaque, uint32_t colour) {
    const int32_t firstColumn = half == 1 ? kSize / 2 : 0;
    const int32_t lastColumn = half == 0 ? kSize / 2 : kSize;
    const int32_t firstRow = half == 3 ? kSize / 2 : 0;
    const int32_t lastRow = half == 2 ? kSize / 2 : kSize;
    const uint32_t track = GetThemeColor(kRGBScrollBarTrackColor);
    const uint32_t bar = GetThemeColor(kRGBScrollBarBarColor);
    for (int32_t row = firstRow; row < lastRow; ++row) {
        for (int32_t column = firstColumn; column < lastColumn; ++column) {
            const uint32_t m = mMask[row * kSize + column];
            const int32_t px = x + column - firstColumn;
            const int32_t py = y + row - firstRow;
            // The opaque form paints every pixel, mask 0 included, so that the corners take the
            // end colour; the blended form puts the mask into the top byte as alpha and skips 0.
            if (opaque)
                FillWithColour(CBigRect(py, py + 1, px, px + 1), MixColours(colour, track, m));
            else if (m != 0)
                BlendPixel(px, py, (m << 24) | bar);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// CGUIScrollBar

CGUIScrollBar::CGUIScrollBar(const CBigRect& rect, int32_t orientation)
    : mOrientation(orientation), mArrowStep(gLibraryText.fontSize) {
    mRect = rect;
    const bool vertical = IsVertical();
    mStartPressed = ArrowImage(vertical ? u"UPArrowON.png" : u"LeftArrowON.png");
    mStartReleased = ArrowImage(vertical ? u"UPArrowOFF.png" : u"LeftArrowOFF.png");
    mEndPressed = ArrowImage(vertical ? u"DownArrowON.png" : u"RightArrowON.png");
    mEndReleased = ArrowImage(vertical ? u"DownArrowOFF.png" : u"RightArrowOFF.png");
    // Layout needs the arrow sizes, so the images are made first. With no target yet, the first
    // thumb fills the track.
    const CBigRect start = mStartReleased->GetRect();
    const CBigRect end = mEndReleased->GetRect();
    mStartArrowSize = vertical ? Height(start) : Width(start);
    mEndArrowSize = vertical ? Height(end) : Width(end);
    Layout();
    SubscribeInternalMessage(kUpdateColors, this);
}

CGUIScrollBar::~CGUIScrollBar() {
    // Another bar may have taken the shared task over since, and its repeat must go on. The
    // subscription is dropped in either case, because the other bar's StartRepeat does not drop
    // it.
    if (IsRepeating() && gScrollRepeatTask && gScrollRepeatTask->mPayload == this) StopRepeat();
    UnsubscribeInternalMessage(kPollingTask, this);
    UnsubscribeInternalMessage(kUpdateColors, this);
}

int32_t CGUIScrollBar::ContentExtent(const CBigRect& content, const CBigRect& view) const {
    int32_t extent = End(content) - Start(content);
    // Content from -100 to 250 under a view from 0 to 300 counts as 350 + 50 = 400, so the
    // furthest scroll is 100 and the thumb then reaches the track's end.
    if (mOpenEnd && content.right < view.right) extent += view.right - content.right;
    return extent;
}

void CGUIScrollBar::ShiftAlong(CBigRect& r, int32_t shift) const {
    if (IsVertical()) {
        r.top += shift;
        r.bottom += shift;
    } else {
        r.left += shift;
        r.right += shift;
    }
}

CBigRect CGUIScrollBar::Extended(const CBigRect& r) const {
    CBigRect extended = r;
    if (IsVertical()) {
        extended.top -= kPressSlack;
        extended.bottom += kPressSlack;
    } else {
        extended.left -= kPressSlack;
        extended.right += kPressSlack;
    }
    return extended;
}

void CGUIScrollBar::Layout() {
    const int32_t L = mRect.left, T = mRect.top, R = mRect.right, B = mRect.bottom;
    const int32_t s1 = mStartArrowSize, s2 = mEndArrowSize;
    if (IsVertical()) {
        // With the bar from 0 to 200 and both arrows 15 long, the track runs from 10 to 160, the
        // start arrow from 169 to 184 and the end arrow from 185 to 200, which leaves one pixel
        // between the arrows.
        mTrack = CBigRect(T + kEndZone, B - s2 - s1 - kEndZone, L, R);
        mStartArrow = CBigRect(B - s2 - s1 - 1, B - s2 - 1, L + 1, R + 1);
        mEndArrow = CBigRect(B - s2, B, L + 1, R + 1);
    } else {
        mTrack = CBigRect(T, B, L + kEndZone, R - s2 - s1 - kEndZone);
        mStartArrow = CBigRect(T + 1, B + 1, R - s2 - s1 - 1, R - s2 - 1);
        mEndArrow = CBigRect(T + 1, B + 1, R - s2, R);
    }

    CBigRect thumb = mTrack;
    if (IsVertical()) {
        thumb.left += 1;
        thumb.right -= 1;
    } else {
        thumb.top += 1;
        thumb.bottom -= 1;
    }
    if (mTarget) {
        const CBigRect content = mTarget->GetRect();
        const CBigRect view = mTarget->GetViewRect();
        const int64_t h = ContentExtent(content, view);
        const int64_t l = End(view) - Start(view);
        // Thumb and track are in the proportion of view and content. For a track from 10 to 160, a
        // view of 200 and content of 600 scrolled by 100, m is 50 and o is 100 * 100 / 400 = 25,
        // so the thumb covers 35 to 85. The products are 64-bit so that long content does not
        // overflow them, and h == l is split off because it would divide by zero.
        if (h != 0 && l != 0 && h >= l) {
            const int64_t trackStart = Start(mTrack);
            const int64_t trackLength = End(mTrack) - trackStart;
            const int64_t m = int64_t(double(l * trackLength) / double(h) + 0.5);
            const int64_t o =
                h == l ? 0
                       : int64_t(double((Start(view) - Start(content)) * (trackLength - m)) / double(h - l) + 0.5);
            const int32_t first = int32_t(trackStart + o);
            const int32_t last = int32_t(std::min<int64_t>(End(mTrack), trackStart + o + m));
            if (IsVertical()) {
                thumb.top = first;
                thumb.bottom = last;
            } else {
                thumb.left = first;
                thumb.right = last;
            }
        }
    }
    if (thumb.Differs(mThumb)) SetRedrawFlag(true);
    mThumb = thumb;
}

bool CGUIScrollBar::ClampContent(CBigRect& content) const {
    if (!mTarget) return false;
    const CBigRect view = mTarget->GetViewRect();
    const int32_t length = End(content) - Start(content);
    const int32_t viewLength = End(view) - Start(view);
    int32_t shift = 0;
    // One branch is enough. Content shorter than the view goes to the view's start, and longer
    // content may leave no gap at either end: from -450 to 150 under a view from 0 to 200 it moves
    // by 50, to -400 to 200. The open end of a horizontal bar allows the gap on the right.
    if (Start(content) > Start(view))
        shift = Start(view) - Start(content);
    else if (length < viewLength && Start(content) < Start(view))
        shift = Start(view) - Start(content);
    else if (length >= viewLength && End(content) < End(view) && !(mOpenEnd && !IsVertical()))
        shift = End(view) - End(content);
    if (shift == 0) return false;
    ShiftAlong(content, shift);
    return true;
}

void CGUIScrollBar::UpdateThumb() {
    if (mTarget) {
        CBigRect content = mTarget->GetRect();
        if (ClampContent(content)) mTarget->SetBounds(content.left, content.top, Width(content), Height(content));
    }
    Layout();
}

void CGUIScrollBar::MoveContent(const CBigRect& content) {
    // Callers have checked mTarget; there is no test here.
    mTarget->MoveTo(content.left, content.top);
    mTarget->SetSize(Width(content), Height(content));
}

void CGUIScrollBar::ScrollBy(int32_t dx, int32_t dy) {
    if (!mTarget) return;
    const CBigRect old = mTarget->GetRect();
    CBigRect content(old.top + dy, old.bottom + dy, old.left + dx, old.right + dx);
    // Only the bar's own axis is clamped; a distance across it is applied as given.
    ClampContent(content);
    if (!content.Differs(old)) return;
    mTarget->SetNeedsRedraw(true);
    MoveContent(content);
    Layout();
}

void CGUIScrollBar::CenterOn(int32_t a, int32_t b) {
    if (!mTarget) return;
    const CBigRect view = mTarget->GetViewRect();
    const CBigRect content = mTarget->GetRect();
    // For a view from 0 to 200 and a range from 300 to 320 the offset is 100 - 310 = -210.
    // UpdateThumb then clamps, so a range near an end of the content may stay off the middle.
    const int32_t offset = (Start(view) + (End(view) - Start(view)) / 2) - (a + (b - a) / 2);
    if (offset != 0) {
        CBigRect moved = content;
        ShiftAlong(moved, offset);
        mTarget->MoveTo(moved.left, moved.top);
        mTarget->SetNeedsRedraw(true);
        UpdateThumb();
    }
    SetRedrawFlag(true);
}

void CGUIScrollBar::EnsureVisible(int32_t a, int32_t b) {
    if (!mTarget) return;
    const CBigRect view = mTarget->GetViewRect();
    const CBigRect before = mTarget->GetRect();
    // Each call starts from `before`, so when both tests hold the second move replaces the first
    // instead of adding to it. With a view from 0 to 200, a range from 190 to 230 moves the
    // content by -30.
    auto moveBy = [&](int32_t shift) {
        CBigRect content = before;
        ShiftAlong(content, shift);
        MoveContent(content);
        SetRedrawFlag(true);
        UpdateThumb();
    };
    if (a < Start(view)) moveBy(Start(view) - a);
    if (b > End(view)) moveBy(End(view) - b);
    SetRedrawFlag(true);
}

void CGUIScrollBar::SetSize(int32_t width, int32_t height) {
    mRect.right = mRect.left + width;
    mRect.bottom = mRect.top + height;
    Layout();
}

void CGUIScrollBar::ContentFromThumb() {
    if (!mTarget) return;
    const CBigRect content = mTarget->GetRect();
    const CBigRect view = mTarget->GetViewRect();
    const int64_t h = ContentExtent(content, view);
    const int64_t l = End(view) - Start(view);
    const int64_t free = (End(mTrack) - Start(mTrack)) - (End(mThumb) - Start(mThumb));
    // Reverse of the offset in Layout: thumb start 35 in a track from 10, with 100 pixels free and
    // 400 to scroll, gives 0 - 400 * 25 / 100 = -100. Content that fits has nothing to scroll, and
    // a track without free length would divide by zero.
    if (h <= l || free <= 0) return;
    const int32_t start = int32_t(Start(view) - (h - l) * (Start(mThumb) - Start(mTrack)) / free);
    CBigRect moved = content;
    ShiftAlong(moved, start - Start(content));
    MoveContent(moved);
}

// ---------------------------------------------------------------------------------------------------
// Mouse

bool CGUIScrollBar::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUIScrollBar::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (modifiers & kModifierRightButton) return false;
    const CBigRect thumb = Extended(mThumb);
    const CBigRect track = Extended(mTrack);
    mDraggingThumb = mPageRepeat = mArrowRepeat = false;
    mPressX = x;
    mPressY = y;
    if (!IsVisible()) return false;
    if (thumb.ContainsPoint(x, y)) {
        mDraggingThumb = true;
        mPressThumb = mThumb;
    } else if (track.ContainsPoint(x, y)) {
        mTowardsStart = IsVertical() ? y < thumb.top : x < thumb.left;
        PageStep(mTowardsStart);
        mPageRepeat = true;
        StartRepeat();
    } else if (mStartArrow.ContainsPoint(x, y) || mEndArrow.ContainsPoint(x, y)) {
        mTowardsStart = mStartArrow.ContainsPoint(x, y);
        // ArrowStep lengthens the step each time, so a new press starts again from the font size:
        // 12, 13, 14 for a size of 12.
        mArrowStep = gLibraryText.fontSize;
        mArrowRepeat = true;
        ArrowStep(mTowardsStart);
        StartRepeat();
    }
    return false;
}

bool CGUIScrollBar::OnMouseDrag(int32_t x, int32_t y) {
    if (!mDraggingThumb) return false;
    CBigRect thumb = mPressThumb;
    int32_t shift = IsVertical() ? y - mPressY : x - mPressX;
    // The shift counts from the press, so nothing accumulates between moves. Thumb 35 to 85
    // dragged by 100 in a track ending at 160 is held to 75 and stops at 110 to 160.
    if (Start(thumb) + shift < Start(mTrack)) shift = Start(mTrack) - Start(thumb);
    if (End(thumb) + shift > End(mTrack)) shift = End(mTrack) - End(thumb);
    ShiftAlong(thumb, shift);
    mThumb = thumb;
    // ContentFromThumb reads mThumb, so it is set before; UpdateThumb then derives the thumb again
    // from the content.
    ContentFromThumb();
    UpdateThumb();
    SetRedrawFlag(true);
    return true;
}

bool CGUIScrollBar::OnMouseUp(int32_t, int32_t, uint16_t) {
    if (mPageRepeat) StopRepeat();
    if (mArrowRepeat) {
        StopRepeat();
        SetRedrawFlag(true);
    }
    mDraggingThumb = mPageRepeat = mArrowRepeat = false;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Steps and their repeat

void CGUIScrollBar::StepContent(int32_t amount, bool towardsStart) {
    CBigRect content = mTarget->GetRect();
    int32_t shift = amount;
    if (!towardsStart) {
        // ClampContent lets open-ended content end short of the view's right edge, so the limit is
        // set here: with 5 pixels left beyond the edge, a step of 12 becomes 5. Content that
        // already ends short gives 0, not a step back.
        if (!IsVertical()) shift = std::min(shift, std::max(0, content.right - mTarget->GetViewRect().right));
        shift = -shift;
    }
    ShiftAlong(content, shift);
    ClampContent(content);
    MoveContent(content);
}

void CGUIScrollBar::ArrowStep(bool towardsStart) {
    if (!mTarget || mArrowStep < 1) return;
    StepContent(mArrowStep, towardsStart);
    ++mArrowStep;
    Layout();
    SetRedrawFlag(true);
}

void CGUIScrollBar::PageStep(bool towardsStart) {
    if (!mTarget) return;
    const CBigRect view = mTarget->GetViewRect();
    const int32_t viewLength = End(view) - Start(view);
    // A view of 200 moves by 184; at 16 or less the step would be zero or reversed.
    if (viewLength <= kPageOverlap) return;
    StepContent(viewLength - kPageOverlap, towardsStart);
    Layout();
}

void CGUIScrollBar::StartRepeat() {
    if (gScrollRepeatTask) {
        // A repeat left behind by another bar ends here: only one bar repeats at a time.
        gScrollRepeatTask->Deactivate();
        delete gScrollRepeatTask;
        gScrollRepeatTask = nullptr;
    }
    SubscribeInternalMessage(kPollingTask, this);
    gScrollRepeatTask = new CPollingTask();
    gScrollRepeatTask->mEnabled = true;
    gScrollRepeatTask->mStartPeriod = kFirstRepeatMs;
    gScrollRepeatTask->mPeriod = kRepeatIntervalMs;
    gScrollRepeatTask->mMessageId = kPollingTask;
    gScrollRepeatTask->mPayload = this;
    mRepeatInterval = kRepeatIntervalMs;
    gScrollRepeatTask->Activate();
}

void CGUIScrollBar::StopRepeat() {
    if (gScrollRepeatTask) {
        gScrollRepeatTask->mEnabled = false;
        gScrollRepeatTask->Deactivate();
        delete gScrollRepeatTask;
        gScrollRepeatTask = nullptr;
    }
    mRepeatInterval = kRepeatIntervalMs;
    UnsubscribeInternalMessage(kPollingTask, this);
}

void CGUIScrollBar::RepeatStep() {
    int32_t x = 0, y = 0;
    if (!gGUIWindow || !gGUIWindow->CursorPosition(x, y)) return;
    // The thumb may have moved since the last tick, so its place is taken afresh. Paging halts
    // when it reaches the pointer, but the task stays until the button is released and can resume.
    const CBigRect thumb = Extended(mThumb);
    const CBigRect track = Extended(mTrack);
    if (track.ContainsPoint(x, y) && !thumb.ContainsPoint(x, y) && IsVisible()) {
        // Paging goes on only while the pointer stays beyond the thumb in the paging direction.
        const int32_t at = IsVertical() ? y : x;
        if (mPageRepeat && (mTowardsStart ? at < Start(thumb) : at >= End(thumb))) PageStep(mTowardsStart);
        return;
    }
    // Once the pointer is off the arrow the repeat ends for this press, and coming back does not
    // restart it. Over the free part of the track the return above only skips the step.
    if (!mArrowRepeat) return;
    if ((mTowardsStart ? mStartArrow : mEndArrow).ContainsPoint(x, y)) {
        ArrowStep(mTowardsStart);
    } else {
        mArrowRepeat = false;
        StopRepeat();
        SetRedrawFlag(true);
    }
}

bool CGUIScrollBar::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kPollingTask) return false;
    // The first tick comes after 500 ms and already lowers the interval to 175; it falls by 25 a
    // tick and stays at 50 from the sixth on.
    if (mRepeatInterval > kShortestRepeatMs) mRepeatInterval -= kRepeatIntervalStepMs;
    if (gScrollRepeatTask) {
        const uint32_t interval = uint32_t(mRepeatInterval);
        gScrollRepeatTask->mStartPeriod = interval;
        gScrollRepeatTask->mPeriod = interval;
        gScrollRepeatTask->mCurrentPeriod = interval;
        gScrollRepeatTask->mEnabled = true;
    }
    if (p != reinterpret_cast<intptr_t>(this)) return false;
    // RepeatStep may delete the task, so its periods are written before and it is not touched
    // afterwards.
    RepeatStep();
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Drawing

void CGUIScrollBar::Draw() { DrawInRect(mRect); }

// Only the background and the end zones follow `rect`; the thumb and the arrows stay where Layout
// put them.
void CGUIScrollBar::DrawInRect(const CBigRect& rect) {
    const uint32_t track = GetThemeColor(kRGBScrollBarTrackColor);
    const uint32_t bar = GetThemeColor(kRGBScrollBarBarColor);
    const uint32_t end = GetThemeColor(kRGBScrollBarEndColor);
    const int32_t L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
    const int32_t arrows = mStartArrowSize + mEndArrowSize;

    // The arrows' rectangles reach a pixel past the bar (they take presses there), and an image may
    // be larger than the bar: nothing is painted beside it, where a neighbour that is not drawn again
    // with the bar would keep it.
    PushClipRect(&rect);
    FillWithColour(rect, track);
    FillWithColour(mThumb, bar);
    if (IsVertical()) {
        const int32_t E = B - arrows;
        FillWithColour(CBigRect(T + 1, T + kEndZone, L + 1, R - 1), end);
        FillWithColour(CBigRect(E - kEndZone, E, L + 1, R - 1), end);
    } else {
        const int32_t E = R - arrows;
        FillWithColour(CBigRect(T + 1, B - 1, L + 1, L + kEndZone), end);
        FillWithColour(CBigRect(T + 1, B - 1, E - kEndZone, E - 2), end);
    }

    const bool startPressed = mArrowRepeat && mTowardsStart;
    const bool endPressed = mArrowRepeat && !mTowardsStart;
    (startPressed ? mStartPressed : mStartReleased)->DrawAt(mStartArrow.left, mStartArrow.top);
    (endPressed ? mEndPressed : mEndReleased)->DrawAt(mEndArrow.left, mEndArrow.top);

    SetColour(track);
    if (IsVertical()) {
        MoveDrawPosition(mStartArrow.left, mStartArrow.bottom);
        DrawLineTo(mStartArrow.right - 2, mStartArrow.bottom);
        MoveDrawPosition(mStartArrow.left, mStartArrow.top);
        DrawLineTo(mStartArrow.right - 2, mStartArrow.top);
        // The thumb's ends are blended over the track's, so they come second. The discs are 10
        // across and the thumb is the bar's width less 2, which fits a bar 12 wide.
        mScrollEnd.DrawHalf(mTrack.left + 1, mTrack.top - kPressSlack, 2, true, end);
        mScrollEnd.DrawHalf(mTrack.left + 1, mTrack.bottom, 3, true, end);
        mScrollEnd.DrawHalf(mThumb.left, mThumb.top - kPressSlack, 2, false, bar);
        mScrollEnd.DrawHalf(mThumb.left, mThumb.bottom, 3, false, bar);
    } else {
        MoveDrawPosition(mStartArrow.right, mStartArrow.top);
        DrawLineTo(mStartArrow.right, mStartArrow.bottom - 2);
        mScrollEnd.DrawHalf(mTrack.left - kPressSlack, mTrack.top + 1, 0, true, end);
        mScrollEnd.DrawHalf(mTrack.right, mTrack.top + 1, 1, true, end);
        mScrollEnd.DrawHalf(mThumb.left - kPressSlack, mThumb.top, 0, false, bar);
        mScrollEnd.DrawHalf(mThumb.right, mThumb.top, 1, false, bar);
    }
    PushClipRect(nullptr);
    SetRedrawFlag(false);
}
