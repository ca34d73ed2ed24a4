// The pointer's place over a window of the SDL window layer, asked of the X server itself, and the
// window's X server connection, on which the event wait sleeps. GUI thread (the one SDL's video runs
// on).
#pragma once

#include <cstdint>

struct SDL_Window;

namespace platform {

// The pointer's place in the window's client coordinates as the X server knows it now, whoever holds
// the pointer (another program's drag holds it, and the window then sees no motion of it) and
// wherever a window manager has put the window. False when the window is not an X11 window or the
// pointer is on another screen.
bool QueryX11Pointer(SDL_Window* window, int32_t& x, int32_t& y);

// The X server connection of a window: Xlib's display and its socket; no socket (-1) when the window
// is not an X11 window.
struct X11Connection {
    void* display = nullptr;
    int socket = -1;
};
X11Connection X11ConnectionOf(SDL_Window* window);

// Sends the requests Xlib still holds, then sleeps until the server has sent something or the time
// is up. What Xlib or SDL have already read from the socket is not seen here: the caller takes it
// first (SDL_PumpEvents). False on a wait the connection cannot make (no socket, a failed poll).
bool WaitForX11(const X11Connection& connection, int timeoutMs);

}  // namespace platform
