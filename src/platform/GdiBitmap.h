// The drawing layer the GUI draws with: 32-bit bitmaps whose pixels the GUI may also write directly,
// each with its own drawing context (GdiDc) that keeps a clip region, a current position, a pen, a
// brush, a font, text and background colours, and draws fills, lines, arcs, rounded rectangles,
// copies, alpha blends, smoothed stretches and text into the bitmap. Cairo does the rasterising and
// compositing, Pango the text (see GdiFont).
//
// Pixels are premultiplied ARGB words, 0xAARRGGBB in native byte order (Cairo's ARGB32), rows from the
// top, `Stride()` pixels apart. Colours given to the layer (pens, brushes, fills, text, background)
// are 0x00RRGGBB (red in bits 16-23, not the byte order of a Windows colour value) and draw opaque.
// Every operation stays inside its bitmap and its clip region whatever the coordinates; shapes whose
// coordinates lie beyond a few million pixels are not drawn. Direct pixel writes need no call before
// the next operation: the layer reads the pixels afresh every time.
//
// GUI thread only. No exceptions: a bitmap that cannot be made has no pixels and draws nothing.
#pragma once

#include "platform/GdiFont.h"
#include "platform/Rect.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_region cairo_region_t;

namespace platform {

// DrawText format flags, with the values the layout and the GUI code pass as numbers (e.g. 0x824:
// single line, vertically centred, no prefix).
namespace TextFormat {
inline constexpr uint32_t kLeft = 0x0;
inline constexpr uint32_t kCenter = 0x1;
inline constexpr uint32_t kRight = 0x2;
inline constexpr uint32_t kVCenter = 0x4;        // single line only
inline constexpr uint32_t kBottom = 0x8;         // single line only
inline constexpr uint32_t kWordBreak = 0x10;     // lines wrap between words at the rectangle's width
inline constexpr uint32_t kSingleLine = 0x20;    // line breaks draw as spaces
inline constexpr uint32_t kExpandTabs = 0x40;    // tabs advance to the next stop of eight spaces
inline constexpr uint32_t kNoClip = 0x100;       // the text may draw outside the rectangle
inline constexpr uint32_t kCalcRect = 0x400;     // measure only: the rectangle becomes the text's box
inline constexpr uint32_t kNoPrefix = 0x800;     // without it "&x" draws x underlined and "&&" one "&"
inline constexpr uint32_t kEndEllipsis = 0x8000; // text too wide ends in an ellipsis
}  // namespace TextFormat

enum class BackgroundMode { Transparent, Opaque };

class GdiBitmap;

class GdiDc {
public:
    explicit GdiDc(GdiBitmap& target);
    ~GdiDc();
    GdiDc(const GdiDc&) = delete;
    GdiDc& operator=(const GdiDc&) = delete;

    GdiBitmap& Target() const { return mTarget; }

    // Drawing state. At the start: black 1-pixel pen, white brush, black text on an opaque white
    // background, no clip, position (0, 0), the default font (a 16-pixel bold sans).
    void SetPen(uint32_t rgb, int32_t width = 1);
    void SetBrush(uint32_t rgb);
    void SelectFont(std::shared_ptr<const GdiFont> font);
    const GdiFont& Font() const;
    // The selected font as the context holds it, for whoever measures in it after the context is gone.
    std::shared_ptr<const GdiFont> SharedFont() const;
    void SetTextColor(uint32_t rgb);
    void SetBackgroundColor(uint32_t rgb);
    void SetBackgroundMode(BackgroundMode mode);
    uint32_t TextColor() const { return mState.textColor; }
    uint32_t BackgroundColor() const { return mState.backgroundColor; }

    // The clip region, in bitmap pixels. Without one the whole bitmap is drawn into.
    void SetClipRect(const Rect& rect);
    void IntersectClipRect(const Rect& rect);
    void ExcludeClipRect(const Rect& rect);
    void RemoveClip();
    // The bounding box of what can be drawn: the bitmap, or the clip region within it.
    Rect ClipBox() const;
    // Saves the whole drawing state; Restore brings back the last saved one (false when none is).
    void Save();
    bool Restore();

