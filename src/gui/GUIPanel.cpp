/*
 * Lays out a scrolled window with its bars and corner, paints the frame, and scrolls the window
 * while a drag rests near an edge. SetSize is the central layout step: moving the panel and adding
 * or removing a bar go through it, and the rectangles are derived from mRect and from which bars
 * exist. For drags, OnDragOver enables the scrolling and wakes the task, GetUrgency reports it
 * due, and Run calls RunAutoScroll, which arms after a rest and scrolls until nothing moves.
 * OnDragEnter and OnDragLeave switch it off.
 */
#include "gui/GUIPanel.h"

#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIImage.h"
#include "gui/GUIScrollBar.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "gui/SkinImages.h"
#include "platform/Threads.h"
#include "platform/Window.h"

#include <algorithm>

namespace {

constexpr float kNotDue = -1.0f;
constexpr float kDue = 1.0f;

}  // namespace

CGUIPanel::CGUIPanel(const CBigRect& rect) {
    mRect = rect;
    CTask::SetName(u"CGUIPanel");
    Activate();
}

// The children are detached here because the bars are destroyed as members before the container
// base is, which would otherwise still list them.
CGUIPanel::~CGUIPanel() {
    // The bars go with the panel; the content and the corner element are the owner's.
    if (mHorizontalBar) RemoveChild(mHorizontalBar.get());
    if (mVerticalBar) RemoveChild(mVerticalBar.get());
    if (mContent) RemoveChild(mContent);
}

// ---- Geometry ----

CBigRect CGUIPanel::GetHorizontalBarRect() const {
    // The last 12 pixels on the right stay free even when there is no vertical bar; Draw closes
    // the frame there.
    return CBigRect(mRect.bottom - kBarThickness, mRect.bottom, mRect.left, mRect.right - kBarThickness);
}

CBigRect CGUIPanel::GetVerticalBarRect() const {
    const int32_t top = mCornerElement ? mRect.top + LibraryHeaderHeight() : mRect.top;
    const int32_t bottom = mHorizontalBar ? mRect.bottom - kBarThickness : mRect.bottom;
    return CBigRect(top, bottom, mRect.right - kBarThickness, mRect.right);
}

// The border takes the last column and row of the panel where no bar does.
CBigRect CGUIPanel::GetContentRect() const {
    // In a panel from x 0 to 300 the content spans 1 to 288 with a vertical bar and 1 to 299
    // without; the right edge is exclusive.
    const int32_t right = mVerticalBar ? mRect.right - kBarThickness : mRect.right - 1;
    const int32_t bottom = mHorizontalBar ? mRect.bottom - kBarThickness : mRect.bottom - 1;
    // The maxima keep the rectangle empty instead of inverted when the panel is smaller than its
    // frame.
    return CBigRect(mRect.top + 1, std::max(bottom, mRect.top + 1), mRect.left + 1, std::max(right, mRect.left + 1));
}

CBigRect CGUIPanel::GetCornerRect() const {
    return CBigRect(mRect.top, mRect.top + LibraryHeaderHeight(), mRect.right - kBarThickness, mRect.right);
}

bool CGUIPanel::InCorner(int32_t x, int32_t y) const { return mCornerElement && GetCornerRect().ContainsPoint(x, y); }

bool CGUIPanel::IsInAutoScrollZone(int32_t x, int32_t y) const {
    const CBigRect c = GetContentRect();
    if (!c.ContainsPoint(x, y)) return false;
    return y < c.top + kAutoScrollZone || y >= c.bottom - kAutoScrollZone || x < c.left + kAutoScrollZone ||
           x >= c.right - kAutoScrollZone;
}

// ---- Bars, content and corner ----

std::unique_ptr<CGUIScrollBar> CGUIPanel::MakeBar(const CBigRect& rect, int32_t orientation) {
    auto bar = std::make_unique<CGUIScrollBar>(rect, orientation);
    // The target may still be null; SetContent fills it in later. The geometry counts the bar only
    // once the caller has stored it, so callers run SetSize after that.
    bar->mTarget = mContent;
    AddChild(bar.get());
    return bar;
}

void CGUIPanel::AddVerticalScrollBar() {
    if (mVerticalBar) return;
    mVerticalBar = MakeBar(GetVerticalBarRect(), CGUIScrollBar::kVertical);
    if (mContent) mContent->mVerticalBar = mVerticalBar.get();
    // The horizontal bar and the content make room for it.
    SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
}

void CGUIPanel::SetHorizontalScrollBar(bool on) {
    if (on && !mHorizontalBar) {
        mHorizontalBar = MakeBar(GetHorizontalBarRect(), CGUIScrollBar::kHorizontal);
        if (mContent) mContent->mHorizontalBar = mHorizontalBar.get();
    } else if (!on && mHorizontalBar) {
        // The child entry and the content's raw pointer go before the bar is deleted, so neither
        // dangles. The reset must also precede SetSize, because GetContentRect gives the row back
        // only when mHorizontalBar is null.
        RemoveChild(mHorizontalBar.get());
        if (mContent) mContent->mHorizontalBar = nullptr;
        mHorizontalBar.reset();
    } else {
        return;
    }
    SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
}

