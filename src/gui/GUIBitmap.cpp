#include "gui/GUIBitmap.h"

#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/InputState.h"
#include "platform/GdiBitmap.h"
#include "platform/Window.h"

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstring>

namespace {

uint32_t Byte(uint32_t value, int shift) { return (value >> shift) & 0xFF; }

// A colour byte computed in single precision, truncated and kept at most 255.
uint32_t TruncatedByte(float value) { return std::min<uint32_t>(255, static_cast<uint32_t>(value)); }

// The rectangle of the size at (x, y); edges beyond the coordinate range stop at its end (the drawing
// layer cuts every rectangle to its bitmap).
platform::Rect RectAt(int32_t x, int32_t y, int32_t width, int32_t height) {
    auto end = [](int32_t from, int32_t size) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t(from) + size, INT32_MIN, INT32_MAX));
    };
    return platform::Rect{x, y, end(x, width), end(y, height)};
}

}  // namespace

CGUIBitmap::CGUIBitmap(const EmbeddedImage* image, int32_t frameCount, uint32_t tint, bool sideBySide, float opacity)
    : mOpacity(opacity), mSourceImage(image), mTint(tint) {
    const int32_t width = image ? std::max(0, image->width) : 0;
    const int32_t height = image ? std::max(0, image->height) : 0;
    mRect = CBigRect(0, height, 0, width);
    mFrameWidth = width;
    mFrameHeight = height;
    mFrameCount = std::max(1, frameCount);
    if (sideBySide)
        mFrameWidth = width / mFrameCount;
    else
        mFrameHeight = height / mFrameCount;
    // The layout holds thousands of skin bitmaps, most of them on screens not shown yet: each is
    // made when first used.
    mPixelsDue = true;
}

void CGUIBitmap::MakePixels() {
    if (!mPixelsDue) return;
    mPixelsDue = false;
    // The frame sizes and flags set since the construction stay as they are.
    const int32_t frameWidth = mFrameWidth, frameHeight = mFrameHeight;
    const uint8_t flags = mFlags;
    CreateSurface();
    mFrameWidth = frameWidth;
    mFrameHeight = frameHeight;
    mFlags = flags;
    LoadPixels();
}

CGUIBitmap::CGUIBitmap(const CBigRect& rect) { InitBlank(rect); }

CGUIBitmap::~CGUIBitmap() { GiveBackContext(); }

void CGUIBitmap::GiveBackContext() {
    // A bitmap deleted or remade while it is drawn into gives back the context its outermost phase
    // saved, so that nothing draws into freed memory.
    if (gCurrentDC && mDC && gCurrentDC == mDC) gCurrentDC = mSavedStack.empty() ? nullptr : mSavedStack.front();
    mSavedStack.clear();
    mSavedDC = nullptr;
}

void CGUIBitmap::InitBlank(const CBigRect& rect) {
    mOpacity = 1.0f;
    mTint = 0;
    mSourceImage = nullptr;
    mFrameCount = 1;
    mRect = CBigRect(0, std::max(0, rect.bottom - rect.top), 0, std::max(0, rect.right - rect.left));
    CreateSurface();
}

void CGUIBitmap::CreateSurface() {
    mPixelsDue = false;
    mPixels = nullptr;
    mStride = 0;
    mFrameWidth = mFrameHeight = 0;
    mRowCursor = mEndPointer = nullptr;
    mStrideCopy = 0;
    GiveBackContext();
    mDC = nullptr;
    mSurface = std::make_unique<platform::GdiBitmap>(mRect.right, mRect.bottom);
    if (mSurface->HasPixels()) {
        mDC = &mSurface->Dc();
        mPixels = mSurface->Pixels();
        mStride = mSurface->Stride();
    } else {
        mSurface.reset();
        // An empty size makes no surface by design; a real size that could not be had is told.
        if (mRect.right > 0 && mRect.bottom > 0 && gGUIWindow) {
            char text[96];
            std::snprintf(text, sizeof text, "Not enough memory for a bitmap of %d x %d pixels.", mRect.right,
                          mRect.bottom);
            gGUIWindow->ShowMessageBox("Velmar DJ", text);
        }
    }
    mFrameWidth = mRect.right - mRect.left;
    mFrameHeight = mRect.bottom - mRect.top;
    mFlags = 0;
    mDrawing = 0;
}

