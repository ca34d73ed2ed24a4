#include "gui/ColorManager.h"
#include "gui/SkinImages.h"
#include "ColorManagerState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <string>
#include <string_view>

namespace {

std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

constexpr std::u16string_view kProfile = u"Daylight";

TEST(CompiledSkinImages, TableIsSortedByCodeUnitsAndEveryRowHoldsAnImage) {
    ASSERT_GT(gSkinImageCount, 0);
    for (int32_t i = 0; i < gSkinImageCount; ++i) {
        const SkinImageRow& row = gSkinImageTable[i];
        ASSERT_NE(row.name, nullptr);
        const std::u16string_view name(row.name);
        SCOPED_TRACE(Narrow(name));
        EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == u".png");
        ASSERT_NE(row.image, nullptr);
        EXPECT_GT(row.image->width, 0);
        EXPECT_GT(row.image->height, 0);
        EXPECT_NE(row.image->pixels, nullptr);
        if (i > 0) {
            EXPECT_LT(std::u16string_view(gSkinImageTable[i - 1].name), name);  // strictly: no name twice
        }
        // Every row is found by its name (the lookup's search agrees with the order).
        EXPECT_EQ(FindEmbeddedImage(name), row.image);
    }
}

TEST(CompiledSkinImages, ProfileVariantsKeepThePlainImagesSize) {
    // A profile changes colours, never the layout: its variant has the size of the plain image.
    int32_t variants = 0;
    const std::u16string prefix = std::u16string(kProfile) + u"_";
    for (int32_t i = 0; i < gSkinImageCount; ++i) {
        const std::u16string_view name(gSkinImageTable[i].name);
        if (name.substr(0, prefix.size()) != prefix) continue;
        ++variants;
        const EmbeddedImage* plain = FindEmbeddedImage(name.substr(prefix.size()));
        SCOPED_TRACE(Narrow(name));
        ASSERT_NE(plain, nullptr) << "a variant without its plain image";
        EXPECT_EQ(plain->width, gSkinImageTable[i].image->width);
        EXPECT_EQ(plain->height, gSkinImageTable[i].image->height);
    }
    EXPECT_GT(variants, 0);
}

TEST(CompiledSkinImages, NamesMatchExactly) {
    ASSERT_NE(FindEmbeddedImage(u"bYesOn.png"), nullptr);
    for (std::u16string_view miss : {u"byeson.png", u"BYesOn.png", u"bYesOn.PNG", u"bYesOn", u"bYesOn.png ", u""})
        EXPECT_EQ(FindEmbeddedImage(miss), nullptr) << Narrow(miss);
}

TEST(CompiledSkinImages, TheCurrentProfilesVariantComesFirst) {
    ColorManagerState colours;
    const EmbeddedImage* plain = FindEmbeddedImage(u"bYesOn.png");
    const EmbeddedImage* variant = FindEmbeddedImage(u"Daylight_bYesOn.png");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(variant, nullptr);
    ASSERT_NE(plain, variant);

    SetColorProfileName(0, kProfile);
    SetColorProfileName(1, u"Night");
    gColorManager.mCurrentProfile = 0;
    EXPECT_EQ(FindSkinImage(u"bYesOn.png"), variant);
    gColorManager.mCurrentProfile = 1;  // a profile without variants of its own
    EXPECT_EQ(FindSkinImage(u"bYesOn.png"), plain);
    gColorManager.mProfileNames[0].reset();
    gColorManager.mCurrentProfile = 0;  // a profile without a name
    EXPECT_EQ(FindSkinImage(u"bYesOn.png"), plain);
    EXPECT_EQ(FindSkinImage(u"bYesOn.png", kProfile), variant);
    EXPECT_EQ(FindSkinImage(u"byeson.png", kProfile), nullptr);
}

