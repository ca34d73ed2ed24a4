/*
 * Turns a comma-separated attribute into a list of bitmaps and blits the one the index selects;
 * the index is checked before every access to the list, so one out of range draws nothing.
 */
#include "gui/panels/GUIIndicator.h"

#include "gui/ColorManager.h"
#include "gui/SkinImages.h"

#include <string>

CGUIIndicator::CGUIIndicator(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    CTask::SetName(u"CGUIIndicator");
    ApplyXmlAttributes(count, names, values);
}

void CGUIIndicator::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                       const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    uint32_t tint = 0x000000;
    std::u16string_view list;
    bool hasList = false;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"background") tint = ParseColor(values[i]);
        if (names[i] == u"bitmap_list") {
            list = values[i];
            hasList = true;
        }
    }
    // Without names the earlier images and size stay.
    if (!hasList || list.empty()) return;

    mImages.clear();
    size_t start = 0;
    // With <= a list ending in a comma still gives a last, empty entry: "a,b," makes three.
    while (start <= list.size()) {
        size_t end = list.find(u',', start);
        if (end == std::u16string_view::npos) end = list.size();
        const EmbeddedImage* image = FindSkinImage(list.substr(start, end - start));
        // An unknown name keeps its place as null, so later indices still match the list.
        mImages.push_back(image ? std::make_unique<CGUIBitmap>(image, 1, tint, false, 1.0f) : nullptr);
        start = end + 1;
    }
    if (mCurrentIndex >= 0 && mCurrentIndex < GetImageCount() && mImages[mCurrentIndex]) {
        const CGUIBitmap& image = *mImages[mCurrentIndex];
        SetRect(CBigRect(0, image.Height(), 0, image.Width()));
    }
}

void CGUIIndicator::Draw() {
    if (mCurrentIndex >= 0 && mCurrentIndex < GetImageCount() && mImages[mCurrentIndex])
        mImages[mCurrentIndex]->BlitAt(mRect.left, mRect.top);
    // Recorded even when nothing was drawn, or Tick would ask for a redraw again and again.
    mDrawnIndex = mCurrentIndex;
    SetNeedsRedraw(false);
}

void CGUIIndicator::Tick() {
    if (!NeedsRedraw() && mCurrentIndex != mDrawnIndex) SetNeedsRedraw(true);
}
