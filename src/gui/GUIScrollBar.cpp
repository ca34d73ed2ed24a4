#include "gui/GUIScrollBar.h"

#include "gui/GUIScrolledWindow.h"

#include <algorithm>

namespace {

// The move along one axis that keeps the viewport [viewStart, viewEnd) inside the content
// [start, end); content smaller than the viewport stays at the viewport's start.
int32_t HoldWithin(int32_t delta, int32_t start, int32_t end, int32_t viewStart, int32_t viewEnd) {
    const int32_t lowest = viewEnd - end;
    const int32_t highest = viewStart - start;
    if (lowest > highest) return highest;
    return std::clamp(delta, lowest, highest);
}

}  // namespace

CGUIScrollBar::CGUIScrollBar(CGUIScrolledWindow* target, bool vertical) : mTarget(target), mVertical(vertical) {}

void CGUIScrollBar::UpdateThumb() {
    if (!mTarget) return;
    const CBigRect content = mTarget->GetRect();
    const CBigRect view = mTarget->GetViewRect();
    const int32_t extent = mVertical ? content.bottom - content.top : content.right - content.left;
    const int32_t shown = mVertical ? view.bottom - view.top : view.right - view.left;
    const int32_t offset = mVertical ? view.top - content.top : view.left - content.left;
    if (extent <= 0) {
        mThumbStart = 0.0f;
        mThumbLength = 1.0f;
        return;
    }
    mThumbStart = std::clamp(float(offset) / float(extent), 0.0f, 1.0f);
    mThumbLength = std::clamp(float(shown) / float(extent), 0.0f, 1.0f);
    mNeedsRedraw = true;
}

void CGUIScrollBar::ScrollTargetBy(int32_t dx, int32_t dy) {
    if (!mTarget) return;
    const CBigRect content = mTarget->GetRect();
    const CBigRect view = mTarget->GetViewRect();
    const int32_t x = dx ? HoldWithin(dx, content.left, content.right, view.left, view.right) : 0;
    const int32_t y = dy ? HoldWithin(dy, content.top, content.bottom, view.top, view.bottom) : 0;
    if (x != 0 || y != 0) mTarget->ScrollBy(x, y);
    UpdateThumb();
}