    // Solid opaque fill.
    void FillRect(const Rect& rect, uint32_t rgb);
    // Inverts the colour of every pixel of the rectangle (opaque pixels become 0xFFFFFF minus theirs).
    void InvertRect(const Rect& rect);
    // Filled with the brush, outlined with the pen; corners are quarters of an ellipse cornerWidth by
    // cornerHeight; right and bottom edges are outside as for every rectangle.
    void RoundRect(const Rect& rect, int32_t cornerWidth, int32_t cornerHeight);
    void MoveTo(int32_t x, int32_t y);
    // A line from the current position to (x, y) with the pen, which becomes the current position.
    // A 1-pixel pen draws one pixel per step along the longer axis, the end pixel excluded; a wider pen
    // draws an anti-aliased line with round ends centred on both points.
    void LineTo(int32_t x, int32_t y);
    int32_t PositionX() const { return mState.x; }
    int32_t PositionY() const { return mState.y; }
    // Clockwise arc of the ellipse inscribed in `box`, with the pen (round ends), from where the ray
    // from its centre through (startX, startY) meets it to where the ray through (endX, endY) does;
    // the whole ellipse when the two rays are the same.
    void Arc(const Rect& box, int32_t startX, int32_t startY, int32_t endX, int32_t endY);

    // A pixel as stored (premultiplied 0xAARRGGBB); false outside the bitmap or the clip region.
    bool GetPixel(int32_t x, int32_t y, uint32_t& pixel) const;
    // Writes an opaque 0x00RRGGBB colour; nothing outside the bitmap or the clip region.
    void SetPixel(int32_t x, int32_t y, uint32_t rgb);

    // Copies width x height pixels from (srcX, srcY) of `source` to (x, y) as they are. The source may
    // be this context's own bitmap; parts outside either bitmap are left alone.
    void Copy(int32_t x, int32_t y, int32_t width, int32_t height, const GdiBitmap& source, int32_t srcX,
              int32_t srcY);
    // Blends a premultiplied source over the bitmap: each pixel's own alpha, times constantAlpha / 255.
    // Source and destination sizes may differ (the source is then scaled smoothly).
    void AlphaBlend(const Rect& dest, const GdiBitmap& source, const Rect& src, uint8_t constantAlpha = 255);
    // Copies the source rectangle into the destination rectangle, scaled with a smoothing filter
    // (shrinking averages the source pixels that fall into a destination pixel).
    void StretchCopy(const Rect& dest, const GdiBitmap& source, const Rect& src);

    // Draws the text in the rectangle with the TextFormat flags, in the selected font and text colour
    // (and the background colour behind each line when the background mode is opaque). Returns the
    // text's height (with kVCenter or kBottom, from the rectangle's top to the text's bottom). With
    // kCalcRect nothing is drawn: the rectangle keeps its left and top and gets the text's width and
    // height (an empty text measures 0 by 0). Without kNoClip no pixel outside the rectangle changes.
    int32_t DrawText(std::u16string_view text, Rect& rect, uint32_t format);
    // The text's width on one line and the height of a line, in the selected font.
    int32_t TextWidth(std::u16string_view text) const { return Font().TextWidth(text); }
    int32_t TextHeight() const { return Font().Height(); }

private:
    friend class GdiBitmap;

    struct State {
        // Never changed in place (a change makes a new region), so saved states may share it; null:
        // no clip.
        std::shared_ptr<cairo_region_t> clip;
        int32_t x = 0, y = 0;
        uint32_t penColor = 0;
        int32_t penWidth = 1;
        uint32_t brushColor = 0xFFFFFF;
        std::shared_ptr<const GdiFont> font;
        uint32_t textColor = 0;
        uint32_t backgroundColor = 0xFFFFFF;
        BackgroundMode backgroundMode = BackgroundMode::Opaque;
    };

