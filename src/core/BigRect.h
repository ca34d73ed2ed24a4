// The GUI rectangle: four signed edges in the order top, bottom, left, right. Right and bottom are
// exclusive. A value type; every thread may use its own copies (the GUI thread does, almost only).
#pragma once

#include <cstdint>

class CBigRect {
public:
    CBigRect() = default;
    // The edges in field order: top, bottom, left, right.
    CBigRect(int32_t top_, int32_t bottom_, int32_t left_, int32_t right_)
        : top(top_), bottom(bottom_), left(left_), right(right_) {}
    CBigRect(const CBigRect&) = default;
    CBigRect& operator=(const CBigRect&) = default;
    virtual ~CBigRect();

    // True when any of the four edges differs.
    bool Differs(const CBigRect& other) const;
    // left <= x < right and top <= y < bottom.
    bool ContainsPoint(int32_t x, int32_t y) const;

    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
};

// The overlap of a and b into `result` (which may be a or b itself); an empty overlap has its right
// edge clamped to its left and its bottom to its top. True when the overlap has a positive area.
bool IntersectRects(const CBigRect& a, const CBigRect& b, CBigRect& result);