bool CGUIBitmap::MovePixels(uint32_t* memory, int32_t stride) {
    MakePixels();
    if (!mSurface || !mSurface->MovePixels(memory, stride)) return false;
    mPixels = mSurface->Pixels();
    mStride = mSurface->Stride();
    if (mDrawing) {
        mRowCursor = mPixels;
        mEndPointer = mPixels + static_cast<size_t>(std::max(0, mFrameHeight)) * static_cast<size_t>(mStride);
        mStrideCopy = mStride;
    }
    if (this == gBackBuffer) NoteBackBufferDrawn();
    return true;
}

uint32_t CGUIBitmap::TransformPixel(uint32_t source, uint32_t tint) {
    const uint32_t t = source >> 24;
    if (tint == kNoTint) {
        // Premultiplied for blending: alpha = 255 - t, each colour scaled by it. Most pixels of a skin
        // image are wholly opaque or wholly clear, and the start-up loads every image.
        if (t == 0) return 0xFF000000u | (source & 0xFFFFFFu);
        if (t == 255) return 0;
        const uint32_t alpha = 255 - t;
        auto scale = [&](int shift) { return std::min<uint32_t>(255, Byte(source, shift) * alpha / 255); };
        return alpha << 24 | scale(16) << 16 | scale(8) << 8 | scale(0);
    }
    // Laid over the tint: the more transparent the pixel, the more of the tint shows.
    const float cover = static_cast<float>(t) / 255.0f;
    auto mix = [&](int shift) {
        return TruncatedByte(static_cast<float>(Byte(tint, shift)) * cover +
                             static_cast<float>(Byte(source, shift)) * (1.0f - cover));
    };
    return mix(16) << 16 | mix(8) << 8 | mix(0);
}

uint32_t CGUIBitmap::ApplyOpacity(uint32_t pixel, uint32_t tint, float opacity) {
    // Without a tint the tint bytes are 0: the image darkens, and with alpha 0 blending adds it on.
    const uint32_t base = tint == kNoTint ? 0 : tint;
    auto mix = [&](int shift) {
        return TruncatedByte(static_cast<float>(Byte(base, shift)) * (1.0f - opacity) +
                             static_cast<float>(Byte(pixel, shift)) * opacity);
    };
    return mix(16) << 16 | mix(8) << 8 | mix(0);
}

template <typename Transform>
void CGUIBitmap::LoadWith(Transform transform) {
    if (!mSourceImage || !mSourceImage->pixels || !mPixels) return;
    // The image and the bitmap have the same size unless the surface could not be had whole; only
    // what fits both is written.
    const int32_t rows = std::min(mSourceImage->height, Height());
    const int32_t columns = std::min(mSourceImage->width, Width());
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* source = mSourceImage->pixels + static_cast<size_t>(y) * static_cast<size_t>(mSourceImage->width);
        uint32_t* row = mPixels + static_cast<size_t>(y) * static_cast<size_t>(mStride);
        for (int32_t x = 0; x < columns; ++x) row[x] = transform(source[x]);
    }
}

void CGUIBitmap::LoadPixels() {
    // Pixels still to be made are loaded with the tint and opacity current at their first use.
    if (mPixelsDue) return;
    const bool fade = mOpacity < 1.0f;
    LoadWith([&](uint32_t source) {
        const uint32_t pixel = TransformPixel(source, mTint);
        return fade ? ApplyOpacity(pixel, mTint, mOpacity) : pixel;
    });
}

void CGUIBitmap::LoadPixelsInverted() {
    MakePixels();
    LoadWith([&](uint32_t source) {
        const uint32_t inverted = (source & 0xFF000000u) | (0xFFFFFFu - (source & 0xFFFFFFu));
        return TransformPixel(inverted, mTint);
    });
}

void CGUIBitmap::CopyPixelsFrom(CGUIBitmap& other) {
    MakePixels();
    other.MakePixels();
    if (!mPixels || !other.mPixels || mFrameWidth != other.mFrameWidth || mFrameHeight != other.mFrameHeight ||
        mStride != other.mStride)
        return;
    // A frame never reaches past its bitmap, but a frame size set by hand might: copy what both hold.
    const int32_t rows = std::min({mFrameHeight, Height(), other.Height()});
    if (rows <= 0) return;
    std::memcpy(mPixels, other.mPixels, static_cast<size_t>(rows) * static_cast<size_t>(mStride) * sizeof(uint32_t));
}

void CGUIBitmap::BeginDraw(const uint8_t* rgb) {
    MakeDrawTarget();
    if (rgb) SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&mRect);
    ReleaseDrawTarget();
}

