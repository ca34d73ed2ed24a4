// The calibration scope on the in-memory window's canvas: its trace fading step by step over the
// grid, its text lines read from a deck's engine (compared with the same texts drawn where they
// belong over a blank scope), its size from the layout's attributes, and when its task is due.
#include "../gui/CanvasFixture.h"
#include "OnePlayer.h"

#include "controllers/GUICalibrator.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/CanvasText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int32_t> Sides(const CBigRect& r) { return {r.top, r.bottom, r.left, r.right}; }

struct Line {
    std::u16string text;
    CBigRect box;  // relative to the element's top-left corner
    bool right;
};

class GUICalibratorTest : public CanvasFixture {
protected:
    static constexpr int32_t kLeft = 0;
    static constexpr int32_t kTop = 12;
    static constexpr int32_t kW = 200;
    static constexpr int32_t kH = 96;

    void SetUp() override {
        CanvasFixture::SetUp();
        const std::u16string_view names[] = {u"id", u"width", u"height"};
        const std::u16string_view values[] = {u"Calibrator A", u"200", u"96"};
        calibrator = std::make_unique<CGUICalibrator>(3, names, values);
        calibrator->MoveTo(kLeft, kTop);
    }

    void DrawIt() {
        BeginDrawToTarget();
        calibrator->Draw();
        EndDrawToTarget();
    }
    // One step of the scope, as a feeder's redraw request brings.
    void Step() {
        calibrator->mRedraw = true;
        DrawIt();
    }
    uint32_t Green(int32_t x, int32_t y) const { return PixelOf(&calibrator->mScope, x, y) >> 8 & 0xFF; }

    static std::vector<uint32_t> Shown() {
        std::vector<uint32_t> pixels;
        for (int32_t y = kTop; y < kTop + kH; ++y)
            for (int32_t x = kLeft; x < kLeft + kW; ++x) pixels.push_back(CanvasPixel(x, y));
        return pixels;
    }
    // The lines drawn over a blank scope where the element stands.
    static std::vector<uint32_t> Expected(const std::vector<Line>& lines) {
        BeginDrawToTarget();
        SetDrawColor(0, 0, 0);
        const CBigRect whole(kTop, kTop + kH, kLeft, kLeft + kW);
        FillRectForeground(&whole);
        SelectFont(1);
        const uint8_t colour[3] = {0x66, 0x99, 0xCC};
        SetTextColors(colour, nullptr);
        for (const Line& line : lines) {
            const CBigRect box(kTop + line.box.top, kTop + line.box.bottom, kLeft + line.box.left,
                               kLeft + line.box.right);
            DrawTextInRect(line.text.c_str(), &box, line.right ? 0x826u : 0x824u);
        }
        EndDrawToTarget();
        return Shown();
    }
    static void Scribble() {
        BeginDrawToTarget();
        FillAll(0x55, 0x22, 0x77);
        EndDrawToTarget();
    }

    std::unique_ptr<CGUICalibrator> calibrator;
};

// The layout's size makes the element's rectangle and a blank scope of that size; without one both
// are 100 square; a new size takes a new blank scope, the same size keeps the trace.
TEST_F(GUICalibratorTest, TheLayoutsSizeMakesABlankScopeThatANewSizeReplaces) {
    EXPECT_EQ(calibrator->mScope.Width(), kW);
    EXPECT_EQ(calibrator->mScope.Height(), kH);
    EXPECT_EQ(Sides(calibrator->mRect), Sides(CBigRect(kTop, kTop + kH, kLeft, kLeft + kW)));
    EXPECT_EQ(std::u16string(calibrator->CGUIElement::GetName()), u"Calibrator A");

    CGUICalibrator plain(0, nullptr, nullptr);
    EXPECT_EQ(std::u16string(plain.CGUIElement::GetName()), u"CGUICalibrator");
    EXPECT_EQ(Sides(plain.mRect), Sides(CBigRect(0, 100, 0, 100)));
    EXPECT_EQ(plain.mScope.Width(), 100);

    calibrator->mScope.mPixels[5] = 0x00FF00;
    calibrator->SetSize(kW, kH);
    EXPECT_EQ(Green(5, 0), 0xFFu);
    calibrator->SetSize(kW, 64);
    EXPECT_EQ(calibrator->mScope.Height(), 64);
    EXPECT_EQ(Green(5, 0), 0u);
}

