// Pixel helpers shared by the drawing layer's tests: filling a bitmap, reading a pixel, comparing
// bitmaps and finding what an operation changed.
#pragma once

#include "platform/GdiBitmap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gditest {

inline uint32_t& At(platform::GdiBitmap& b, int x, int y) { return b.Pixels()[size_t(y) * b.Stride() + x]; }
inline uint32_t At(const platform::GdiBitmap& b, int x, int y) { return b.Pixels()[size_t(y) * b.Stride() + x]; }

inline void Fill(platform::GdiBitmap& b, uint32_t pixel) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) At(b, x, y) = pixel;
}

inline std::vector<uint32_t> Snapshot(const platform::GdiBitmap& b) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) pixels.push_back(At(b, x, y));
    return pixels;
}

inline uint8_t Channel(uint32_t pixel, int shift) { return uint8_t(pixel >> shift); }

// The box around every pixel that differs from `background`; empty (right <= left) when none does.
inline platform::Rect ChangedBox(const platform::GdiBitmap& b, uint32_t background) {
    platform::Rect box{b.Width(), b.Height(), 0, 0};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (At(b, x, y) != background) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

}  // namespace gditest
