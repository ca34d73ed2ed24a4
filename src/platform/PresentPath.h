// How the window's pixels reach the screen. The program draws every pixel itself into its back
// buffer and hands the window only the dirty rectangles, so it needs no renderer of its own: a GPU
// texture pays only where a GPU does the work. Through a software OpenGL rasteriser (llvmpipe,
// softpipe, swrast: a virtual machine, a remote desktop, a virtual X screen) the texture upload and
// the full-window redraw behind every present cost far more than copying the rectangles straight to
// the window surface, and the rasteriser's libraries alone weigh tens of megabytes.
//
// The choice is made once, when the window is made, on the GUI thread. The facts are gathered by the
// SDL window layer; this part only decides, so that every rule can be tried without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct SDL_Window;

namespace platform {

enum class PresentPath {
    Surface,  // the rectangles are copied to the window surface and sent to the display as they are
    Texture,  // the rectangles go into a streaming texture that a renderer draws to the window
};

struct PresentPathFacts {
    std::string videoDriver;           // SDL's video driver: "x11", "wayland", "dummy" ...
    std::string userRenderDriver;      // SDL_RENDER_DRIVER as the user set it; empty when unset
    std::string userFramebufferChoice; // SDL_FRAMEBUFFER_ACCELERATION as the user set it; empty when unset
    // False when the display can only render OpenGL in software whatever the renderer: an X server
    // without direct rendering (neither DRI3 nor DRI2), or LIBGL_ALWAYS_SOFTWARE set.
    bool directRendering = true;
};

struct PresentChoice {
    PresentPath path = PresentPath::Surface;
    // The SDL_FRAMEBUFFER_ACCELERATION value that makes SDL present this way: "0" for the surface,
    // "1" for its first accelerated renderer, or a render driver's name. Empty: SDL is left alone
    // (the user chose, or the video driver has no other way to show a window).
    std::string framebufferHint;
    // Why, in a few words, for the start-up report.
    std::string reason;
};

// Whether an OpenGL renderer string names a software rasteriser.
bool IsSoftwareGlRenderer(std::string_view renderer);

// Decides the path. `glRenderer` is asked only when nothing cheaper decides: it makes the
// accelerated renderer SDL would use and gives its GL renderer string, or nothing when no
// accelerated renderer can be made.
PresentChoice ChoosePresentPath(const PresentPathFacts& facts,
                                const std::function<std::optional<std::string>()>& glRenderer);

const char* PresentPathName(PresentPath path);

// The choice for a window SDL has just made, still hidden and not yet presented to: the facts read
// from the environment and the display, the renderer made only when needed and gone again, and SDL
// told the choice before its window surface is first asked for.
PresentChoice ChooseSdlPresentPath(SDL_Window* window);

}  // namespace platform
