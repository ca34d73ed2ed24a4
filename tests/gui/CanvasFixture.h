// A canvas on an in-memory window for the GUI toolkit's tests, and pixel reads of its layers.
#pragma once

#include "control/Scratch.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "platform/GdiBitmap.h"
#include "platform/MemoryWindow.h"

#include <gtest/gtest.h>

#include <ostream>

class CanvasFixture : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 200;
    static constexpr int32_t kHeight = 120;

    void SetUp() override {
        window.CreateMainWindow("canvas", kWidth, kHeight);
        gGUIWindow = &window;
        InitCanvas(CBigRect(0, kHeight, 0, kWidth));
        gWindowDC = &window;
    }

    void TearDown() override {
        FreeCanvas();
        gWindowDC = nullptr;
        gGUIWindow = nullptr;
        gCurrentDC = nullptr;
        gScratch = nullptr;
    }

    // The canvas asks only whether the central controller exists: an address that is never used
    // stands for it, without building the controller's audio and analysis parts.
    void ControllerExists() { gScratch = reinterpret_cast<CScratch*>(&mControllerStandIn); }

    // Fills the whole current context with the colour (which becomes the drawing colour), as far as
    // its clip lets it.
    static void FillAll(uint8_t red, uint8_t green, uint8_t blue) {
        SetDrawColor(red, green, blue);
        const CBigRect whole(0, kHeight, 0, kWidth);
        FillRectForeground(&whole);
    }

    // A pixel of a layer as 0xRRGGBB.
    static uint32_t PixelOf(const CGUIBitmap* layer, int32_t x, int32_t y) {
        return layer->mPixels[size_t(y) * size_t(layer->mStride) + size_t(x)] & 0xFFFFFF;
    }

    platform::MemoryWindowSystem window;

private:
    alignas(16) unsigned char mControllerStandIn[16] = {};
};

namespace platform {

// Rectangles compared edge by edge, and shown, in test output.
inline bool operator==(const platform::Rect& a, const platform::Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& out, const platform::Rect& r) {
    return out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

}  // namespace platform
