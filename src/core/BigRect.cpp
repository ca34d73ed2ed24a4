#include "core/BigRect.h"

#include <algorithm>

CBigRect::~CBigRect() = default;

bool CBigRect::Differs(const CBigRect& other) const {
    return top != other.top || bottom != other.bottom || left != other.left || right != other.right;
}

bool CBigRect::ContainsPoint(int32_t x, int32_t y) const {
    return left <= x && x < right && top <= y && y < bottom;
}

bool IntersectRects(const CBigRect& a, const CBigRect& b, CBigRect& result) {
    const int32_t left = std::max(a.left, b.left);
    const int32_t top = std::max(a.top, b.top);
    const int32_t right = std::max(std::min(a.right, b.right), left);
    const int32_t bottom = std::max(std::min(a.bottom, b.bottom), top);
    result.left = left;
    result.top = top;
    result.right = right;
    result.bottom = bottom;
    // Both extents are at least 0 after the clamps, so the area is positive exactly when both are;
    // comparing the edges cannot overflow where the area of a huge rectangle would.
    return bottom > top && right > left;
}
