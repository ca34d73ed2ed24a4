#include "platform/PointerX11.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace platform {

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

}  // namespace platform
