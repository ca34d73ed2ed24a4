#include "VirtualDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace testdesktop {

namespace {

using Clock = std::chrono::steady_clock;

// Starts the program with this process's environment, the variables of `extra` set in place of
// this process's own and no display but one `extra` names; what it prints goes nowhere, or its
// errors to `errors` when one is named.
pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> extra, int closeInChild,
            const std::string& errors = "") {
    std::vector<std::string> env = std::move(extra);
    const auto replaced = [&set = std::as_const(env), given = env.size()](const std::string& variable) {
        if (variable.rfind("DISPLAY=", 0) == 0) return true;
        const std::string name = variable.substr(0, variable.find('=') + 1);
        return std::any_of(set.begin(), set.begin() + static_cast<ptrdiff_t>(given),
                           [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The property's first items, empty when the window has none.
std::vector<unsigned long> Property(Display* display, Window window, Atom property, long count) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, count, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        type != None && data) {
        if (format == 32)
            for (unsigned long i = 0; i < items; ++i) values.push_back(reinterpret_cast<unsigned long*>(data)[i]);
        else
            values.assign(items, 0);
    }
    if (data) XFree(data);
    return values;
}

}  // namespace

VirtualDesktop::VirtualDesktop(int32_t width, int32_t height) {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    // The server picks a free display and writes its number to the pipe.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: the server lives as long as the desktop. Without it the server resets each time its
    // last client leaves: the readiness probe below is often that client, and a reset drops the
    // connection the window manager is making at that moment, so that the manager ends with "Failed to
    // open the display" (seen on busy machines, where the manager starts slowly).
    mServer = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", screen, "-nolisten", "tcp",
                     "-noreset"},
                    {}, pipe[0]);
    ::close(pipe[1]);
    std::string number;
    pollfd ready{pipe[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, 20000) > 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (number.empty()) {
        mProblem = "the virtual X server named no display";
        return;
    }
    mDisplay = ":" + number;
    // The manager keeps its settings, cache and session files in a home of its own: managers of
    // desktops started at once by parallel tests (and by another build's tests) share nothing.
    char home[] = "/tmp/velmar-desktop-XXXXXX";
    if (!::mkdtemp(home)) {
        mProblem = "no folder for the window manager's home";
        return;
    }
    mHome = home;
    // Why the manager could not start, should it end, goes into the problem's text.
    const std::string errors = mHome + "/openbox.log";
    mManager = Spawn({"/usr/bin/openbox", "--sm-disable"},
                     {"DISPLAY=" + mDisplay, "HOME=" + mHome, "XDG_CONFIG_HOME=" + mHome + "/config",
                      "XDG_CACHE_HOME=" + mHome + "/cache", "XDG_DATA_HOME=" + mHome + "/data",
                      "XDG_STATE_HOME=" + mHome + "/state", "XDG_RUNTIME_DIR=" + mHome},
                     -1, errors);
    // The manager is there once it has named its check window on the root.
    const auto end = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool ended = false;
    while (!mReady && !ended && Clock::now() < end) {
        if (Display* display = XOpenDisplay(mDisplay.c_str())) {
            const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
            mReady = !Property(display, DefaultRootWindow(display), check, 1).empty();
            XCloseDisplay(display);
        }
        ended = !mReady && (mManager <= 0 || ::waitpid(mManager, &status, WNOHANG) == mManager);
        if (!mReady && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (mReady) return;
    mProblem = "no window manager on " + mDisplay + " (openbox ";
    if (!ended)
        mProblem += "runs";
    else if (mManager <= 0)
        mProblem += "did not start";
    else if (WIFSIGNALED(status))
        mProblem += "ended by signal " + std::to_string(WTERMSIG(status));
    else
        mProblem += "ended with status " + std::to_string(WEXITSTATUS(status));
    mProblem += ")";
    // A reaped manager's id may be another process's by now.
    if (ended) mManager = -1;
    // The manager prints to its error output before its log is set up, and to the log in its cache
    // folder after.
    for (const std::string& log : {errors, mHome + "/cache/openbox/openbox.log"}) {
        std::ifstream said(log);
        for (std::string line; std::getline(said, line);) mProblem += "\n  openbox: " + line;
    }
}

VirtualDesktop::~VirtualDesktop() {
    Stop(mManager);
    Stop(mServer);
    if (!mHome.empty()) std::filesystem::remove_all(mHome);
}

XdndSource::XdndSource(const std::string& display) {
    mDisplay = XOpenDisplay(display.c_str());
    if (!mDisplay) return;
    mRoot = DefaultRootWindow(mDisplay);
    // A window of one pixel in the screen's corner: the drag's own window, which holds the pointer (a
    // grab needs a window that is shown).
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    mWindow = XCreateWindow(mDisplay, mRoot, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWOverrideRedirect, &attributes);
    XMapWindow(mDisplay, mWindow);
    XSync(mDisplay, False);
}

XdndSource::~XdndSource() {
    if (!mDisplay) return;
    XDestroyWindow(mDisplay, mWindow);
    XCloseDisplay(mDisplay);
}

void XdndSource::MovePointer(int32_t x, int32_t y) {
    XWarpPointer(mDisplay, None, mRoot, 0, 0, 0, 0, x, y);
    XSync(mDisplay, False);
}

std::string XdndSource::Drop(const std::vector<std::string>& paths, int32_t x, int32_t y) {
    if (!mDisplay) return "no display";
    auto intern = [&](const char* name) { return XInternAtom(mDisplay, name, False); };
    const Atom aware = intern("XdndAware"), uriList = intern("text/uri-list");
    const Atom status = intern("XdndStatus"), finished = intern("XdndFinished");
    auto send = [&](Window target, const char* type, std::vector<long> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = mDisplay;
        event.xclient.window = target;
        event.xclient.message_type = intern(type);
        event.xclient.format = 32;
        for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
        XSendEvent(mDisplay, target, False, NoEventMask, &event);
        XFlush(mDisplay);
    };

    XSetSelectionOwner(mDisplay, intern("XdndSelection"), mWindow, CurrentTime);
    // The drag holds the pointer from its start: the window under it sees no motion until the drop.
    if (XGrabPointer(mDisplay, mWindow, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None,
                     None, CurrentTime) != GrabSuccess)
        return "the pointer could not be held";
    MovePointer(x, y);
    // The innermost window at the point that says it takes drops (a window manager's frame around
    // it does not).
    Window target = None;
    for (Window current = mRoot;;) {
        int cx = 0, cy = 0;
        Window child = None;
        if (!XTranslateCoordinates(mDisplay, mRoot, current, x, y, &cx, &cy, &child) || child == None ||
            child == mWindow)
            break;
        current = child;
        if (!Property(mDisplay, current, aware, 1).empty()) {
            target = current;
            break;
        }
    }
    if (target == None) {
        XUngrabPointer(mDisplay, CurrentTime);
        return "no window that takes drops at the point";
    }
    std::string uris;
    for (const std::string& path : paths) uris += "file://" + path + "\r\n";

    const long source = static_cast<long>(mWindow);
    send(target, "XdndEnter", {source, 5L << 24, static_cast<long>(uriList), 0, 0});
    send(target, "XdndPosition", {source, 0, (static_cast<long>(x) << 16) | y, CurrentTime,
                                  static_cast<long>(intern("XdndActionCopy"))});
    std::string error;
    bool dropped = false, done = false;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < end) {
        while (!done && XPending(mDisplay)) {
            XEvent event;
            XNextEvent(mDisplay, &event);
            if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
                if (!(event.xclient.data.l[1] & 1)) {
                    error = "the window refused the drop";
                    done = true;
                    break;
                }
                send(target, "XdndDrop", {source, 0, CurrentTime, 0, 0});
                dropped = true;
            } else if (event.type == SelectionRequest) {
                // The window asks for the dropped files.
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                reply.xselection.property = None;
                if (request.target == uriList) {
                    XChangeProperty(mDisplay, request.requestor, request.property, uriList, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
                    reply.xselection.property = request.property;
                }
                XSendEvent(mDisplay, request.requestor, False, 0, &reply);
                XFlush(mDisplay);
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                done = true;
            }
        }
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XUngrabPointer(mDisplay, CurrentTime);
    XSync(mDisplay, False);
    if (!done) return "the window never finished the drop";
    return error;
}

bool XdndSource::ResizeWindow(const std::string& title, int32_t width, int32_t height, int32_t& gotWidth,
                              int32_t& gotHeight) {
    if (!mDisplay) return false;
    Window client = None;
    for (unsigned long window : Property(mDisplay, mRoot, XInternAtom(mDisplay, "_NET_CLIENT_LIST", False), 64)) {
        char* name = nullptr;
        if (XFetchName(mDisplay, window, &name) && name) {
            if (title == name) client = window;
            XFree(name);
        }
    }
    if (client == None) return false;
    XResizeWindow(mDisplay, client, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(mDisplay, False);
    // The manager answers the request in its own time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(mDisplay, client, &attributes)) return false;
    gotWidth = attributes.width;
    gotHeight = attributes.height;
    return true;
}

}  // namespace testdesktop
