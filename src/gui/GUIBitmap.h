// CGUIBitmap: the 32-bit bitmap everything in the main window is drawn into or from: the back buffer,
// the popup layer, elements' cached bitmaps and the skin images. It owns a drawing-layer bitmap and
// its drawing context (the bitmap's "memory DC"), whose pixels code may also write directly through
// mPixels and mStride. A skin image becomes one by its pixel transform: without a tint each pixel is
// premultiplied by its opacity and drawn alpha-blended; with a tint the image is laid over the tint
// colour once, at load, and drawn opaque. A skin image's pixels are made when first needed (a draw
// from it, a draw-target phase, a copy or MakePixels()), so that the images of screens not shown yet
// cost nothing at the start; code that reads mPixels, mDC, mStride or Surface() of a skin bitmap
// directly calls MakePixels() first.
// GUI thread only.
#pragma once

#include "core/BigRect.h"
#include "gui/SkinImages.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class GdiBitmap;
class GdiDc;
}  // namespace platform

class CGUIBitmap {
public:
    // The tint value that means "no tint".
    static constexpr uint32_t kNoTint = 0xFF000000;

    // A bitmap of a skin image split into `frameCount` frames, side by side (frame width = image width /
    // frames) or stacked (frame height = image height / frames); the size and frames are known at
    // once, the pixels are made when first needed.
    CGUIBitmap(const EmbeddedImage* image, int32_t frameCount, uint32_t tint, bool sideBySide, float opacity);
    // A blank bitmap of the rectangle's size (see InitBlank).
    explicit CGUIBitmap(const CBigRect& rect);
    ~CGUIBitmap();
    CGUIBitmap(const CGUIBitmap&) = delete;
    CGUIBitmap& operator=(const CGUIBitmap&) = delete;

    // Makes this a blank bitmap (every pixel 0) of the rectangle's size: opacity 1, tint 0 (drawn
    // opaque), no source image, one frame.
    void InitBlank(const CBigRect& rect);
    // Makes the drawing surface for mRect; without one (a failed or empty size) mPixels stays null
    // and every pixel operation skips the bitmap.
    void CreateSurface();
    // Makes a skin image's surface and loads its pixels with the current tint and opacity, when that
    // is still to be done; nothing otherwise.
    void MakePixels();

    // Moves the pixels into memory the bitmap does not own, or back into its own (null); see
    // platform::GdiBitmap::MovePixels. The drawing context stays the same.
    bool MovePixels(uint32_t* memory, int32_t stride);

    // Reloads the pixels from the source image with the current tint and opacity; nothing without a
    // source image or pixels (pixels still to be made take the tint and opacity of their first use).
    void LoadPixels();
    // The same with each source colour inverted first (transparency kept) and no opacity step.
    void LoadPixelsInverted();
    // Copies the other bitmap's pixels when both have pixels of the same frame size and stride.
    void CopyPixelsFrom(CGUIBitmap& other);

    // Fills the whole bitmap with the colour (red, green, blue bytes) and sets the drawing colour.
    void BeginDraw(const uint8_t* rgb);
    // Makes this bitmap's context the current one (gCurrentDC), saving the previous one; returns 1.
    // Phases nest, also on the same bitmap: each release gives back what its own make saved.
    int32_t MakeDrawTarget();
    // Gives back the context saved by the matching MakeDrawTarget.
    void ReleaseDrawTarget();

    // Copies into gCurrentDC; all do nothing without one.
    // One frame-sized area from the top-left corner to (x, y), opaque.
    void BlitAt(int32_t x, int32_t y);
    // Into destRect from the bitmap point (destRect.left - offsetX, destRect.top - offsetY), opaque.
    void BlitRect(int32_t offsetX, int32_t offsetY, const CBigRect& destRect);
    // Wrap-around copies for scrolling displays: the frame as a ring whose row (column) `split` comes
    // first. Nothing before the window exists.
    void BlitTopPart(int32_t x, int32_t y, int32_t split);
    void BlitLeftPart(int32_t x, int32_t y, int32_t split);
    // Frame frameIndex modulo the frame count to (x, y): alpha-blended without a tint, else opaque.
    // `stacked`: frames are taken from below each other, else from beside each other.
    void DrawFrame(int32_t x, int32_t y, int32_t frameIndex, bool stacked);
    // One frame-sized area from the top-left corner, blended with each pixel's alpha.
    void AlphaBlendAt(int32_t x, int32_t y);
    // The area (0, 0, srcWidth, srcHeight) stretched smoothly into (x, y, destWidth, destHeight).
    void DrawStretched(int32_t x, int32_t y, int32_t destWidth, int32_t destHeight, int32_t srcWidth,
                       int32_t srcHeight);
    // The same into (0, 0) of another context; nothing when it is null.
    void StretchInto(platform::GdiDc* dc, int32_t destWidth, int32_t destHeight, int32_t srcWidth,
                     int32_t srcHeight);

    // The transforms of a skin pixel 0xTTRRGGBB (see the class comment).
    static uint32_t TransformPixel(uint32_t source, uint32_t tint);
    static uint32_t ApplyOpacity(uint32_t pixel, uint32_t tint, float opacity);

    int32_t Width() const { return mRect.right - mRect.left; }
    int32_t Height() const { return mRect.bottom - mRect.top; }
    platform::GdiBitmap* Surface() const { return mSurface.get(); }

    float mOpacity = 1.0f;
    // The bitmap's own drawing context; null without a surface.
    platform::GdiDc* mDC = nullptr;
    const EmbeddedImage* mSourceImage = nullptr;
    uint32_t mTint = 0;
    CBigRect mRect;
    int32_t mFrameWidth = 0;
    int32_t mFrameHeight = 0;
    int32_t mFrameCount = 1;
    uint8_t mFlags = 0;
    // Set while the bitmap is the draw target.
    uint8_t mDrawing = 0;
    // The context that was current before the innermost MakeDrawTarget.
    platform::GdiDc* mSavedDC = nullptr;
    // The first (top) row; null without a surface. Rows are mStride pixels apart.
    uint32_t* mPixels = nullptr;
    int32_t mStride = 0;
    // Set each time the bitmap becomes the draw target, for code that writes pixels directly: the first
    // row, the end of the frame's last row, and the stride.
    uint32_t* mRowCursor = nullptr;
    uint32_t* mEndPointer = nullptr;
    int32_t mStrideCopy = 0;

private:
    void GiveBackContext();
    // Writes every source pixel through `transform` into the bitmap (the part that fits it).
    template <typename Transform>
    void LoadWith(Transform transform);
    // Copies width x height from (srcX, srcY) to (x, y) of gCurrentDC, opaque or blended.
    void CopyOut(int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY, bool blend);

    std::unique_ptr<platform::GdiBitmap> mSurface;
    // A skin image whose surface and pixels are still to be made (MakePixels).
    bool mPixelsDue = false;
    // The contexts saved by the open draw-target phases, innermost last.
    std::vector<platform::GdiDc*> mSavedStack;
};
