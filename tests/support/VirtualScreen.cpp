/*
 * Runs an Xvfb server as a child process and connects to it as an ordinary X client, to read the
 * root window's pixels and to steer windows that belong to other processes. The constructor opens
 * the connection as its last step, so each early return leaves mDisplay null and Ok() false.
 * Capture and WindowOf check for that null; FillWith and PressKey reach the display only after
 * WindowOf has found a window, so they fail the same way.
 */
#include "VirtualScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace virtualscreen {

Screen::Screen(int width, int height) : mWidth(width), mHeight(height) {
    char folder[] = "/tmp/velmar-screen-XXXXXX";
    if (!mkdtemp(folder)) return;
    mFolder = folder;
    int fds[2];
    if (pipe(fds) != 0) return;
    // Xvfb picks a free display number and writes it to the pipe once it takes connections.
    mPid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                 {}, mFolder + "/xvfb.log");
    ::close(fds[1]);
    // The write end is now held by Xvfb, so if it exits early, read returns 0 and the wait ends
    // before the 20 seconds pass. The 100 ms poll lets the loop recheck the deadline while nothing
    // arrives.
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(20);
    pollfd p{fds[0], POLLIN, 0};
    while (mPid > 0 && Clock::now() < end && number.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 100) <= 0) continue;
        char c[16];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Digits without a newline may be only part of the number: "10" could be the start of "101\n".
    // A complete "99\n" becomes the name ":99", as atoi stops at the newline.
    if (number.empty() || number.find('\n') == std::string::npos) return;
    char name[24];
    std::snprintf(name, sizeof name, ":%d", std::atoi(number.c_str()));
    mName = name;
    mDisplay = XOpenDisplay(mName.c_str());
}

Screen::~Screen() {
    // The connection closes while the server still lives, because Xlib by default exits the whole
    // process when it finds its server gone.
    if (mDisplay) XCloseDisplay(mDisplay);
    EndProcess(mPid);
    if (!mFolder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(mFolder, error);
    }
}

std::vector<uint32_t> Screen::Capture() const {
    std::vector<uint32_t> pixels;
    if (!mDisplay) return pixels;
    XImage* image = XGetImage(mDisplay, DefaultRootWindow(mDisplay), 0, 0, static_cast<unsigned>(mWidth),
                              static_cast<unsigned>(mHeight), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.resize(static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight));
    // XGetPixel hides the image's byte order and row padding, and the mask keeps the 24 colour
    // bits. On a screen 1024 wide, the pixel at x 3, y 2 lands at index 2051.
    for (int y = 0; y < mHeight; ++y)
        for (int x = 0; x < mWidth; ++x)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(mWidth) + static_cast<size_t>(x)] =
                static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixels;
}

unsigned long Screen::WindowOf(pid_t pid) const {
    if (!mDisplay) return 0;
    // True means the atom is not created: None says no client has named this property yet, so no
    // window can carry it.
    const Atom wmPid = XInternAtom(mDisplay, "_NET_WM_PID", True);
    if (wmPid == None) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(mDisplay, DefaultRootWindow(mDisplay), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XWindowAttributes attributes;
        // Xlib hands back 32-bit property items as unsigned longs, even where a long has 64 bits,
        // hence the cast before the comparison.
        if (XGetWindowProperty(mDisplay, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
            XGetWindowAttributes(mDisplay, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

bool Screen::FillWith(pid_t pid, std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (const Window window = WindowOf(pid)) {
            XMoveResizeWindow(mDisplay, window, 0, 0, static_cast<unsigned>(mWidth), static_cast<unsigned>(mHeight));
            XSync(mDisplay, False);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool Screen::PressKey(pid_t pid, unsigned long key) const {
    const Window window = WindowOf(pid);
    if (!window) return false;
    XSetInputFocus(mDisplay, window, RevertToParent, CurrentTime);
    XSync(mDisplay, False);
    // XSync waits for the server only, so the pause gives the program time to handle the focus
    // change before the key arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XKeyEvent event{};
    event.display = mDisplay;
    event.window = window;
    event.root = DefaultRootWindow(mDisplay);
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(mDisplay, key);
    for (int type : {KeyPress, KeyRelease}) {
        event.type = type;
        event.time = CurrentTime;
        XSendEvent(mDisplay, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&event));
        XSync(mDisplay, False);
    }
    return true;
}

}  // namespace virtualscreen
