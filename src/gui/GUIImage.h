// CGUIImage: an element that shows one compiled-in skin image, optionally tinted, faded and split
// into frames side by side. Besides being a layout element it is the shared, reference-counted
// holder of the small icons that lists and menus stamp many times at positions of their own
// (AcquireSharedImage): such an image lives as long as its references and empties its slot when the
// last one goes. It owns its bitmap and the name of its image (to find the image again when the
// colour profile changes).
// GUI thread, references included (the last release deletes the element); a shared slot is guarded
// by the lock its owners pass.
#pragma once

#include "core/MessageReceiver.h"
#include "core/ReferenceCounter.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIBitmap;
class CLock;
struct EmbeddedImage;

class CGUIImage : public CGUIElement, public CReferenceCounter, public CMessageReceiver {
public:
    // 1 x 1 at (0, 0), no image.
    CGUIImage();
    // The image as one frame, with the tint (0xFF000000: none) and full opacity.
    CGUIImage(const EmbeddedImage* image, uint32_t tint);
    // The layout entry's attributes (ApplyXmlAttributes).
    CGUIImage(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves kUpdateColors; a shared image empties the slot that names it.
    ~CGUIImage() override;

    // The first frame at the element's top-left: alpha-blended without a tint, else opaque. Nothing
    // without a bitmap.
    void Draw() override;
    // Asks for a redraw when the frame value changed since the last draw, or it was never drawn.
    void Tick() override;
    // The element's attributes, then `bitmap` (a skin image name), `background` (the tint: a number
    // or a colour name, which the image then follows), `num_images` (frames side by side) and
    // `opacity`. A found image replaces the bitmap and sizes the element to one frame; a name the
    // skin lacks leaves the bitmap as it was.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // kUpdateColors: the named tint takes the current profile's colour, and the image is found again
    // by its name (the profile may have its own). Never consumed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // Stamps the first frame opaquely at (x, y) of the current context.
    void DrawAt(int32_t x, int32_t y);
    // Alpha-blends it there.
    void AlphaBlendElementBitmap(int32_t x, int32_t y);
    // The image scaled into the rectangle of the current context with its aspect ratio kept and
    // centred (rounded down); where it leaves the rectangle uncovered the rectangle is black. Nothing
    // without a bitmap.
    void DrawSharedImageFitted(const CBigRect& rect);
    // Re-renders the bitmap over the tint (0xFF000000: none).
    void SetTintColor(uint32_t tint);
    // The tint follows the colour-table row from now on, in the current profile at once and in every
    // later one (kUpdateColors).
    void FollowThemeColor(int32_t row);

    // The image in the slot with one more reference: the one already there, or, when the slot is
    // empty and an image is given, a new one of it with the tint (following kUpdateColors), which the
    // slot names until its last reference goes. Null for an empty slot and no image. The lock, when
    // given, is held around the whole get-or-create; the caller releases its reference when done
    // (under the same lock, so that the slot is emptied under it).
    static CGUIImage* AcquireSharedImage(CGUIImage** slot, const EmbeddedImage* image, uint32_t tint, CLock* lock);

    CGUIBitmap* GetBitmap() const { return mBitmap.get(); }
    // Owners change it to have the image drawn again.
    CTickInput<int32_t> mFrame{0};

private:
    void FollowColors();
    // The bitmap of the image with the frames, the tint and the opacity; the element takes one
    // frame's size at (0, 0).
    void SetImage(const EmbeddedImage* image, int32_t frames, uint32_t tint);

    bool mDrawnOnce = false;
    std::unique_ptr<CGUIBitmap> mBitmap;
    int32_t mFrameDrawn = 0;
    // The colour-table row of the tint; -1 for a fixed tint.
    int32_t mThemeColorIndex = -1;
    float mOpacity = 1.0f;
    int32_t mFrameCount = 1;
    std::u16string mImageName;
    bool mFollowsColors = false;
    // The shared slot that names this image; null for an image that is not shared.
    CGUIImage** mSharedSlot = nullptr;
};
