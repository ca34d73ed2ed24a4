// A bitmap of the drawing layer reaches the SDL window through Present: its pixel format is the
// window's input format, and only the given rectangles are copied.
#include "../support/GdiTestPixels.h"

#include "platform/GdiBitmap.h"
#include "platform/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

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

TEST(GdiPresent, OnlyTheGivenRectanglesReachTheWindow) {
    auto window = platform::CreateSdlWindowSystem();
    ASSERT_TRUE(window->Open());
    ASSERT_TRUE(window->CreateMainWindow("present", 64, 48));
    SDL_Window* sdl = TheWindow();
    ASSERT_NE(sdl, nullptr);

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

}  // namespace