void CGUIPanel::SetContent(CGUIScrolledWindow* content) {
    if (mContent) {
        RemoveChild(mContent);
        // The old content belongs to its owner and may outlive the panel, so it must not keep
        // pointers to the panel's bars.
        mContent->mVerticalBar = mContent->mHorizontalBar = nullptr;
    }
    mContent = content;
    for (CGUIScrollBar* bar : {mHorizontalBar.get(), mVerticalBar.get()})
        if (bar) bar->mTarget = content;
    if (!content) return;
    AddChild(content);
    content->SetViewRect(GetContentRect());
    content->mVerticalBar = mVerticalBar.get();
    content->mHorizontalBar = mHorizontalBar.get();
    // The thumbs come last, once the bars' targets, the view rectangle and the content's bar
    // pointers all match.
    for (CGUIScrollBar* bar : {mHorizontalBar.get(), mVerticalBar.get()}) {
        if (!bar) continue;
        bar->UpdateThumb();
        bar->Layout();
    }
}

void CGUIPanel::SetCornerElement(CGUIElement* element) {
    mCornerElement = element;
    // The image is made once, on the first call with content in place. SetSize follows because the
    // vertical bar starts one header height lower when a corner element is set.
    if (!mCornerImage && mContent) {
        mCornerImage = std::make_unique<CGUIImage>(FindSkinImage(u"bColumnsOff.png"), kCornerTint);
        SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
    }
    PlaceCorner();
}

void CGUIPanel::PlaceCorner() {
    const int32_t x = mRect.right - kBarThickness;
    if (mCornerImage) mCornerImage->MoveTo(x, mRect.top);
    if (mCornerElement) mCornerElement->MoveTo(x, mRect.top);
}

void CGUIPanel::SetSize(int32_t width, int32_t height) {
    CGUIElement::SetSize(width, height);
    if (mHorizontalBar) mHorizontalBar->SetRect(GetHorizontalBarRect());
    if (mVerticalBar) mVerticalBar->SetRect(GetVerticalBarRect());
    if (mContent) {
        // The view is set after the bars have their rectangles and before the thumbs are updated,
        // so the thumbs are worked out against the new view.
        mContent->SetViewRect(GetContentRect());
        for (CGUIScrollBar* bar : {mHorizontalBar.get(), mVerticalBar.get()})
            if (bar) bar->UpdateThumb();
    }
    for (CGUIScrollBar* bar : {mHorizontalBar.get(), mVerticalBar.get()})
        if (bar) bar->Layout();
    PlaceCorner();
}

void CGUIPanel::MoveTo(int32_t x, int32_t y) {
    CGUIElement::MoveTo(x, y);
    // The size is unchanged; the call is made to derive all the rectangles again from the moved
    // mRect.
    SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
}

int32_t CGUIPanel::GetLayoutWidth() { return std::max(kLayoutSize, mMinWidth); }

int32_t CGUIPanel::GetLayoutHeight() { return std::max(kLayoutSize, mMinHeight); }

// ---- Drawing ----

void CGUIPanel::Draw() {
    CGUIContainer::Draw();
    if (mCornerElement && mContent && mCornerImage) {
        // The image may be wider than the bar: it stays inside the corner.
        const CBigRect corner = GetCornerRect();
        PushClipRect(&corner);
        mCornerImage->Draw();
        PushClipRect(nullptr);
    }
    uint8_t rgb[3];
    GetThemeColorRgb(rgb, kRGBScrollBarTrackColor);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    // The lines run through the last column and row inside the panel, hence the minus one on the
    // exclusive edges.
    const int32_t l = mRect.left, t = mRect.top, r = mRect.right - 1, b = mRect.bottom - 1;
    auto line = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        MoveDrawPosition(x0, y0);
        DrawLineTo(x1, y1);
    };
    line(l, t, l, b);
    line(l, t, r, t);
    // Where the bars meet, the corner square takes the track colour as well.
    if (mHorizontalBar && mVerticalBar) {
        const CBigRect square(b + 1 - kBarThickness, b + 1, r + 1 - kBarThickness, r + 1);
        FillRectForeground(&square);
    }
    // The bars frame themselves on the right and at the bottom: the lines close the frame beside
    // them.
    const bool barToBottom = mVerticalBar && !mHorizontalBar;
    // For a 300 by 200 panel at the origin the line runs from 0 to 299 without bars, from 288 to
    // 299 with a horizontal bar, and from 0 to 287 with only a vertical one.
    line(mHorizontalBar ? r + 1 - kBarThickness : l, b, barToBottom ? r - kBarThickness : r, b);
    const int32_t rightFrom = mVerticalBar ? GetVerticalBarRect().bottom : t;
    // In the same panel a vertical bar alone ends at 200, past the last row 199, so no line is
    // drawn; with both bars the line covers 188 to 199.
    if (rightFrom <= b) line(r, rightFrom, r, b);
    SetRedrawFlag(false);
}

