#include "platform/PointerX11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <poll.h>

#include <cerrno>

namespace platform {
namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// Whether Xlib's output buffer holds requests not yet sent; at the end of the file, after Xlib's
// internal header, whose macros nothing else here should see.
bool XlibHoldsRequests(Display* display);
#endif

}  // namespace

bool QueryX11Pointer(SDL_Window* window, int32_t& x, int32_t& y) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    // The window's own coordinates come from the server: no record of the window's place on the
    // desktop (which a maximise by the window manager can leave stale) is needed.
    if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, &windowX,
                       &windowY, &buttons))
        return false;
    x = windowX;
    y = windowY;
    return true;
#else
    (void)window;
    (void)x;
    (void)y;
    return false;
#endif
}

X11Connection X11ConnectionOf(SDL_Window* window) {
    X11Connection connection;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return connection;
    connection.display = info.info.x11.display;
    connection.socket = ConnectionNumber(info.info.x11.display);
#else
    (void)window;
#endif
    return connection;
}

bool WaitForX11(const X11Connection& connection, int timeoutMs) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (connection.socket < 0) return false;
    auto* display = static_cast<Display*>(connection.display);
    // Xlib's flush also reads the socket: it is made only when requests wait in Xlib's buffer (most
    // frames present with a round trip, which leaves it empty), and what it read wakes at once.
    if (XlibHoldsRequests(display)) {
        XFlush(display);
        if (XEventsQueued(display, QueuedAlready) > 0) return true;
    }
    pollfd watched{connection.socket, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs > 0 ? timeoutMs : 0) >= 0 || errno == EINTR;
#else
    (void)connection;
    (void)timeoutMs;
    return false;
#endif
}

}  // namespace platform

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlibint.h>

namespace platform {
namespace {

bool XlibHoldsRequests(Display* display) { return display->bufptr != display->buffer; }

}  // namespace
}  // namespace platform
#endif