int32_t CGUIBitmap::MakeDrawTarget() {
    MakePixels();
    if (this == gBackBuffer) NoteBackBufferDrawn();
    mSavedStack.push_back(gCurrentDC);
    mSavedDC = gCurrentDC;
    gCurrentDC = mDC;
    mRowCursor = mPixels;
    mEndPointer = mPixels ? mPixels + static_cast<size_t>(std::max(0, mFrameHeight)) * static_cast<size_t>(mStride)
                          : nullptr;
    mStrideCopy = mStride;
    mDrawing = 1;
    return 1;
}

void CGUIBitmap::ReleaseDrawTarget() {
    // A release without its make changes nothing.
    if (mSavedStack.empty()) return;
    // What was drawn while the context was current counts once it is given back.
    if (this == gBackBuffer) NoteBackBufferDrawn();
    gCurrentDC = mSavedStack.back();
    mSavedStack.pop_back();
    mSavedDC = mSavedStack.empty() ? gCurrentDC : mSavedStack.back();
    mDrawing = mSavedStack.empty() ? 0 : 1;
}

void CGUIBitmap::CopyOut(int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY, bool blend) {
    MakePixels();
    if (!gCurrentDC || !mSurface || width <= 0 || height <= 0) return;
    if (blend)
        gCurrentDC->AlphaBlend(RectAt(x, y, width, height), *mSurface, RectAt(srcX, srcY, width, height));
    else
        gCurrentDC->Copy(x, y, width, height, *mSurface, srcX, srcY);
}

void CGUIBitmap::BlitAt(int32_t x, int32_t y) { CopyOut(x, y, mFrameWidth, mFrameHeight, 0, 0, false); }

void CGUIBitmap::BlitRect(int32_t offsetX, int32_t offsetY, const CBigRect& destRect) {
    CopyOut(destRect.left, destRect.top, destRect.right - destRect.left, destRect.bottom - destRect.top,
            destRect.left - offsetX, destRect.top - offsetY, false);
}

void CGUIBitmap::BlitTopPart(int32_t x, int32_t y, int32_t split) {
    if (!gWindowDC) return;
    if (split <= 0 || split >= mFrameHeight) {
        BlitAt(x, y);
        return;
    }
    CopyOut(x, y + mFrameHeight - split, mFrameWidth, split, 0, 0, false);
    CopyOut(x, y, mFrameWidth, mFrameHeight - split, 0, split, false);
}

void CGUIBitmap::BlitLeftPart(int32_t x, int32_t y, int32_t split) {
    if (!gWindowDC) return;
    if (split <= 0 || split >= mFrameWidth) {
        BlitAt(x, y);
        return;
    }
    CopyOut(x + mFrameWidth - split, y, split, mFrameHeight, 0, 0, false);
    CopyOut(x, y, mFrameWidth - split, mFrameHeight, split, 0, false);
}

void CGUIBitmap::DrawFrame(int32_t x, int32_t y, int32_t frameIndex, bool stacked) {
    const int32_t count = std::max(1, mFrameCount);
    // A negative index counts back from the last frame rather than reading before the first.
    const int32_t frame = ((frameIndex % count) + count) % count;
    const int32_t srcX = stacked ? 0 : frame * mFrameWidth;
    const int32_t srcY = stacked ? frame * mFrameHeight : 0;
    CopyOut(x, y, mFrameWidth, mFrameHeight, srcX, srcY, mTint == kNoTint);
}

void CGUIBitmap::AlphaBlendAt(int32_t x, int32_t y) { CopyOut(x, y, mFrameWidth, mFrameHeight, 0, 0, true); }

void CGUIBitmap::DrawStretched(int32_t x, int32_t y, int32_t destWidth, int32_t destHeight, int32_t srcWidth,
                               int32_t srcHeight) {
    MakePixels();
    if (!gCurrentDC || !mSurface) return;
    gCurrentDC->StretchCopy(RectAt(x, y, destWidth, destHeight), *mSurface, RectAt(0, 0, srcWidth, srcHeight));
}

void CGUIBitmap::StretchInto(platform::GdiDc* dc, int32_t destWidth, int32_t destHeight, int32_t srcWidth,
                             int32_t srcHeight) {
    MakePixels();
    if (!dc || !mSurface) return;
    dc->StretchCopy(RectAt(0, 0, destWidth, destHeight), *mSurface, RectAt(0, 0, srcWidth, srcHeight));
}