    // The Cairo context with the clip region applied; null when the bitmap has no pixels.
    cairo_t* Begin();
    // Makes a new clip region: the old one (the bitmap without one) changed by `change`.
    template <typename Change>
    void ChangeClip(Change change);
    bool InClip(int32_t x, int32_t y) const;
    // Cuts the rectangle to the bitmap and to the clip for a write of pixels straight into the bitmap,
    // and has Cairo write what it holds back; false where the clip is neither none nor one rectangle,
    // or without pixels.
    bool BeginDirect(Rect& r);
    // Sets the pixels of the rectangle within the clip to the opaque colour directly, where the clip
    // is none or one rectangle; false (nothing done) otherwise, or without pixels.
    bool FillOpaqueDirect(const Rect& rect, uint32_t rgb);
    // Blends the opaque colour through the A8 mask (width x height, maskStride bytes a row, its top
    // left at left, top) over the pixels within
    // `within` and the clip directly, with the pixels Cairo's OVER of a solid colour through that mask
    // gives, where the clip is none or one rectangle; false (nothing done) otherwise, or without
    // pixels.
    bool BlendOpaqueDirect(const Rect& within, const unsigned char* mask, int32_t width, int32_t height, size_t maskStride,
                           int64_t left, int64_t top, uint32_t rgb);
    // Copies the pixels of an unscaled copy from another bitmap row by row, within a clip that is
    // none or one rectangle; false (nothing done) otherwise, or without pixels. `dest` lies inside
    // the target and its source inside the source bitmap.
    bool CopyDirect(const Rect& dest, const GdiBitmap& source, int32_t srcX, int32_t srcY);
    void StrokeThinLine(cairo_t* cr, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void StrokeWideLine(cairo_t* cr, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // Copies (or blends) the source rectangle into the destination rectangle, scaled when the sizes differ.
    void Composite(const Rect& dest, const GdiBitmap& source, const Rect& src, bool blend, double alpha);

    GdiBitmap& mTarget;
    cairo_t* mCairo = nullptr;
    bool mClipApplied = false;
    State mState;
    std::vector<State> mSaved;
};

class GdiBitmap {
public:
    // A blank bitmap (every pixel 0) of the size; one of 0 or above 32767 pixels on a side has no pixels.
    GdiBitmap(int32_t width, int32_t height);
    ~GdiBitmap();
    GdiBitmap(const GdiBitmap&) = delete;
    GdiBitmap& operator=(const GdiBitmap&) = delete;

    bool HasPixels() const { return mPixels != nullptr; }
    int32_t Width() const { return mWidth; }
    int32_t Height() const { return mHeight; }
    // Rows from the top, Stride() pixels apart; null without pixels.
    uint32_t* Pixels() { return mPixels; }
    const uint32_t* Pixels() const { return mPixels; }
    int32_t Stride() const { return mStride; }
    Rect Bounds() const { return Rect{0, 0, mWidth, mHeight}; }

    // Moves the pixels, copied as they are, into `memory` of the bitmap's size whose rows lie `stride`
    // pixels apart (memory the bitmap does not own: whoever gives it keeps it alive while the bitmap
    // uses it), or back into memory of the bitmap's own when it is null. The context stays the same,
    // with its state. False (nothing changed) without pixels or when the memory cannot be used.
    bool MovePixels(uint32_t* memory, int32_t stride);
    // Whether the pixels lie in memory of the bitmap's own.
    bool OwnsPixels() const { return mOwnsPixels; }

    GdiDc& Dc() { return mDc; }
    cairo_surface_t* Surface() const { return mSurface; }
    // The drawing operations made on the bitmap through its context so far (what a frame that should
    // draw nothing is checked by).
    uint64_t DrawCount() const { return mDraws; }

private:
    friend class GdiDc;
    uint64_t mDraws = 0;
    cairo_surface_t* mSurface = nullptr;
    uint32_t* mPixels = nullptr;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mStride = 0;
    bool mOwnsPixels = true;
    GdiDc mDc;
};

}  // namespace platform
