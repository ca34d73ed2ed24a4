// Drawing on the canvas, read back from our own bitmaps: one-pixel lines with their end points,
// blended pixels, fills that mark themselves dirty and nest in drawing phases, striped fills and
// gradients, also when only a part is redrawn, and never a pixel outside the bitmap.
#include "CanvasFixture.h"

#include "gui/CanvasDraw.h"

#include <climits>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr uint32_t kGround = 0x202020;

class CanvasDrawTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        BeginDrawToTarget();
        Ground();
    }
    void TearDown() override {
        EndDrawToTarget();
        CanvasFixture::TearDown();
    }

    void Ground() { FillAll(0x20, 0x20, 0x20); }

    // Every back-buffer pixel that is not the ground.
    std::set<std::pair<int, int>> Drawn() const {
        std::set<std::pair<int, int>> drawn;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (PixelOf(gBackBuffer, x, y) != kGround) drawn.insert({x, y});
        return drawn;
    }

    static uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

    // A gradient of {colour, position} stops.
    static CGradientData Gradient(std::initializer_list<std::pair<uint32_t, int32_t>> stops, bool vertical) {
        CGradientData g;
        for (const auto& [colour, position] : stops) {
            g.colors[g.count] = colour;
            g.positions[g.count++] = position;
        }
        g.vertical = vertical ? 1 : 0;
        return g;
    }
};

TEST_F(CanvasDrawTest, LinesIncludeTheEndOfStraightLinesAndLeaveThePenThere) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        std::set<std::pair<int, int>> pixels;
    } cases[] = {
        {"up", 5, 10, 5, 3, {{5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}, {5, 9}, {5, 10}}},
        {"down", 7, 2, 7, 5, {{7, 2}, {7, 3}, {7, 4}, {7, 5}}},
        {"right", 2, 4, 6, 4, {{2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}}},
        {"left", 6, 9, 3, 9, {{6, 9}, {5, 9}, {4, 9}, {3, 9}}},
        {"slanted: its end is left out", 1, 1, 4, 4, {{1, 1}, {2, 2}, {3, 3}}},
        {"from left of the bitmap: starts at its edge", -5, 6, 3, 6, {{0, 6}, {1, 6}, {2, 6}, {3, 6}}},
        {"the same point: nothing", 9, 9, 9, 9, {}},
    };
    SetDrawColor(0xFF, 0xFF, 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ground();
        SetDrawColor(0xFF, 0xFF, 0xFF);
        MoveDrawPosition(c.x0, c.y0);
        DrawLineTo(c.x1, c.y1);
        EXPECT_EQ(Drawn(), c.pixels);
        EXPECT_EQ(gCurrentDC->PositionX(), c.x1);
        EXPECT_EQ(gCurrentDC->PositionY(), c.y1);
    }
    // Lines reaching far beyond the bitmap write inside it only.
    Ground();
    SetDrawColor(0xFF, 0xFF, 0xFF);
    MoveDrawPosition(INT32_MIN, 50);
    DrawLineTo(INT32_MAX, 50);
    MoveDrawPosition(100, INT32_MIN);
    DrawLineTo(100, INT32_MAX);
    const auto drawn = Drawn();
    EXPECT_EQ(drawn.size(), size_t(kWidth + kHeight - 1));
}