// Each step keeps 15/16 of a pixel's green and nothing of its red and blue, so a trace fades out
// completely; a grid pixel (every 32nd row and column) gains 4 a step and settles at 49. The scope
// steps only when its bounds moved or a redraw was asked for; a drawing of the window shows it as
// it stands.
TEST_F(GUICalibratorTest, TheTraceFadesStepByStepAndTheGridSettlesAt49) {
    CGUIBitmap& scope = calibrator->mScope;
    const auto put = [&](int32_t x, int32_t y, uint32_t pixel) { scope.mPixels[y * scope.mStride + x] = pixel; };
    put(5, 5, 0xFF1005);  // green 16
    put(6, 5, 0x000F00);  // 15
    put(7, 5, 0x000100);  // 1
    Step();
    EXPECT_EQ(PixelOf(&scope, 5, 5), 0x000F00u);
    EXPECT_EQ(Green(6, 5), 14u);
    EXPECT_EQ(Green(7, 5), 0u);
    EXPECT_EQ(Green(32, 5), 4u);
    EXPECT_EQ(Green(5, 64), 4u);
    EXPECT_EQ(Green(64, 32), 4u);
    EXPECT_EQ(CanvasPixel(kLeft + 5, kTop + 5), 0x000F00u);
    EXPECT_EQ(CanvasPixel(kLeft + 32, kTop + 5), 0x000400u);

    // Without a request a drawing fades nothing.
    calibrator->mRedraw = false;
    DrawIt();
    EXPECT_EQ(Green(5, 5), 15u);
    EXPECT_EQ(Green(32, 5), 4u);
    // Moved bounds step once, then the drawn bounds are the scope's.
    calibrator->mScopeBounds[1] = 0.5;
    DrawIt();
    DrawIt();
    EXPECT_EQ(Green(5, 5), 14u);
    EXPECT_EQ(Green(32, 5), 7u);

    const uint32_t climb[] = {10, 13, 16, 19};
    for (uint32_t expected : climb) {
        Step();
        EXPECT_EQ(Green(32, 5), expected);
    }
    for (int i = 0; i < 200; ++i) Step();
    EXPECT_EQ(Green(32, 5), 49u);
    EXPECT_EQ(Green(5, 5), 0u);
    EXPECT_EQ(Green(0, 0), 49u);
}

// The text lines over the scope: without an engine only the threshold; with one the timecode's kind
// and the record's speed on the top band, the position half a band lower when its counter changed,
// the signal quality at the bottom right.
TEST_F(GUICalibratorTest, TheLinesShowTheThresholdAndWithAnEngineTheTimecode) {
    const CBigRect top(0, 32, 8, kW), topRight(0, 32, 8, kW - 8), position(16, 48, 8, kW);
    const CBigRect bottom(kH - 32, kH, 8, kW), bottomRight(kH - 32, kH, 8, kW - 8);

    Scribble();
    DrawIt();
    const std::vector<uint32_t> threshold = Shown();
    EXPECT_EQ(threshold, Expected({{u"0.0 dB threshold", bottom, false}}));
    EXPECT_NE(threshold, Expected({}));
    EXPECT_NE(threshold, Expected({{u"0.0 dB threshold", top, false}}));

    OnePlayer player;
    calibrator->mPlayerManager = &player;
    calibrator->SetDeckId(0);
    calibrator->mThreshold = -42.5f;
    player.deck.mTimecodeKind = 1;
    player.deck.mTimecodePosition = 125000;
    player.deck.mRecordSpeed = 1.0;
    Scribble();
    DrawIt();
    const std::vector<Line> steady = {{u"Ver.2", top, false},
                                      {u"33.3", topRight, true},
                                      {u"0%", bottomRight, true},
                                      {u"-42.5 dB threshold", bottom, false}};
    std::vector<Line> all = steady;
    all.push_back({u"02:02.000", position, false});
    EXPECT_EQ(Shown(), Expected(all));
    // The same counter again: no position line.
    Scribble();
    DrawIt();
    EXPECT_EQ(Shown(), Expected(steady));

    // Kinds past the four named ones have no name.
    player.deck.mTimecodeKind = 4;
    Scribble();
    DrawIt();
    EXPECT_EQ(Shown(), Expected({steady[1], steady[2], steady[3]}));
}

TEST_F(GUICalibratorTest, ThePositionCountsFromTheLeadInLessTheSampleOffset) {
    struct Case {
        int32_t counter;
        int32_t offset;
        const char16_t* text;
    };
    const Case cases[] = {
        {125000, 0, u"02:02.000"},
        {3000, 0, u"00:00.000"},
        {4000, 44100, u"00:00.000"},
        {63500, 22050, u"01:00.000"},
        // Within the lead-in the seconds count down without a sign.
        {1000, 0, u"00:02.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(CGUICalibrator::PositionText(c.counter, c.offset), c.text) << c.counter;
}

// Due 30 ms after its last run while shown and asked to draw; the tick asks once the scope moved.
TEST_F(GUICalibratorTest, TheTaskIsDueThirtyMillisecondsAfterItsLastRunOnceTheScopeMoved) {
    calibrator->SetNeedsRedraw(false);
    calibrator->mLastRunTime = 1000;
    calibrator->Tick();
    EXPECT_FALSE(calibrator->NeedsRedraw());
    EXPECT_EQ(calibrator->GetUrgency(2000), -10.0f);
    calibrator->mScopeBounds[0] = -0.25;
    calibrator->Tick();
    EXPECT_TRUE(calibrator->NeedsRedraw());
    EXPECT_LT(calibrator->GetUrgency(1029), 0.0f);
    EXPECT_GT(calibrator->GetUrgency(1031), 0.0f);
    calibrator->SetVisible(false);
    EXPECT_EQ(calibrator->GetUrgency(2000), -10.0f);
}

}  // namespace
