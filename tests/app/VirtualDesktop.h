// A desktop of its own for the tests of the real window, and another program on it.
//
// `VirtualDesktop`: a virtual X server of the given size with a window manager on it (openbox, which
// maximises, frames and constrains windows as a desktop does), started by their paths with an
// argument vector and ended by their process ids.
//
// `XdndSource`: another program that drags files onto a window of the desktop and releases them, as
// a file manager does: it owns the drag's selection, holds the pointer while it drags (so that the
// window under it sees no pointer motion), moves the pointer to the drop point and speaks the
// desktop's drag-and-drop protocol with the window there. It has its own connection to the display,
// so that it can run on a thread of its own while the test's window pumps its events.
//
// `KeepX11LibrariesLoaded`: keeps the libraries SDL's X11 video loads in the process for good.
//
// The X11 types stay in the source file: their macros clash with the program's names.
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace testdesktop {

// SDL loads the X11 extension and OpenGL libraries when its video starts and unloads them when it
// quits; what they keep at their exit would then look leaked to the leak checker, which can no longer
// see their data. Loaded once for good, they stay.
inline void KeepX11LibrariesLoaded() {
    for (const char* name : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1", "libXi.so.6",
                             "libXrandr.so.2", "libXss.so.1", "libXxf86vm.so.1", "libXfixes.so.3", "libGL.so.1",
                             "libGLX.so.0", "libGLX_mesa.so.0", "libGLdispatch.so.0", "libEGL.so.1", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

class VirtualDesktop {
public:
    VirtualDesktop(int32_t width, int32_t height);
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    // The server runs and its window manager has started.
    bool Ready() const { return mReady; }
    const std::string& DisplayName() const { return mDisplay; }
    // Why it is not ready.
    const std::string& Problem() const { return mProblem; }

private:
    pid_t mServer = -1;
    pid_t mManager = -1;
    std::string mDisplay;
    // The window manager's own home, removed with the desktop.
    std::string mHome;
    std::string mProblem;
    bool mReady = false;
};

class XdndSource {
public:
    explicit XdndSource(const std::string& display);
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    bool Connected() const { return mDisplay != nullptr; }
    // Puts the pointer at a point of the screen as a user's move does.
    void MovePointer(int32_t x, int32_t y);
    // Drags the files to the screen point and drops them there; waits until the window under it has
    // fetched them and said it is finished. What went wrong, or an empty text.
    std::string Drop(const std::vector<std::string>& paths, int32_t x, int32_t y);
    // Asks the window manager, as a user's drag of the window's edge does, to make the top-level
    // window named `title` the given size; the size it then has, once the manager answered.
    bool ResizeWindow(const std::string& title, int32_t width, int32_t height, int32_t& gotWidth,
                      int32_t& gotHeight);

private:
    _XDisplay* mDisplay = nullptr;
    unsigned long mRoot = 0;
    unsigned long mWindow = 0;
};

}  // namespace testdesktop