TEST_F(CanvasDrawTest, BlendedPixelsMixEachChannelByAlphaOverTwoFiftySix) {
    const uint32_t old = 0x4080C0;
    struct Case {
        uint32_t argb;
    } cases[] = {{0x00FFFFFF}, {0x80FF0000}, {0xFF102030}, {0x40FFFF00}, {0xC0000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.argb);
        SetDrawColor(0x40, 0x80, 0xC0);
        const CBigRect spot(10, 11, 10, 11);
        FillRectForeground(&spot);
        BlendPixel(10, 10, c.argb);
        const uint32_t a = c.argb >> 24;
        auto channel = [&](int shift) { return (((c.argb >> shift) & 0xFF) * a + ((old >> shift) & 0xFF) * (255 - a)) >> 8; };
        EXPECT_EQ(PixelOf(gBackBuffer, 10, 10), Rgb(channel(16), channel(8), channel(0)));
    }
    // Outside the bitmap, or outside the clip, nothing is written.
    Ground();
    BlendPixel(-1, 0, 0xFFFFFFFF);
    BlendPixel(kWidth, 0, 0xFFFFFFFF);
    BlendPixel(0, kHeight, 0xFFFFFFFF);
    const CBigRect clip(0, 10, 0, 10);
    PushClipRect(&clip);
    BlendPixel(20, 20, 0xFFFFFFFF);
    PushClipRect(nullptr);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(CanvasDrawTest, AColourFillDrawsIntoTheTargetMarksItDirtyAndNests) {
    EndDrawToTarget();
    ASSERT_EQ(gCurrentDC, nullptr);
    const CBigRect area(5, 15, 20, 40);
    FillRectWithColour(area, 0x336699);
    EXPECT_EQ(PixelOf(gBackBuffer, 20, 5), 0x336699u);
    EXPECT_EQ(PixelOf(gBackBuffer, 40, 5), kGround);
    EXPECT_EQ(DirtyRectCount(false), 1);
    EXPECT_EQ(gCurrentDC, nullptr);
    EXPECT_EQ(gBackBuffer->mDrawing, 0);

    // Inside an open drawing phase of the same bitmap the phase stays open afterwards.
    platform::GdiDc* dc = BeginDrawToTarget();
    FillRectWithColour(CBigRect(0, 2, 0, 2), 0xFF0000);
    EXPECT_EQ(gCurrentDC, dc);
    EXPECT_EQ(gBackBuffer->mDrawing, 1);
    // The fill's colour is now the drawing colour.
    const CBigRect spot(50, 51, 50, 51);
    FillRectForeground(&spot);
    EXPECT_EQ(PixelOf(gBackBuffer, 50, 50), 0xFF0000u);
}

TEST_F(CanvasDrawTest, StripesRepeatFromTheTopAlsoWhenPartlyRedrawn) {
    const uint32_t first = 0xAA0000, second = 0x00BB00;
    auto rowColour = [&](int x, int y) { return PixelOf(gBackBuffer, x, y); };

    // Widths 1 and 1 over four rows: first, second, first, second; the last two rows alone again
    // give first, second.
    const CBigRect four(10, 14, 10, 30);
    FillRoundedStripes(four, first, second, 1, 1, 0, nullptr);
    EXPECT_EQ(rowColour(15, 10), first);
    EXPECT_EQ(rowColour(15, 11), second);
    EXPECT_EQ(rowColour(15, 12), first);
    EXPECT_EQ(rowColour(15, 13), second);
    Ground();
    const CBigRect lastTwo(12, 14, 10, 30);
    FillRoundedStripes(four, first, second, 1, 1, 0, &lastTwo);
    EXPECT_EQ(rowColour(15, 11), kGround);
    EXPECT_EQ(rowColour(15, 12), first);
    EXPECT_EQ(rowColour(15, 13), second);

    // Widths 2 and 3, redrawn from the middle of a band: the same rows as the whole drawing, and
    // nothing outside the redrawn part.
    const CBigRect tall(20, 80, 40, 100);
    Ground();
    FillRoundedStripes(tall, first, second, 2, 3, 0, nullptr);
    std::vector<uint32_t> whole;
    for (int y = 20; y < 80; ++y) whole.push_back(rowColour(60, y));
    for (int y = 20; y < 80; ++y) EXPECT_EQ(whole[y - 20], (y - 20) % 5 < 2 ? first : second) << y;
    Ground();
    const CBigRect part(33, 51, 50, 70);
    FillRoundedStripes(tall, first, second, 2, 3, 0, &part);
    for (int y = 20; y < 80; ++y) {
        const bool inPart = y >= 33 && y < 51;
        EXPECT_EQ(rowColour(60, y), inPart ? whole[y - 20] : kGround) << y;
        EXPECT_EQ(rowColour(45, y), kGround) << y;  // left of the part
    }

    // Rounded ends: the top and bottom runs are inset by the circle of the diameter.
    Ground();
    const CBigRect rounded(20, 60, 40, 100);
    FillRoundedStripes(rounded, first, second, 4, 4, 16, nullptr);
    EXPECT_EQ(rowColour(47, 20), kGround);  // r = 8: the first run starts 8 in at its top row
    EXPECT_EQ(rowColour(48, 20), first);
    EXPECT_EQ(rowColour(91, 20), first);
    EXPECT_EQ(rowColour(92, 20), kGround);
    EXPECT_EQ(rowColour(40, 40), second);  // middle runs span the rectangle
    EXPECT_EQ(rowColour(99, 44), first);

    // Nothing for widths that make no pattern, or without a context.
    Ground();
    FillRoundedStripes(tall, first, second, 0, 0, 0, nullptr);
    FillRoundedStripes(tall, first, second, -1, 3, 0, nullptr);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(CanvasDrawTest, GradientsDrawOneLinePerPixelBothEdgesIncluded) {
    // 0 to (200, 100, 0) over 100 rows: steps of exactly 2 and 1 per row, 101 rows.
    CGradientData down = Gradient({{0x000000, 0}, {0xC86400, 100}}, true);
    Ground();
    const CBigRect rect(10, 110, 30, 70);
    FillGradient(down, rect, nullptr);
    for (int y = 10; y <= 110; ++y) {
        const uint32_t k = uint32_t(y - 10);
        EXPECT_EQ(PixelOf(gBackBuffer, 30, y), Rgb(2 * k, k, 0)) << y;
        EXPECT_EQ(PixelOf(gBackBuffer, 69, y), Rgb(2 * k, k, 0)) << y;
        EXPECT_EQ(PixelOf(gBackBuffer, 70, y), kGround) << y;
        EXPECT_EQ(PixelOf(gBackBuffer, 29, y), kGround) << y;
    }
    EXPECT_EQ(PixelOf(gBackBuffer, 40, 9), kGround);
    EXPECT_EQ(PixelOf(gBackBuffer, 40, 111), kGround);

    // Redrawn in a clip: the same colours on the clip's rows (both edges) and columns only.
    Ground();
    const CBigRect clip(40, 60, 40, 50);
    FillGradient(down, rect, &clip);
    for (int y = 9; y <= 111; ++y)
        for (int x : {39, 40, 49, 50}) {
            const bool inside = y >= 40 && y <= 60 && x >= 40 && x < 50;
            const uint32_t k = uint32_t(y - 10);
            EXPECT_EQ(PixelOf(gBackBuffer, x, y), inside ? Rgb(2 * k, k, 0) : kGround) << x << "," << y;
        }

    // Three colours left to right: the shared line takes the second pair's first colour.
    const CGradientData across = Gradient({{0x0000FF, 0}, {0x00FF00, 50}, {0xFF0000, 100}}, false);
    Ground();
    FillGradient(across, CBigRect(0, 20, 100, 200), nullptr);
    EXPECT_EQ(PixelOf(gBackBuffer, 100, 5), 0x0000FFu);
    EXPECT_EQ(PixelOf(gBackBuffer, 150, 5), 0x00FF00u);
    // Halfway through the second pair: about half green, half red (5.1 per column).
    const uint32_t half = PixelOf(gBackBuffer, 175, 19);
    EXPECT_NEAR(double(half >> 16), 127.5, 1.0);
    EXPECT_NEAR(double((half >> 8) & 0xFF), 127.5, 1.0);
    EXPECT_EQ(half & 0xFF, 0u);
    EXPECT_EQ(PixelOf(gBackBuffer, 150, 20), kGround);  // rows stop at the rectangle's bottom - 1

    // Stops out of every range, and a count past the ten colours, still draw only the rectangle's
    // columns of the bitmap.
    CGradientData wild = Gradient({{0xFFFFFF, INT32_MIN}, {0x000000, INT32_MAX}, {0x808080, 50}}, true);
    wild.count = 1000;
    Ground();
    FillGradient(wild, rect, nullptr);
    for (const auto& [x, y] : Drawn()) ASSERT_TRUE(x >= 30 && x < 70) << x << "," << y;

    // Fewer than two colours draw nothing; a rectangle far larger than the bitmap only fills it.
    Ground();
    down.count = 1;
    FillGradient(down, rect, nullptr);
    EXPECT_TRUE(Drawn().empty());
    down.count = 2;
    FillGradient(down, CBigRect(-1000000000, 1000000000, -1000000000, 1000000000), nullptr);
    EXPECT_EQ(Drawn().size(), size_t(kWidth) * kHeight);
}

TEST_F(CanvasDrawTest, RoundRectanglesAreFilledAndOutlinedInTheDrawingColour) {
    SetDrawColor(0x12, 0x34, 0x56);
    const CBigRect r(10, 50, 10, 90);
    DrawRoundRect(&r, 20, 20);
    EXPECT_EQ(PixelOf(gBackBuffer, 50, 30), 0x123456u);  // inside
    EXPECT_EQ(PixelOf(gBackBuffer, 50, 10), 0x123456u);  // the top edge's middle
    EXPECT_EQ(PixelOf(gBackBuffer, 10, 10), kGround);     // cut off by the corner
    EXPECT_EQ(PixelOf(gBackBuffer, 90, 30), kGround);     // the right edge is outside
}

TEST(CanvasFonts, LayoutFontNamesGiveTheirNumbersAndAnyOtherNameOne) {
    // The names around the slots no name chooses (11 and 12), the first and the italic one, and
    // names that are not exactly a layout font's.
    struct Case {
        std::u16string_view name;
        int32_t number;
    } cases[] = {{u"font_1_header", 0}, {u"font_1_italic", 7},        {u"font_library_resizable", 10},
                 {u"font_effects_current", 13}, {u"font_effects_cue", 15}, {u"Font_1_Header", 1},
                 {u"font_effects", 1},  {u"", 1}};
    for (const Case& c : cases) EXPECT_EQ(GetFontIndex(c.name), c.number) << std::string(c.name.begin(), c.name.end());
}

}  // namespace
