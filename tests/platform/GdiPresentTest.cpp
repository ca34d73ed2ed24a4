// A bitmap of the drawing layer reaches the SDL window through Present: its pixel format is the
// window's input format, and only the given rectangles are copied.
#include "../support/GdiTestPixels.h"

#include "platform/GdiBitmap.h"
#include "platform/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::GdiBitmap;
using platform::Rect;

SDL_Window* TheWindow() {
    for (uint32_t id = 1; id < 1000; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

// The window's pixel at (x, y) as 0xRRGGBB.
uint32_t WindowPixel(SDL_Window* window, int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    uint32_t raw = 0;
    SDL_memcpy(&raw, static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
               s->format->BytesPerPixel);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(raw, s->format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// An SDL window of 64 x 48 for each test.
class GdiPresent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window->Open());
        ASSERT_TRUE(window->CreateMainWindow("present", 64, 48));
        sdl = TheWindow();
        ASSERT_NE(sdl, nullptr);
    }

    std::unique_ptr<platform::IWindowSystem> window = platform::CreateSdlWindowSystem();
    SDL_Window* sdl = nullptr;
};

TEST_F(GdiPresent, OnlyTheGivenRectanglesReachTheWindow) {
    GdiBitmap frame(64, 48);
    frame.Dc().FillRect(frame.Bounds(), 0x102030);
    window->Present(frame.Pixels(), frame.Width(), frame.Height(), frame.Stride(), {frame.Bounds()});
    ASSERT_EQ(WindowPixel(sdl, 0, 0), 0x102030u);

    frame.Dc().FillRect(frame.Bounds(), 0xC08040);
    frame.Dc().FillRect(Rect{10, 5, 20, 15}, 0x00FF7F);
    window->Present(frame.Pixels(), frame.Width(), frame.Height(), frame.Stride(),
                    {Rect{10, 5, 20, 15}, Rect{40, 30, 64, 48}, Rect{-10, -10, 2, 2}});
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint32_t expected = 0x102030;
            if (x >= 10 && x < 20 && y >= 5 && y < 15) expected = 0x00FF7F;
            if ((x >= 40 && y >= 30) || (x < 2 && y < 2)) expected = 0xC08040;
            ASSERT_EQ(WindowPixel(sdl, x, y), expected) << x << "," << y;
        }
}

// A bitmap moved into the window surface's own pixels is drawn where the window shows it; the lend
// ends, with the borrower told while the pixels can still be read, when another lend begins, when
// other pixels are presented, after a resize (presenting the stale pixels shows nothing) and when
// the window goes. The bitmap keeps its pixels and its context's clip through every move.
TEST_F(GdiPresent, ALentWindowSurfaceIsDrawnInPlaceUntilTheLendEnds) {
    GdiBitmap frame(64, 48);
    frame.Dc().FillRect(frame.Bounds(), 0x102030);
    frame.Dc().SetClipRect(Rect{0, 0, 32, 48});
    int lost = 0;
    // Moved back into memory of its own each time the lend ends, as the canvas does.
    const auto onLost = [&] {
        ++lost;
        EXPECT_TRUE(frame.MovePixels(nullptr, 0));
    };
    int pitch = 0;
    EXPECT_EQ(window->LendPixels(65, 48, pitch, onLost), nullptr);
    uint32_t* pixels = window->LendPixels(64, 48, pitch, onLost);
    ASSERT_NE(pixels, nullptr);
    ASSERT_GE(pitch, 64);
    ASSERT_TRUE(frame.MovePixels(pixels, pitch));
    EXPECT_EQ(frame.Pixels(), pixels);
    EXPECT_FALSE(frame.OwnsPixels());
    EXPECT_EQ(frame.Pixels()[47 * pitch + 63] & 0xFFFFFF, 0x102030u);
    // The clip stays: only the left half takes the fill.
    frame.Dc().FillRect(frame.Bounds(), 0xC08040);
    EXPECT_EQ(WindowPixel(sdl, 31, 47), 0xC08040u);
    EXPECT_EQ(WindowPixel(sdl, 32, 0), 0x102030u);
    window->Present(frame.Pixels(), 64, 48, frame.Stride(), {Rect{0, 0, 64, 48}});
    EXPECT_EQ(lost, 0);

    const auto lendAgain = [&] {
        pixels = window->LendPixels(64, 48, pitch, onLost);
        return pixels && frame.MovePixels(pixels, pitch);
    };
    // Another lend ends this one.
    ASSERT_TRUE(lendAgain());
    EXPECT_EQ(lost, 1);
    // Other pixels presented end it.
    GdiBitmap other(64, 48);
    window->Present(other.Pixels(), 64, 48, other.Stride(), {Rect{0, 0, 1, 1}});
    EXPECT_EQ(lost, 2);
    EXPECT_TRUE(frame.OwnsPixels());
    EXPECT_EQ(frame.Pixels()[0] & 0xFFFFFF, 0xC08040u);
    // A resize (here away and back) leaves the lent pixels stale: presenting them ends the lend.
    ASSERT_TRUE(lendAgain());
    window->SetClientSize(80, 60);
    window->SetClientSize(64, 48);
    window->Present(frame.Pixels(), 64, 48, frame.Stride(), {Rect{0, 0, 64, 48}});
    EXPECT_EQ(lost, 3);
    EXPECT_TRUE(frame.OwnsPixels());
    EXPECT_EQ(frame.Pixels()[47 * frame.Stride() + 10] & 0xFFFFFF, 0xC08040u);
    ASSERT_TRUE(lendAgain());
    window->Present(frame.Pixels(), 64, 48, frame.Stride(), {Rect{0, 0, 64, 48}});
    EXPECT_EQ(WindowPixel(sdl, 10, 47), 0xC08040u);
    EXPECT_EQ(lost, 3);
    // The window going ends it.
    window->DestroyMainWindow();
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(frame.Pixels()[63] & 0xFFFFFF, 0x102030u);
}

}  // namespace