// ---- Mouse ----

bool CGUIPanel::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (InCorner(x, y)) {
        mCornerElement->Show();
        return mCornerElement->OnMouseDown(x, y, modifiers);
    }
    mAutoScrollArmed = false;
    return CGUIContainer::OnMouseDown(x, y, modifiers);
}

bool CGUIPanel::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    if (InCorner(x, y)) {
        mCornerElement->Show();
        return mCornerElement->OnDoubleClick(x, y, modifiers);
    }
    mAutoScrollArmed = false;
    return CGUIContainer::OnDoubleClick(x, y, modifiers);
}

bool CGUIPanel::HitTest(int32_t x, int32_t y) { return InCorner(x, y) || CGUIContainer::HitTest(x, y); }

CGUIElement* CGUIPanel::FindChildAt(int32_t x, int32_t y) {
    // The corner element is never added as a child, so the panel answers for that area and its
    // mouse handlers pass the press on.
    return InCorner(x, y) ? this : CGUIContainer::FindChildAt(x, y);
}

void CGUIPanel::EndEditingExcept(CGUIElement* element) {
    if (mContent) mContent->EndEditingExcept(element);
}

// ---- Auto-scroll while dragging ----

void CGUIPanel::OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    mDragKind = payload ? payload->mKind : CGUIDragonDrop::kNothing;
    StopAutoScroll();
    mHoverStart = platform::MillisecondClock();
    CGUIContainer::OnDragEnter(payload, x, y);
}

void CGUIPanel::OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    mDragKind = payload ? payload->mKind : CGUIDragonDrop::kNothing;
    // A later position that refuses the drop does not disable the scrolling again. The stored
    // position is compared directly with the window's cursor position in RunAutoScroll, so both
    // must use the same coordinates.
    if (mContent && GetContentRect().ContainsPoint(x, y) && mContent->CanAcceptDrop(payload, x, y)) {
        mAutoScrollEnabled = true;
        Wake();
        mLastDragX = x;
        mLastDragY = y;
    }
    CGUIContainer::OnDragOver(payload, x, y);
}

void CGUIPanel::OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    StopAutoScroll();
    CGUIContainer::OnDragLeave(payload, x, y);
}

float CGUIPanel::GetUrgency(uint32_t) {
    // Enabling the automatic scroll wakes the task.
    return mAutoScrollEnabled ? kDue : kRestingUrgency;
}

void CGUIPanel::Run() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    RunAutoScroll();
}

void CGUIPanel::RunAutoScroll() {
    if (!mContent) return;
    // Only unarmed runs read the cursor; armed runs keep using the last stored drag position,
    // which OnDragOver refreshes.
    if (!mAutoScrollArmed) {
        int32_t x = 0, y = 0;
        if (!gGUIWindow || !gGUIWindow->CursorPosition(x, y)) {
            StopAutoScroll();
            return;
        }
        const uint32_t now = platform::MillisecondClock();
        // Leaving the zone or moving by one pixel restarts the rest. The comparison is strict, so
        // with a delay of 0 a rest begun at 1000 arms at 1001 at the earliest. The unsigned
        // difference stays right when the clock wraps.
        if (!IsInAutoScrollZone(x, y) || x != mLastDragX || y != mLastDragY)
            mHoverStart = now;
        else if (now - mHoverStart > uint32_t(std::max(mHoverDelay, 0)))
            mAutoScrollArmed = true;
        mLastDragX = x;
        mLastDragY = y;
        if (!mAutoScrollArmed) return;
    }
    const CBigRect c = GetContentRect();
    const CBigRect before = mContent->GetRect();
    auto moved = [&] { return mContent->GetRect().Differs(before); };
    if (mVerticalBar && mDragKind != kNoVerticalAutoScrollKind) {
        // The step grows towards the edge: with the content top at 100 and the pointer at 110, a
        // is 22. The cast drops fractions, so at a factor of 0.5 that moves 11, while a distance
        // of 1 moves nothing.
        const int32_t a = c.top - mLastDragY + kAutoScrollZone;
        const int32_t b = mLastDragY - c.bottom + kAutoScrollZone;
        if (a > 0)
            mVerticalBar->ScrollBy(0, int32_t(a * mVerticalAutoScrollFactor));
        else if (b > 0)
            mVerticalBar->ScrollBy(0, -int32_t(b * mVerticalAutoScrollFactor));
    }
    if (mHorizontalBar) {
        const int32_t a = c.left - mLastDragX + kAutoScrollZone;
        const int32_t b = mLastDragX - c.right + kAutoScrollZone;
        if (a > 0)
            mHorizontalBar->ScrollBy(int32_t(a * mHorizontalAutoScrollFactor), 0);
        else if (!moved() && b > 0)
            mHorizontalBar->ScrollBy(-int32_t(b * mHorizontalAutoScrollFactor), 0);
    }
    // At the end of the scroll range nothing moves; disarming makes the next run read the cursor
    // and check the rest again.
    if (!moved()) mAutoScrollArmed = false;
}
