// CGUIIndicator: a plain multi-state picture: a list of skin images of which exactly one, the
// current image, is shown. Its owner sets the current index; the next tick asks for a redraw when it
// differs from the index drawn last. It takes no input and sends nothing. GUI thread.
#pragma once

#include "gui/GUIBitmap.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CGUIIndicator : public CGUITaskElement {
public:
    CGUIIndicator(int32_t count, const std::u16string_view* names, const std::u16string_view* values);

    // "bitmap_list" (comma-separated skin image names; the element takes the size of the image at
    // the current index) and "background" (the tint of every image).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    // The image at the current index, opaque, at the element's top-left; nothing for a name that
    // named no image.
    void Draw() override;
    void Tick() override;

    int32_t GetImageCount() const { return static_cast<int32_t>(mImages.size()); }
    // The owner keeps it within 0 .. image count - 1.
    int32_t mCurrentIndex = 0;
    int32_t mDrawnIndex = 0;

private:
    std::vector<std::unique_ptr<CGUIBitmap>> mImages;
};
