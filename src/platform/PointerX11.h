// The pointer's place over a window of the SDL window layer, asked of the X server itself. GUI
// thread (the one SDL's video runs on).
#pragma once

#include <cstdint>

struct SDL_Window;

namespace platform {

// The pointer's place in the window's client coordinates as the X server knows it now, whoever holds
// the pointer (another program's drag holds it, and the window then sees no motion of it) and
// wherever a window manager has put the window. False when the window is not an X11 window or the
// pointer is on another screen.
bool QueryX11Pointer(SDL_Window* window, int32_t& x, int32_t& y);

}  // namespace platform
