// CGUIDisplayTime: a time shown as minutes and seconds drawn with digit images instead of a font (the
// cue point rows show each cue's position with it, the recording panel the recording time). It owns
// the name of its digit image and two skin bitmaps made from it: the digit strip (frames 0-9 the
// digits, 10 the minus sign, 11 the plus sign) and the colon strip (0 the colon, 1 the dot). Its
// owners write the time, format and shown flag and mark it for redraw; an instance the layout loader
// makes is never set and shows 00:00.00. With a background theme colour it fills with that colour
// and lays the digit images over it, following the colour profile (kUpdateColors). GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIBitmap;

class CGUIDisplayTime : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr int32_t kTenths = 0;
    static constexpr int32_t kHundredths = 1;

    // Makes both bitmaps from the skin, sizes itself to seven digits and the colon with a margin,
    // and follows kUpdateColors.
    explicit CGUIDisplayTime(std::u16string_view digitImageName);
    ~CGUIDisplayTime() override;

    // The element's attributes, then `text_bkcolor`: a theme colour name whose row becomes the
    // background (a name outside the colour table gives none).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // kUpdateColors: the bitmaps are made again from the skin (the profile may have its own images)
    // and, with a background row, tinted with its colour, which also becomes the fill. Never consumed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Fills the rectangle with the fill colour and, when shown, draws the text right to left,
    // centred, or flush right when it leaves less than 2 pixels.
    void Draw() override;

    // The text of a time in milliseconds: [-]MM:SS.t (tenths) or [-]MM:SS.hh (hundredths), the
    // magnitude rounded to the shown precision before it is split into minutes and seconds, so that
    // 59.96 s in tenths reads 01:00.0. Empty for any other format.
    static std::u16string TimeText(float milliseconds, int32_t format);
    // The width the glyphs of the text take: a digit frame for each digit and sign, a colon frame
    // for every other character (half a digit frame without a colon bitmap).
    int32_t MeasureText(const char16_t* text) const;

    const std::u16string& GetDigitImageName() const { return mDigitImageName; }
    int32_t GetBackgroundThemeIndex() const { return mBackgroundThemeIndex; }

    // Written by the owners, who then mark the element for redraw.
    float mTime = 0.0f;
    int32_t mFormat = kHundredths;
    bool mShown = true;
    // 0xRRGGBB.
    uint32_t mFillColor = 0;

private:
    void MakeBitmaps(uint32_t tint);

    std::u16string mDigitImageName;
    std::unique_ptr<CGUIBitmap> mDigits;
    std::unique_ptr<CGUIBitmap> mColon;
    int32_t mBackgroundThemeIndex = -1;
};
