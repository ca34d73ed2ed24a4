#include "gui/Canvas.h"

#include "gui/ColorManager.h"
#include "gui/InputState.h"
#include "platform/Window.h"

#include <algorithm>
#include <vector>

CLock gCanvasLock;
platform::IWindowSystem* gWindowDC = nullptr;

namespace {

struct Canvas {
    bool exists = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, i.e. BGRA bytes in memory
    std::vector<CBigRect> dirty;
};

Canvas gCanvas;

// The skin's primary colour; black until a colour profile is loaded.
uint32_t SkinPrimaryColour() { return GetThemeColor(kRGBBackground) & 0xFFFFFFu; }

}  // namespace

bool CreateCanvas(const CBigRect& rect) {
    CLockGuard guard(gCanvasLock);
    gCanvas.exists = true;
    gCanvas.width = std::max(0, rect.right - rect.left);
    gCanvas.height = std::max(0, rect.bottom - rect.top);
    gCanvas.pixels.assign(static_cast<size_t>(gCanvas.width) * gCanvas.height, 0xFF000000u);
    gCanvas.dirty.clear();
    gModifierFlags = 0;
    return true;
}

void DestroyCanvas() {
    CLockGuard guard(gCanvasLock);
    gCanvas = Canvas{};
}

bool HasCanvas() { return gCanvas.exists; }

void ResizeCanvas(const CBigRect& rect) {
    CLockGuard guard(gCanvasLock);
    gCanvas.exists = true;
    gCanvas.width = std::max(0, rect.right - rect.left);
    gCanvas.height = std::max(0, rect.bottom - rect.top);
    gCanvas.pixels.assign(static_cast<size_t>(gCanvas.width) * gCanvas.height, 0xFF000000u);
}

int32_t CanvasWidth() { return gCanvas.width; }
int32_t CanvasHeight() { return gCanvas.height; }

void AddDirtyRect(const CBigRect& rect) {
    CLockGuard guard(gCanvasLock);
    for (const CBigRect& r : gCanvas.dirty)
        if (!r.Differs(rect)) return;
    gCanvas.dirty.push_back(rect);
}

void FlushDirtyRects() {
    CLockGuard guard(gCanvasLock);
    if (gCanvas.dirty.empty()) return;
    if (gWindowDC && gCanvas.exists) {
        std::vector<platform::Rect> rects;
        rects.reserve(gCanvas.dirty.size());
        for (const CBigRect& r : gCanvas.dirty) rects.push_back(platform::Rect{r.left, r.top, r.right, r.bottom});
        gWindowDC->Present(gCanvas.pixels.data(), gCanvas.width, gCanvas.height, gCanvas.width, rects);
    }
    gCanvas.dirty.clear();
}

void FillRectWithColour(const CBigRect& rect, uint32_t rgb) {
    {
        CLockGuard guard(gCanvasLock);
        int32_t left = std::max(0, rect.left), top = std::max(0, rect.top);
        int32_t right = std::min(gCanvas.width, rect.right), bottom = std::min(gCanvas.height, rect.bottom);
        for (int32_t y = top; y < bottom; ++y)
            std::fill_n(gCanvas.pixels.begin() + static_cast<size_t>(y) * gCanvas.width + left,
                        std::max(0, right - left), 0xFF000000u | (rgb & 0xFFFFFFu));
    }
    AddDirtyRect(rect);
}

void FillRectWithSkinColour(const CBigRect& rect) { FillRectWithColour(rect, SkinPrimaryColour()); }

uint32_t CanvasPixel(int32_t x, int32_t y) {
    CLockGuard guard(gCanvasLock);
    if (x < 0 || y < 0 || x >= gCanvas.width || y >= gCanvas.height) return 0;
    return gCanvas.pixels[static_cast<size_t>(y) * gCanvas.width + x] & 0xFFFFFFu;
}
