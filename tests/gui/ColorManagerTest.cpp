#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "../support/BareLayout.h"
#include "../support/BusSpy.h"
#include "ColorManagerState.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsZero(const CGradientData& g) {
    const CGradientData zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
}

// An ASCII name as a trace text.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

bool IsZero(const CStripeData& s) {
    return s.firstColor == 0 && s.secondColor == 0 && s.firstWidth == 0 && s.secondWidth == 0;
}

// Every test starts from the built-in defaults in profile 1 and leaves the global manager as it found it.
class ColorManagerTest : public ::testing::Test {
protected:
    ColorManagerState mColorState;
};

TEST_F(ColorManagerTest, StartsInProfileOneWithTheBuiltInColours) {
    const CColorManager fresh;
    EXPECT_EQ(fresh.mCurrentProfile, 1);

    struct Row {
        const char16_t* name;
        int32_t row;
        uint32_t profile0;
    };
    const Row rows[] = {
        {u"kRGBBackground", 0, 0x111111},       {u"kRGBProgressBar", 8, 0x123789},
        {u"kRGBTransparent", 12, 0xFF000000},   {u"kRGBUnselectedText", 34, 0xCCCCCC},
        {u"kRGBMissingText", 39, 0xFF9999},     {u"kRGBDeckAText", 50, 0xFFC600},
        {u"kRGBDeckDText", 53, 0xBC45F2},       {u"kRGBSamplePlayerText", 54, 0xFFFFFF},
        {u"kRGBDividerColor", 78, 0x22282C},    {u"kRGBSlicerLoopGhostPlayheadColor", 96, 0},
        {u"kRGBAutoTempo", 101, 0xA5A500},      {u"kRGBButton", 105, 0xD8D8D8},
        {u"kRGBButtonTextOff", 115, 0xFFFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(FindThemeColorIndex(r.name), r.row);
        EXPECT_EQ(fresh.mColors[r.row][0], r.profile0);
    }

    // Profile 1 is black but for the background and the sample player's text.
    for (int32_t row = 0; row < CColorManager::kNumThemeColors; ++row) {
        const uint32_t expected = row == 0 ? 0x111111u : row == 54 ? 0xFFFFFFu : 0u;
        EXPECT_EQ(fresh.mColors[row][1], expected) << "row " << row;
    }
    for (int32_t p = 0; p < CColorManager::kNumProfiles; ++p) {
        EXPECT_FALSE(fresh.mProfileNames[p].has_value());
        for (const auto& gradient : fresh.mGradients) EXPECT_TRUE(IsZero(gradient[p]));
        for (const auto& stripe : fresh.mStripes) EXPECT_TRUE(IsZero(stripe[p]));
    }
}

TEST_F(ColorManagerTest, EveryNameFindsItsOwnRowAndOnlyExactNamesAreFound) {
    // Each list's names are distinct and lead back to their own row, so no row hides behind another.
    std::set<std::u16string> seen;
    for (int32_t row = 0; row < CColorManager::kNumThemeColors; ++row) {
        EXPECT_TRUE(seen.insert(CColorManager::kColorNames[row]).second) << "row " << row;
        EXPECT_EQ(FindThemeColorIndex(CColorManager::kColorNames[row]), row);
    }
    for (int32_t row = 0; row < CColorManager::kNumThemeGradients; ++row)
        EXPECT_EQ(FindThemeGradientIndex(CColorManager::kGradientNames[row]), row);
    for (int32_t row = 0; row < CColorManager::kNumThemeStripes; ++row)
        EXPECT_EQ(FindThemeStripeIndex(CColorManager::kStripeNames[row]), row);

    EXPECT_EQ(FindThemeGradientIndex(u"kRGBDeckAGradient"), 0);
    EXPECT_EQ(FindThemeGradientIndex(u"kRGBPanelGradient"), 13);
    EXPECT_EQ(FindThemeStripeIndex(u"kRGBBackgroundStripe"), 0);
    EXPECT_EQ(FindThemeStripeIndex(u"kRGBOptionPanelTitleStripe"), 7);

    // A name of one list is unknown to the others; case, prefixes and extensions do not match.
    const char16_t* unknown[] = {u"", u"krgbdeckatext", u"kRGBDeckATex", u"kRGBDeckAText ", u"kRGBDeckAGradient",
                                 u"kRGBBackgroundStripe"};
    for (const char16_t* name : unknown) EXPECT_EQ(FindThemeColorIndex(name), -1) << Narrow(name);
    EXPECT_EQ(FindThemeGradientIndex(u"kRGBDeckAText"), -1);
    EXPECT_EQ(FindThemeGradientIndex(u"kRGBDeckAgradient"), -1);
    EXPECT_EQ(FindThemeStripeIndex(u"kRGBDeckAGradient"), -1);
    EXPECT_EQ(FindThemeStripeIndex(u"kRGBPanelStripe2"), -1);
}

TEST_F(ColorManagerTest, ParseColorReadsHexadecimalFirstAndNamesOnlyForZero) {
    struct Case {
        const char16_t* text;
        uint32_t profile0;
        uint32_t profile1;
    };
    const Case cases[] = {
        {u"FFC600", 0xFFC600, 0xFFC600},
        {u"0xFFC600", 0xFFC600, 0xFFC600},
        {u"ffc600", 0xFFC600, 0xFFC600},
        {u"FFC600 and more", 0xFFC600, 0xFFC600},  // reading stops at the first non-digit
        {u"kRGBDeckAText", 0xFFC600, 0},           // the row in the current profile
        {u"kRGBSamplePlayerText", 0xFFFFFF, 0xFFFFFF},
        {u"kRGBTransparent", 0xFF000000, 0},
        {u"krgbdeckatext", 0, 0},  // names are case-sensitive
        {u"#FFC600", 0, 0},        // a number sign is not a digit
        {u"000000", 0, 0},         // zero, and no row is named so
        {u"0x", 0, 0},
        {u"", 0, 0},
        {u"Bad", 0xBAD, 0xBAD},  // hexadecimal digits win over everything else
        {u"1FFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF},
        {u"12\u00C634", 0x12, 0x12},  // a character beyond ASCII ends the number
    };
    for (int32_t profile : {0, 1}) {
        gColorManager.mCurrentProfile = profile;
        for (const Case& c : cases) {
            SCOPED_TRACE(Narrow(c.text));
            EXPECT_EQ(ParseColor(c.text), profile == 0 ? c.profile0 : c.profile1) << "profile " << profile;
        }
    }
}

TEST_F(ColorManagerTest, SetThemeColorWritesOneRowOfTheCurrentProfileOnly) {
    const int32_t row = FindThemeColorIndex(u"kRGBToolTipBG");
    gColorManager.mCurrentProfile = 0;
    SetThemeColor(u"kRGBToolTipBG", u"0x445566");
    EXPECT_EQ(GetThemeColor(row), 0x445566u);
    EXPECT_EQ(gColorManager.mColors[row][1], 0u);
    EXPECT_EQ(gColorManager.mColors[row - 1][0], 0xBBBBBBu);  // kRGBScrollBarBarColor
    EXPECT_EQ(gColorManager.mColors[row + 1][0], 0xCCCCCCu);  // kRGBToolTipText

    gColorManager.mCurrentProfile = 1;
    SetThemeColor(u"kRGBToolTipBG", u"ABCDEF");
    EXPECT_EQ(gColorManager.mColors[row][1], 0xABCDEFu);
    EXPECT_EQ(gColorManager.mColors[row][0], 0x445566u);

    // A colour name as the value is not looked up: the row becomes black.
    SetThemeColor(u"kRGBToolTipBG", u"kRGBDeckAText");
    EXPECT_EQ(gColorManager.mColors[row][1], 0u);

    // Unknown names change nothing at all.
    uint32_t before[CColorManager::kNumThemeColors][CColorManager::kNumProfiles];
    std::memcpy(before, gColorManager.mColors, sizeof before);
    for (const char16_t* name : {u"kRGBtooltipBG", u"kRGBDeckAGradient", u"", u"FFC600"}) {
        SetThemeColor(name, u"123456");
        EXPECT_EQ(std::memcmp(before, gColorManager.mColors, sizeof before), 0);
    }
}

TEST_F(ColorManagerTest, ThemeColorRgbGivesRedGreenBlueInThatOrder) {
    gColorManager.mCurrentProfile = 0;
    uint8_t rgb[4] = {9, 9, 9, 9};
    EXPECT_EQ(GetThemeColorRgb(rgb, FindThemeColorIndex(u"kRGBProgressBar")), 0x123789u);
    EXPECT_EQ(rgb[0], 0x12);
    EXPECT_EQ(rgb[1], 0x37);
    EXPECT_EQ(rgb[2], 0x89);
    EXPECT_EQ(rgb[3], 9);  // nothing beyond the three bytes
    EXPECT_EQ(GetThemeColorRgb(nullptr, kRGBDeckBText), 0x00C6FFu);
}

TEST_F(ColorManagerTest, GradientsAndStripesReadBackAsZerosAndUnknownNamesNeverReachARow) {
    for (int32_t profile : {0, 1}) {
        gColorManager.mCurrentProfile = profile;
        for (const char16_t* name : CColorManager::kGradientNames) {
            EXPECT_TRUE(IsZero(GetThemeGradientByName(name)));
            EXPECT_TRUE(IsZero(GetThemeGradient(FindThemeGradientIndex(name))));
        }
        for (const char16_t* name : CColorManager::kStripeNames)
            EXPECT_TRUE(IsZero(GetThemeStripe(FindThemeStripeIndex(name))));
    }

    // With every row holding something, a lookup of a row gives that row's record of the current
    // profile, and an unknown name still gives an all-zero gradient.
    for (int32_t row = 0; row < CColorManager::kNumThemeGradients; ++row)
        for (int32_t profile : {0, 1}) {
            CGradientData& g = gColorManager.mGradients[row][profile];
            g.count = 2;
            g.colors[0] = 0x100 * row + profile + 1;
            g.positions[1] = 100;
            g.vertical = 1;
        }
    for (int32_t row = 0; row < CColorManager::kNumThemeStripes; ++row)
        for (int32_t profile : {0, 1}) gColorManager.mStripes[row][profile] = {0x100 * row + profile + 1, 2, 3, 4};

    for (int32_t profile : {0, 1}) {
        gColorManager.mCurrentProfile = profile;
        const CGradientData panel = GetThemeGradientByName(u"kRGBPanelGradient");
        EXPECT_EQ(panel.colors[0], uint32_t(0x100 * 13 + profile + 1));
        EXPECT_EQ(panel.count, 2);
        EXPECT_EQ(panel.positions[1], 100);
        EXPECT_EQ(panel.vertical, 1);
        EXPECT_EQ(GetThemeStripe(FindThemeStripeIndex(u"kRGBTimeDisplayStripe")).firstColor, 0x100 * 2 + profile + 1);
        for (const char16_t* name : {u"", u"kRGBPanelgradient", u"kRGBBackground", u"kRGBBackgroundStripe"})
            EXPECT_TRUE(IsZero(GetThemeGradientByName(name)));
    }
}

TEST_F(ColorManagerTest, OnlyProfilesZeroAndOneAreSelectedAndEachSelectionIsAnnounced) {
    BusSpy spy({kColorProfileMenu, kUpdateColors});
    for (int32_t index : {2, -1, 3, INT_MIN, INT_MAX}) {
        SetColorProfile(index);
        EXPECT_EQ(gColorManager.mCurrentProfile, 1) << index;
    }
    EXPECT_TRUE(spy.Entries().empty());

    EXPECT_EQ(GetThemeColor(kRGBDeckAText), 0u);
    SetColorProfile(0);
    EXPECT_EQ(gColorManager.mCurrentProfile, 0);
    EXPECT_EQ(GetThemeColor(kRGBDeckAText), 0xFFC600u);
    ASSERT_EQ(spy.Entries().size(), 1u);
    EXPECT_EQ(spy.Entries()[0].id, kColorProfileMenu);
    EXPECT_EQ(spy.Entries()[0].p, 0);
    EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(&gColorManager));

    // Selecting the profile already current is announced as well.
    SetColorProfile(0);
    EXPECT_EQ(spy.Count(kColorProfileMenu), 2);
    SetColorProfile(1);
    EXPECT_EQ(GetThemeColor(kRGBDeckAText), 0u);
    EXPECT_EQ(spy.Count(kColorProfileMenu), 3);
}

TEST_F(ColorManagerTest, ProfileNamesAreCopiesKeptPerProfile) {
    EXPECT_EQ(GetColorProfileName(), nullptr);
    std::u16string name = u"Daylight";
    SetColorProfileName(0, name);
    name = u"changed";
    SetColorProfileName(2, u"Third");
    SetColorProfileName(-1, u"Before");
    EXPECT_EQ(GetColorProfileName(), nullptr);  // profile 1 has none
    gColorManager.mCurrentProfile = 0;
    ASSERT_NE(GetColorProfileName(), nullptr);
    EXPECT_EQ(*GetColorProfileName(), u"Daylight");
    EXPECT_FALSE(gColorManager.mProfileNames[1].has_value());
}

// Counts kUpdateColors and notes the background colour that a receiver reads when it arrives.
class RecolourReceiver : public CMessageReceiver {
public:
    RecolourReceiver() { SubscribeInternalMessage(kUpdateColors, this); }
    ~RecolourReceiver() override { UnsubscribeInternalMessage(kUpdateColors, this); }
    bool OnMessage(int32_t id, intptr_t, intptr_t) override {
        if (id == kUpdateColors) seen.push_back(GetThemeColor(kRGBBackground));
        return false;
    }
    std::vector<uint32_t> seen;
};

// Counts how often it is drawn.
class DrawCounter : public CGUIElement {
public:
    void Draw() override {
        ++draws;
        CGUIElement::Draw();
    }
    int draws = 0;
};

TEST_F(ColorManagerTest, ANewProfileRecoloursTheWindowThroughTheLayoutManager) {
    const CBigRect window(0, 40, 0, 60);
    InitCanvas(window);
    {
        // Subscribed before the layout manager, the spy sees the profile message before the answers.
        BusSpy spy({kColorProfileMenu, kUpdateColors, kUpdateVisiblePlaylists, kUpdateLibrarySelectorRowDimensions});
        CGUILayoutManager layout(window, kBareLayout);
        auto* root = new DrawCounter;
        root->SetName(u"Base Panel");
        layout.SetRoot(root);
        RecolourReceiver recolour;

        gColorManager.mCurrentProfile = 0;
        SetThemeColor(u"kRGBBackground", u"203040");
        gColorManager.mCurrentProfile = 1;

        SetColorProfile(0);
        // The first kUpdateColors is the layout manager's own, at the end of its load.
        const std::vector<int32_t> expected = {kUpdateColors, kColorProfileMenu, kUpdateColors,
                                               kUpdateVisiblePlaylists, kUpdateLibrarySelectorRowDimensions};
        EXPECT_EQ(spy.Ids(), expected);
        EXPECT_EQ(recolour.seen, std::vector<uint32_t>{0x203040});
        EXPECT_EQ(CanvasPixel(0, 0), 0x203040u);
        EXPECT_EQ(CanvasPixel(59, 39), 0x203040u);
        // The tree is drawn again at once.
        EXPECT_EQ(root->draws, 1);

        SetColorProfile(1);
        EXPECT_EQ(recolour.seen, (std::vector<uint32_t>{0x203040, 0x111111}));
        EXPECT_EQ(CanvasPixel(30, 20), 0x111111u);
        EXPECT_EQ(root->draws, 2);

        // An ignored index reaches nobody.
        SetColorProfile(2);
        EXPECT_EQ(spy.Count(kUpdateColors), 3);
    }
    // Once the layout manager is gone, a profile change is still announced but nothing recolours.
    BusSpy after({kColorProfileMenu, kUpdateColors});
    SetColorProfile(0);
    EXPECT_EQ(after.Ids(), std::vector<int32_t>{kColorProfileMenu});
    FreeCanvas();
}

TEST(ColourMixing, ChannelsMixByTheWeightsLowByte) {
    const struct {
        uint32_t a, b, weight, mixed;
    } cases[] = {
        {0x000000, 0xFFFFFF, 255, 0xFEFEFE},  // never quite all of b
        {0x000000, 0xFFFFFF, 0, 0x000000},    {0xFFFFFF, 0x000000, 0, 0xFEFEFE},
        {0x102030, 0x102030, 128, 0x0F1F2F},  // the shift loses a step
        {0xFF0000, 0x0000FF, 0x180, 0x7E007F},  // only the low byte of the weight counts
        {0xAA000000, 0x00000000, 0, 0x000000},  // nothing above the colour bytes
    };
    for (const auto& c : cases) EXPECT_EQ(MixColours(c.a, c.b, c.weight), c.mixed) << std::hex << c.a << " " << c.b;
}

TEST(ColourMixing, BlendingPullsTowardWhite) {
    const struct {
        uint32_t colour, weight16, blended;
    } cases[] = {
        {0x000000, 0, 0x000000},       {0x000000, 0xFFFF, 0xFEFEFE}, {0x204060, 128 * 257, 0x8F9FAF},
        {0xFFFFFF, 0x1234, 0xFEFEFE},  {0x204060, 0, 0x1F3F5F},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlendColour(c.colour, c.weight16), c.blended) << std::hex << c.colour << " " << c.weight16;
}

}  // namespace
