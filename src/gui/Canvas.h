// The drawing canvas of the main window: 32-bit back buffers the size of the window, the dirty
// rectangles drawn since the last flush, and the flush that copies them to the window.
// Drawing happens on the GUI thread; dirty rectangles may be added under gCanvasLock from any thread.
#pragma once

#include "core/BigRect.h"
#include "core/Lock.h"

#include <cstdint>

namespace platform {
class IWindowSystem;
}

extern CLock gCanvasLock;
// The window the flush copies to; null until the first paint.
extern platform::IWindowSystem* gWindowDC;

// Creates the back buffers for the rectangle and clears the dirty lists and gModifierFlags.
bool CreateCanvas(const CBigRect& rect);
void DestroyCanvas();
bool HasCanvas();
// Replaces the back buffers by ones of the new size.
void ResizeCanvas(const CBigRect& rect);
int32_t CanvasWidth();
int32_t CanvasHeight();
// Adds a rectangle to the current layer's dirty list, skipping exact duplicates.
void AddDirtyRect(const CBigRect& rect);
// Copies every dirty rectangle to gWindowDC and empties the lists.
void FlushDirtyRects();
void FillRectWithColour(const CBigRect& rect, uint32_t rgb);
void FillRectWithSkinColour(const CBigRect& rect);
// The pixel at (x, y) of the back buffer as 0xRRGGBB; 0 outside it.
uint32_t CanvasPixel(int32_t x, int32_t y);