TEST(CompiledSkinImages, ImagesTheToolkitNamesHaveTheSizesItCountsOn) {
    // Widths and heights the drawing code divides into frames or centres by.
    const struct {
        std::u16string_view name;
        int32_t width, height;
    } cases[] = {
        {u"DigitsSml.png", 72, 9},      {u"DigitsMed.png", 96, 12},           {u"colon_dot.png", 6, 9},
        {u"gLevel_LED_ON.png", 9, 24},  {u"gLevel_LED_Horizontal_OFF.png", 24, 9}, {u"iPin.png", 16, 16},
        {u"warning.png", 16, 18},       {u"drop_down_triangle.png", 14, 8},   {u"DownArrow.png", 16, 12},
        {u"iTick.png", 12, 12},         {u"iMenuArrow.png", 8, 8},
    };
    for (const auto& c : cases) {
        for (std::u16string_view profile : {std::u16string_view(), kProfile}) {
            SCOPED_TRACE(Narrow(c.name) + " " + Narrow(profile));
            const EmbeddedImage* image = FindSkinImage(c.name, profile);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->width, c.width);
            EXPECT_EQ(image->height, c.height);
        }
    }
}

TEST(CompiledSkinImages, PixelsCarryTheirTransparencyOnTop) {
    // A button face has rounded corners: its corner pixel shows what lies below, its middle none of it.
    const EmbeddedImage* face = FindEmbeddedImage(u"bPlayback_Cue_A_OFF.png");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->pixels[0] >> 24, 0xFFu);
    const uint32_t middle = face->pixels[(face->height / 2) * face->width + 2];
    EXPECT_EQ(middle >> 24, 0u);
}

// The height of the text's capitals in a skin image, its frame and edges left out, in pixels and
// fractions of one: each row counts with its strongest ink against the image's strongest (an
// anti-aliased edge row counts in part, a faint shade of the face not at all). The background is
// transparency for a label, the face's most common colour for a button.
double CapitalsHeight(const EmbeddedImage& image) {
    const auto luma = [](uint32_t pixel) {
        return 0.3 * ((pixel >> 16) & 0xFF) + 0.59 * ((pixel >> 8) & 0xFF) + 0.11 * (pixel & 0xFF);
    };
    const auto at = [&](int32_t x, int32_t y) { return image.pixels[size_t(y) * size_t(image.width) + size_t(x)]; };
    std::map<uint32_t, int32_t> counts;
    for (int32_t y = 3; y < image.height - 3; ++y)
        for (int32_t x = 4; x < image.width - 4; ++x) ++counts[at(x, y)];
    const uint32_t face =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const bool label = (face >> 24) == 0xFF;
    const auto ink = [&](uint32_t pixel) {
        if (label) return 255.0 - double(pixel >> 24);
        return (pixel >> 24) > 0x80 ? 0.0 : std::abs(luma(pixel) - luma(face));
    };
    std::vector<double> rows;
    double strongest = 0;
    for (int32_t y = 3; y < image.height - 3; ++y) {
        double row = 0;
        for (int32_t x = 4; x < image.width - 4; ++x) row = std::max(row, ink(at(x, y)));
        rows.push_back(row);
        strongest = std::max(strongest, row);
    }
    double height = 0;
    for (double row : rows)
        if (row >= strongest * 0.15) height += row / strongest;
    return height;
}

// The window's small labels and button captions stay legible from arm's length: their capitals are
// at least 8 pixels high.
TEST(CompiledSkinImages, SmallLabelsAndCaptionsHaveCapitalsOfEightPixels) {
    for (std::u16string_view name :
         {u"lMixer_Trim.png", u"lMixer_Mix.png", u"lHeader_Master.png", u"lPanels_Gain.png",
          u"bPlayback_Internal_A_OFF.png", u"bPlayback_Censor_B_OFF.png", u"bPlayback_PitchRange_OFF.png",
          u"bLoop_Reloop_OFF.png", u"bAutoLoop_On_OFF.png", u"bHeader_Sampler_OFF.png", u"bTQ7_MasterMute_OFF.png"}) {
        SCOPED_TRACE(Narrow(name));
        const EmbeddedImage* image = FindEmbeddedImage(name);
        ASSERT_NE(image, nullptr);
        EXPECT_GE(CapitalsHeight(*image), 8.0);
    }
}

}  // namespace
