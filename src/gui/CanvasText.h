// Text on the canvas: its sixteen numbered font slots and text measured and drawn in the current
// context's font. Text drawn into a rectangle never changes a pixel outside it. Measuring and drawing
// do nothing (or give 0) without a current context; the font slots live as long as the canvas.
// GUI thread only, but for measuring in taken fonts (CCanvasFonts) on another thread.
#pragma once

#include "core/BigRect.h"

#include <cstdint>
#include <memory>

namespace platform {
class GdiFont;
}

inline constexpr int32_t kCanvasFontSlots = 16;

// Makes the fonts of slots 0-6, 8-11 and 13-15 (7 and 12 stay empty); FreeCanvasFonts empties all.
void CreateCanvasFonts();
void FreeCanvasFonts();

// The slot's font; null for an empty slot or a number outside 0-15.
std::shared_ptr<const platform::GdiFont> GetFont(int32_t number);
// Selects the slot's font into the current context; an empty slot keeps the font selected before.
void SelectFont(int32_t number);
// Replaces the slot's font by one of the same face, weight, italic and underline, size - 4 pixels high.
void ResizeFont(int32_t size, int32_t number);
// Red, green, blue bytes; a background draws behind the text, without one the text is drawn alone.
void SetTextColors(const uint8_t* text, const uint8_t* background);
// The width in pixels of the text in the current font.
int32_t GetTextWidth(const char16_t* text);
// The width in pixels of the text in the slot's font, with or without a current context; -1 when the
// slot is empty (before the canvas makes its fonts, or after it frees them).
int32_t GetTextWidthInFont(int32_t number, const char16_t* text);
// The canvas's fonts as they stand, taken on the GUI thread inside a measuring scope (with the font
// selected that GetTextWidth is to measure in), for measuring text on another thread: there a
// CTextMeasureScope over them makes GetTextWidth and GetTextWidthInFont measure in these fonts, in
// that thread's own Pango context, to the pixel what the GUI thread measures. Holding them keeps the
// fonts alive after the canvas replaces or frees its own.
class CCanvasFonts {
public:
    static CCanvasFonts Take();

private:
    friend int32_t GetTextWidth(const char16_t* text);
    friend int32_t GetTextWidthInFont(int32_t number, const char16_t* text);
    std::shared_ptr<const platform::GdiFont> mSlots[kCanvasFontSlots];
    // Null without a current context (GetTextWidth then gives 0, as on the GUI thread).
    std::shared_ptr<const platform::GdiFont> mSelected;
};
// Text can be measured inside the scope: when no context is current (work done in a frame tick
// rather than while drawing), the draw target's becomes current until the scope ends. On a thread
// other than the GUI thread, the scope over taken fonts makes them the thread's fonts instead (the
// canvas and its context are never touched there); scopes do not nest there.
class CTextMeasureScope {
public:
    CTextMeasureScope();
    explicit CTextMeasureScope(const CCanvasFonts& fonts);
    ~CTextMeasureScope();
    CTextMeasureScope(const CTextMeasureScope&) = delete;
    CTextMeasureScope& operator=(const CTextMeasureScope&) = delete;

private:
    bool mBegan = false;
    bool mFonts = false;
};
// How many of the text's characters the current font, with its fallbacks, has no glyph for.
int32_t CountMissingGlyphs(const char16_t* text);
// Draws the text in the rectangle with the DrawText format flags; nothing outside the rectangle.
void DrawTextInRect(const char16_t* text, const CBigRect* rect, uint32_t format);
// Measures the text wrapped between words at `width`, as a box that starts at the rectangle's bottom
// edge: the rectangle becomes left, old bottom, left + measured width, old bottom + measured height
// (one line of the font for an empty text).
void MeasureTextInRect(CBigRect* rect, int32_t width, const char16_t* text);
