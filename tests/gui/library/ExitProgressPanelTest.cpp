// The exit progress panel painted into the back buffer: its fill, outline and half-dark shadow over
// what the window showed, and a target too small for it.
#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"
#include "gui/library/ExitProgressPanel.h"

#include <gtest/gtest.h>

namespace {

void SetPixel(int32_t x, int32_t y, uint32_t colour) {
    gBackBuffer->mPixels[size_t(y) * size_t(gBackBuffer->mStride) + size_t(x)] = colour;
}

TEST(ExitProgressPanelTest, PanelOutlineAndShadowOverTheWindow) {
    InitCanvas(CBigRect(0, 700, 0, 1024));
    ASSERT_EQ(gDrawTarget, gBackBuffer);
    const int32_t edge = 1024 - 100;
    SetPixel(edge + 1, 200, 0xFFFFFF);
    SetPixel(120, 310, 0x0000FF);
    SetPixel(edge + 15, 315, 0xFEFEFE);
    DrawExitProgressPanel(edge);
    struct Case {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {101, 101, 0x333333},      {100, 100, 0x000000},  {edge, 300, 0x000000}, {edge - 1, 299, 0x333333},
        {edge + 1, 200, 0x7F7F7F}, {120, 310, 0x00007F},  {edge, 200, 0x000000}, {edge + 15, 315, 0x7F7F7F},
        {edge + 16, 200, 0},       {115, 310, 0},         {edge + 1, 115, 0},    {500, 316, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CanvasPixel(c.x, c.y), c.colour) << c.x << "," << c.y;
    // A second call darkens the shadow again.
    DrawExitProgressPanel(edge);
    EXPECT_EQ(CanvasPixel(edge + 1, 200), 0x3F3F3Fu);
    FreeCanvas();
}

TEST(ExitProgressPanelTest, ASmallTargetIsNotOverrunAndNoTargetDrawsNothing) {
    InitCanvas(CBigRect(0, 150, 0, 200));
    DrawExitProgressPanel(924);
    EXPECT_EQ(CanvasPixel(150, 120), 0x333333u);
    EXPECT_EQ(CanvasPixel(199, 100), 0x000000u);
    CGUIBitmap* target = gDrawTarget;
    gDrawTarget = nullptr;
    DrawExitProgressPanel(924);
    gDrawTarget = target;
    FreeCanvas();
}

}  // namespace
