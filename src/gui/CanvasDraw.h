// Drawing on the canvas's current context (gCurrentDC): the drawing and background colours, fills,
// rounded rectangles, one-pixel lines, blended pixels, and the fills of the layout: a solid fill that
// marks its area dirty, striped fills with rounded ends and multi-colour gradients. Every function does
// nothing without a current context (except FillRectWithColour, which draws into the draw target), and
// nothing is ever written outside the context's bitmap.
// GUI thread only.
#pragma once

#include "core/BigRect.h"
#include "gui/ThemeData.h"

#include <cstdint>
#include <string_view>

// The drawing colour (black at start); fills and lines use it.
void SetDrawColor(uint8_t red, uint8_t green, uint8_t blue);
// The background colour (black at start) that FillRectBackground and ApplyBackgroundColor use.
void SetBackgroundDrawColor(uint8_t red, uint8_t green, uint8_t blue);
// 0xRRGGBB as red, green and blue bytes.
void ColorToRgbBytes(uint32_t rgb, uint8_t* bytes);

void FillRectForeground(const CBigRect* rect);
void FillRectBackground(const CBigRect* rect);
// Makes the background colour the current context's (the colour behind opaque text).
void ApplyBackgroundColor();
// A rounded rectangle filled and outlined (1 pixel) in the drawing colour.
void DrawRoundRect(const CBigRect* rect, int32_t cornerWidth, int32_t cornerHeight);
void MoveDrawPosition(int32_t x, int32_t y);
// A one-pixel line in the drawing colour from the pen position to (x, y), the end point included for
// vertical and horizontal lines; the pen then stays at (x, y).
void DrawLineTo(int32_t x, int32_t y);
// The one-pixel frame just inside the rectangle in the drawing colour (lists and boxes of the popup
// layer draw their border so).
void DrawRectFrame(const CBigRect& rect);
// Blends 0xAARRGGBB over the pixel: each channel (source x alpha + old x (255 - alpha)) >> 8.
void BlendPixel(int32_t x, int32_t y, uint32_t argb);

// Fills the rectangle of the draw target with 0xRRGGBB (the drawing colour becomes it) and adds it to
// the dirty list.
void FillRectWithColour(const CBigRect& rect, uint32_t rgb);
// The same with the current profile's background colour (row kRGBBackground).
void FillRectWithSkinColour(const CBigRect& rect);
// The canvas font number of a layout font name ("font_1_header" 0, ..., any other name 1).
int32_t GetFontIndex(std::u16string_view name);
// Horizontal bands of two colours repeating every firstWidth + secondWidth rows from the rectangle's
// top, the top and bottom ends rounded with the diameter; only the rows and columns of `clip` (the
// whole rectangle when null) are drawn. No dirty rectangle.
void FillRoundedStripes(const CBigRect& rect, uint32_t firstColor, uint32_t secondColor, int32_t firstWidth,
                        int32_t secondWidth, int32_t diameter, const CBigRect* clip);
// A linear gradient through the record's colours at their percentage positions, one line per pixel
// from the rectangle's top (left) edge to its bottom (right) edge, both included; with a clip only
// the lines within it. No dirty rectangle.
void FillGradient(CGradientData gradient, const CBigRect& rect, const CBigRect* clip);
