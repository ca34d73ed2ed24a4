/*
 * Holds a content rectangle, mRect, that slides under a fixed viewport. Scrolling input, whether
 * wheel or drag, is passed to the scroll bars and does not change mRect here, while moving the
 * viewport shifts mRect directly. Draw sets the clip and leaves the content itself to DrawContent,
 * which subclasses override.
 */
#include "gui/GUIScrolledWindow.h"

#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"

CGUIScrolledWindow::CGUIScrolledWindow() {
    for (bool& flag : mForward) flag = false;
}

CGUIScrolledWindow::~CGUIScrolledWindow() = default;

void CGUIScrolledWindow::SetViewRect(const CBigRect& rect) {
    const int32_t dx = rect.left - mViewport.left;
    const int32_t dy = rect.top - mViewport.top;
    mViewport = rect;
    // The content keeps its offset from the viewport: if the viewport's top goes from 0 to 50, the
    // content also moves down 50. A change of size alone moves nothing.
    mRect = CBigRect(mRect.top + dy, mRect.bottom + dy, mRect.left + dx, mRect.right + dx);
    SetRedrawFlag(true);
}

void CGUIScrolledWindow::DrawContent(const CBigRect&) {}

void CGUIScrolledWindow::Draw() {
    PushClipRect(&mViewport);
    DrawContent(mViewport);
    PushClipRect(nullptr);
    if (mDropHighlight) {
        uint8_t rgb[3];
        GetThemeColorRgb(rgb, kRGBDropTargetHighlight);
        SetDrawColor(rgb[0], rgb[1], rgb[2]);
        const CBigRect& r = mRect;
        for (int32_t inset = 0; inset < 2; ++inset) {
            MoveDrawPosition(r.left + inset, r.top + inset);
            DrawLineTo(r.right - inset, r.top + inset);
            DrawLineTo(r.right - inset, r.bottom - 1 - inset);
            DrawLineTo(r.left + inset, r.bottom - 1 - inset);
            DrawLineTo(r.left + inset, r.top + inset);
        }
    }
    SetRedrawFlag(false);
}

// A window with a bar on the wheel's axis takes the wheel, so that nothing that holds the window
// scrolls as well.
bool CGUIScrolledWindow::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) {
    const bool taken = mVerticalBar != nullptr;
    if (mVerticalBar) mVerticalBar->ScrollBy(0, amount);
    if (!mForward[kForwardVerticalScroll]) return taken;
    CGUIElement* child = OtherChildAt(x, y);
    // The child comes first in the expression so that it is called even when the bar has already
    // taken the wheel.
    return (child && child->OnVerticalScroll(x, y, amount)) || taken;
}

bool CGUIScrolledWindow::OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) {
    const bool taken = mHorizontalBar != nullptr;
    if (mHorizontalBar) mHorizontalBar->ScrollBy(-amount, 0);
    if (!mForward[kForwardHorizontalScroll]) return taken;
    CGUIElement* child = OtherChildAt(x, y);
    return (child && child->OnHorizontalScroll(x, y, -amount)) || taken;
}

bool CGUIScrolledWindow::HitTest(int32_t x, int32_t y) {
    // With left 10 and right 110, x = 10 is outside and 11 to 110 are inside.
    return mViewport.left < x && x <= mViewport.right && mViewport.top < y && y <= mViewport.bottom;
}

void CGUIScrolledWindow::OnDragOver(CGUIDragonDrop*, int32_t x, int32_t y) {
    if (!HitTest(x, y)) return;
    if (mVerticalBar) {
        // The top edge is tested first, so it wins in a viewport too low to keep both margins
        // apart. A distance of 15 scrolls and 16 does not. The axes are independent, so a drag in
        // a corner can scroll both.
        if (y - mViewport.top < kAutoScrollMargin)
            mVerticalBar->ScrollBy(0, kAutoScrollStep);
        else if (mViewport.bottom - y < kAutoScrollMargin)
            mVerticalBar->ScrollBy(0, -kAutoScrollStep);
    }
    if (mHorizontalBar) {
        if (x - mViewport.left < kAutoScrollMargin)
            mHorizontalBar->ScrollBy(kAutoScrollStep, 0);
        else if (mViewport.right - x < kAutoScrollMargin)
            mHorizontalBar->ScrollBy(-kAutoScrollStep, 0);
    }
}
