/*
 * Renders one skin image into a CGUIBitmap and draws it, either as an element of the layout or
 * stamped at given positions for owners that share it. The attributes or a constructor pick the
 * image, and SetImage builds the bitmap from it with the frame count, tint and opacity. mFrame and
 * mFrameDrawn carry the redraw decision between Tick and Draw. New theme colours arrive through
 * kUpdateColors, to which the object subscribes in FollowColors.
 */
#include "gui/GUIImage.h"

#include "MessageIds.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/SkinImages.h"

#include <algorithm>

CGUIImage::CGUIImage() { SetBounds(0, 0, 1, 1); }

CGUIImage::CGUIImage(const EmbeddedImage* image, uint32_t tint) : CGUIImage() {
    if (!image) return;
    SetImage(image, 1, tint);
    mFrame = 1;
}

CGUIImage::CGUIImage(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : CGUIImage() {
    ApplyXmlAttributes(count, names, values);
}

CGUIImage::~CGUIImage() {
    // The slot is a plain pointer, so it is emptied here or the next AcquireSharedImage would hand
    // out a deleted image. The comparison leaves a slot alone that names another image by now.
    if (mSharedSlot && *mSharedSlot == this) *mSharedSlot = nullptr;
    if (mFollowsColors) UnsubscribeInternalMessage(kUpdateColors, this);
}

void CGUIImage::FollowColors() {
    if (mFollowsColors) return;
    SubscribeInternalMessage(kUpdateColors, this);
    mFollowsColors = true;
}

void CGUIImage::SetImage(const EmbeddedImage* image, int32_t frames, uint32_t tint) {
    // A count below 1 becomes one frame. SetBounds further down also moves the element to (0, 0),
    // so it has to be placed again after a new image.
    mFrameCount = std::max(1, frames);
    mBitmap = std::make_unique<CGUIBitmap>(image, mFrameCount, tint, true, mOpacity);
    SetBounds(0, 0, mBitmap->mFrameWidth, mBitmap->mFrameHeight);
}

void CGUIImage::Draw() {
    if (mBitmap) {
        if (mBitmap->mTint == CGUIBitmap::kNoTint) {
            // A blended image drawn on its own (not inside its parent's complete draw) would blend
            // onto itself and darken its soft edges each time: it gets its parent's background first.
            // Painting that background marks its children for a complete draw; this draw is it.
            if (!mFullRedraw) PaintParentBackground(nullptr);
            mFullRedraw = false;
            mBitmap->AlphaBlendAt(mRect.left, mRect.top);
        } else {
            mBitmap->BlitAt(mRect.left, mRect.top);
        }
        mFrameDrawn = mFrame;
        mDrawnOnce = true;
    }
    SetRedrawFlag(false);
}

void CGUIImage::Tick() {
    if (!RedrawFlag() && (mFrame != mFrameDrawn || !mDrawnOnce)) SetRedrawFlag(true);
    // Drawn as it is: only a new frame (which wakes the ticks) gives the tick work again.
    if (mDrawnOnce && mFrame == mFrameDrawn) RestTick();
}

void CGUIImage::DrawAt(int32_t x, int32_t y) {
    // Counts the current frame as drawn but leaves mDrawnOnce alone, so an element that was only
    // stamped this way still asks for its own first draw in Tick.
    mFrameDrawn = mFrame;
    if (mBitmap) mBitmap->BlitAt(x, y);
}

void CGUIImage::AlphaBlendElementBitmap(int32_t x, int32_t y) {
    if (mBitmap) mBitmap->AlphaBlendAt(x, y);
}

void CGUIImage::DrawSharedImageFitted(const CBigRect& rect) {
    if (!mBitmap) return;
    const int64_t imageWidth = mBitmap->mFrameWidth;
    const int64_t imageHeight = mBitmap->mFrameHeight;
    const int64_t width = int64_t(rect.right) - rect.left;
    const int64_t height = int64_t(rect.bottom) - rect.top;
    if (imageWidth <= 0 || imageHeight <= 0 || width <= 0 || height <= 0) return;
    // The side that reaches the rectangle's edge first fills it; the other keeps the aspect ratio.
    int64_t scaledWidth = width;
    int64_t scaledHeight = height;
    // Cross-multiplying compares the aspect ratios without rounding, in 64 bits to hold the
    // products. An image of 200 x 100 in a 100 x 100 rectangle: 20000 >= 10000, so the width fills
    // it, the height becomes 50 and the image starts 25 down.
    if (imageWidth * height >= imageHeight * width)
        scaledHeight = imageHeight * width / imageWidth;
    else
        scaledWidth = imageWidth * height / imageHeight;
    if (scaledWidth != width || scaledHeight != height) {
        SetDrawColor(0, 0, 0);
        FillRectForeground(&rect);
    }
    mBitmap->DrawStretched(static_cast<int32_t>(rect.left + (width - scaledWidth) / 2),
                           static_cast<int32_t>(rect.top + (height - scaledHeight) / 2),
                           static_cast<int32_t>(scaledWidth), static_cast<int32_t>(scaledHeight),
                           static_cast<int32_t>(imageWidth), static_cast<int32_t>(imageHeight));
}

void CGUIImage::SetTintColor(uint32_t tint) {
    if (!mBitmap) return;
    mBitmap->mTint = tint;
    // The tint is part of the rendered pixels, so a new one needs them built again. It also
    // decides in Draw between blending and an opaque copy.
    mBitmap->LoadPixels();
    SetRedrawFlag(true);
}

void CGUIImage::FollowThemeColor(int32_t row) {
    mThemeColorIndex = row;
    FollowColors();
    SetTintColor(GetThemeColor(row));
}

CGUIImage* CGUIImage::AcquireSharedImage(CGUIImage** slot, const EmbeddedImage* image, uint32_t tint, CLock* lock) {
    if (!slot) return nullptr;
    if (lock) lock->Lock();
    CGUIImage* shared = *slot;
    // A filled slot wins: the image and tint passed in are then ignored.
    if (!shared && image) {
        shared = new CGUIImage(image, tint);
        shared->mSharedSlot = slot;
        shared->FollowColors();
        *slot = shared;
    }
    // Found or new, the caller gets one reference of its own, taken before the lock is let go so
    // that a release under the same lock cannot delete the image in between.
    if (shared) shared->AddRef();
    if (lock) lock->Unlock();
    return shared;
}

void CGUIImage::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                   const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    const EmbeddedImage* image = nullptr;
    uint32_t tint = mBitmap ? mBitmap->mTint : CGUIBitmap::kNoTint;
    int32_t frames = 1;
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"bitmap") {
            mImageName.assign(value);
            image = FindSkinImage(value);
        } else if (name == u"background") {
            tint = ParseColor(value);
            mThemeColorIndex = FindThemeColorIndex(value);
            if (mThemeColorIndex != -1) FollowColors();
        } else if (name == u"num_images") {
            frames = ParseDecimal(value);
        } else if (name == u"opacity") {
            // Outside 0..1 the fade would mix colours beyond their bytes.
            mOpacity = std::clamp(static_cast<float>(ParseDecimalNumber(value)), 0.0f, 1.0f);
        }
    }
    // The attributes may come in any order, so the bitmap is built after the last one. Without a
    // found image a new tint or frame count has no effect on the bitmap, while the opacity is kept
    // for the next one.
    if (!image) return;
    SetImage(image, frames, tint);
    mFrame = 1;
}

bool CGUIImage::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kUpdateColors) return false;
    uint32_t tint = mBitmap ? mBitmap->mTint : CGUIBitmap::kNoTint;
    if (mThemeColorIndex >= 0) {
        tint = GetThemeColor(mThemeColorIndex);
        SetTintColor(tint);
    }
    // The profile may have its own version of the image; its frames stay as they were.
    const EmbeddedImage* image = mImageName.empty() ? nullptr : FindSkinImage(mImageName);
    // Built directly and not through SetImage, which would move the element back to (0, 0). An
    // image set without a name, such as a shared one, keeps its bitmap.
    if (image) mBitmap = std::make_unique<CGUIBitmap>(image, mFrameCount, tint, true, mOpacity);
    SetRedrawFlag(true);
    return false;
}
