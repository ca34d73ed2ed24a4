// The window layer over SDL2.
#include "platform/Window.h"

#include "platform/DeviceWatch.h"
#include "platform/FileNames.h"
#include "platform/PointerX11.h"
#include "platform/PresentPath.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {
namespace {

bool HasVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// PC set-1 scan codes of the keys, by SDL scan code. Extended keys (arrows, the navigation block,
// right-hand modifiers, keypad Enter and divide) report the code of the key they extend, as the
// system's key handlers expect (Up 72, Delete 83 ...).
uint32_t SetOneScanCode(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) return 0x3B + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) return 0x02 + (sc - SDL_SCANCODE_1);
    switch (sc) {
        case SDL_SCANCODE_ESCAPE: return 0x01;
        case SDL_SCANCODE_MINUS: return 0x0C;
        case SDL_SCANCODE_EQUALS: return 0x0D;
        case SDL_SCANCODE_BACKSPACE: return 0x0E;
        case SDL_SCANCODE_TAB: return 0x0F;
        case SDL_SCANCODE_Q: return 0x10;
        case SDL_SCANCODE_W: return 0x11;
        case SDL_SCANCODE_E: return 0x12;
        case SDL_SCANCODE_R: return 0x13;
        case SDL_SCANCODE_T: return 0x14;
        case SDL_SCANCODE_Y: return 0x15;
        case SDL_SCANCODE_U: return 0x16;
        case SDL_SCANCODE_I: return 0x17;
        case SDL_SCANCODE_O: return 0x18;
        case SDL_SCANCODE_P: return 0x19;
        case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
        case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return 0x1C;
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL: return 0x1D;
        case SDL_SCANCODE_A: return 0x1E;
        case SDL_SCANCODE_S: return 0x1F;
        case SDL_SCANCODE_D: return 0x20;
        case SDL_SCANCODE_F: return 0x21;
        case SDL_SCANCODE_G: return 0x22;
        case SDL_SCANCODE_H: return 0x23;
        case SDL_SCANCODE_J: return 0x24;
        case SDL_SCANCODE_K: return 0x25;
        case SDL_SCANCODE_L: return 0x26;
        case SDL_SCANCODE_SEMICOLON: return 0x27;
        case SDL_SCANCODE_APOSTROPHE: return 0x28;
        case SDL_SCANCODE_GRAVE: return 0x29;
        case SDL_SCANCODE_LSHIFT: return 0x2A;
        case SDL_SCANCODE_BACKSLASH:
        case SDL_SCANCODE_NONUSHASH: return 0x2B;
        case SDL_SCANCODE_Z: return 0x2C;
        case SDL_SCANCODE_X: return 0x2D;
        case SDL_SCANCODE_C: return 0x2E;
        case SDL_SCANCODE_V: return 0x2F;
        case SDL_SCANCODE_B: return 0x30;
        case SDL_SCANCODE_N: return 0x31;
        case SDL_SCANCODE_M: return 0x32;
        case SDL_SCANCODE_COMMA: return 0x33;
        case SDL_SCANCODE_PERIOD: return 0x34;
        case SDL_SCANCODE_SLASH:
        case SDL_SCANCODE_KP_DIVIDE: return 0x35;
        case SDL_SCANCODE_RSHIFT: return 0x36;
        case SDL_SCANCODE_KP_MULTIPLY:
        case SDL_SCANCODE_PRINTSCREEN: return 0x37;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT: return 0x38;
        case SDL_SCANCODE_SPACE: return 0x39;
        case SDL_SCANCODE_CAPSLOCK: return 0x3A;
        case SDL_SCANCODE_NUMLOCKCLEAR:
        case SDL_SCANCODE_PAUSE: return 0x45;
        case SDL_SCANCODE_SCROLLLOCK: return 0x46;
        case SDL_SCANCODE_KP_7:
        case SDL_SCANCODE_HOME: return 0x47;
        case SDL_SCANCODE_KP_8:
        case SDL_SCANCODE_UP: return 0x48;
        case SDL_SCANCODE_KP_9:
        case SDL_SCANCODE_PAGEUP: return 0x49;
        case SDL_SCANCODE_KP_MINUS: return 0x4A;
        case SDL_SCANCODE_KP_4:
        case SDL_SCANCODE_LEFT: return 0x4B;
        case SDL_SCANCODE_KP_5: return 0x4C;
        case SDL_SCANCODE_KP_6:
        case SDL_SCANCODE_RIGHT: return 0x4D;
        case SDL_SCANCODE_KP_PLUS: return 0x4E;
        case SDL_SCANCODE_KP_1:
        case SDL_SCANCODE_END: return 0x4F;
        case SDL_SCANCODE_KP_2:
        case SDL_SCANCODE_DOWN: return 0x50;
        case SDL_SCANCODE_KP_3:
        case SDL_SCANCODE_PAGEDOWN: return 0x51;
        case SDL_SCANCODE_KP_0:
        case SDL_SCANCODE_INSERT: return 0x52;
        case SDL_SCANCODE_KP_PERIOD:
        case SDL_SCANCODE_DELETE: return 0x53;
        case SDL_SCANCODE_NONUSBACKSLASH: return 0x56;
        case SDL_SCANCODE_F11: return 0x57;
        case SDL_SCANCODE_F12: return 0x58;
        case SDL_SCANCODE_LGUI: return 0x5B;
        case SDL_SCANCODE_RGUI: return 0x5C;
        case SDL_SCANCODE_APPLICATION: return 0x5D;
        default: return 0;
    }
}

int KeypadDigit(SDL_Scancode sc) {
    if (sc == SDL_SCANCODE_KP_0) return 0;
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 1 + (sc - SDL_SCANCODE_KP_1);
    return -1;
}

KeyInfo TranslateKey(const SDL_KeyboardEvent& e) {
    return KeyInfoFromSdl(e.keysym.scancode, e.keysym.sym, e.keysym.mod, e.repeat != 0);
}

// The character a key press produces besides text input: the control keys and Ctrl+letter.
char16_t ControlCharacter(const SDL_KeyboardEvent& e) {
    bool ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    if (alt && !ctrl) return 0;  // Alt+key is a system key and brings no character
    switch (e.keysym.scancode) {
        case SDL_SCANCODE_BACKSPACE: return 8;
        case SDL_SCANCODE_TAB: return 9;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return 13;
        case SDL_SCANCODE_ESCAPE: return 27;
        default: break;
    }
    SDL_Keycode k = e.keysym.sym;
    if (ctrl && !alt && k >= SDLK_a && k <= SDLK_z) return static_cast<char16_t>(k - SDLK_a + 1);
    return 0;
}

}  // namespace

KeyInfo KeyInfoFromSdl(int32_t scancode, int32_t keycode, uint16_t modifiers, bool repeat) {
    KeyInfo info;
    info.repeat = repeat;
    const auto sc = static_cast<SDL_Scancode>(scancode);
    int digit = KeypadDigit(sc);
    if (digit >= 0 && (modifiers & KMOD_NUM)) {
        info.virtualKey = kVirtualKeyNumpad0 + static_cast<uint32_t>(digit);
        return info;  // keypad digits go by key code and carry no character
    }
    // By the physical key alone: the layout changes the key code, never the scan code.
    info.scanCode = SetOneScanCode(sc);
    if (sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT) info.virtualKey = kVirtualKeyAlt;
    switch (sc) {
        case SDL_SCANCODE_KP_PLUS: info.character = U'+'; break;
        case SDL_SCANCODE_KP_MINUS: info.character = U'-'; break;
        case SDL_SCANCODE_KP_MULTIPLY: info.character = U'*'; break;
        case SDL_SCANCODE_KP_DIVIDE: info.character = U'/'; break;
        default:
            if (keycode >= 32 && keycode < 127) info.character = static_cast<char32_t>(keycode);
    }
    return info;
}

namespace {

class SdlWindowSystem final : public IWindowSystem {
public:
    ~SdlWindowSystem() override {
        if (mDeviceTimerId != 0) SDL_RemoveTimer(mDeviceTimerId);
        KillTimer();
        DestroyMainWindow();
        if (mOpen) SDL_Quit();
    }

    bool Open() override {
        if (mOpen) return true;
        // Without a desktop SDL falls back to a driver that shows nothing, and the program would run
        // where nobody can see it. Only an explicit driver choice (the tests' dummy one) goes without.
        if (!HasVariable("SDL_VIDEODRIVER") && !HasVariable("DISPLAY") && !HasVariable("WAYLAND_DISPLAY")) {
            mOpenError = "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
            return false;
        }
        // A close request of the window is the program's own exit prompt, not a quit.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // Input methods show their own composition and candidate windows; the program receives the
        // committed text.
        SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
        SDL_SetHint(SDL_HINT_IME_INTERNAL_EDITING, "1");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
            mOpenError = SDL_GetError();
            return false;
        }
        // Files dropped from other programs, one event per file between a begin and a complete.
        SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
        SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
        SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
        mCloseEvent = SDL_RegisterEvents(2);
        if (mCloseEvent == static_cast<uint32_t>(-1)) return false;
        mDeviceEvent = mCloseEvent + 1;
        mOpen = true;
        // Device arrivals are found by polling; the first poll takes stock of what is present.
        mDeviceWatch.Poll();
        mDeviceTimerId = SDL_AddTimer(kDevicePollMs, &SdlWindowSystem::DeviceTimerCallback, this);
        return true;
    }

    std::string OpenError() const override { return mOpenError; }

    Rect DesktopRect() override {
        Rect r;
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            r.right = mode.w;
            r.bottom = mode.h;
        }
        return r;
    }

    bool CreateMainWindow(const std::string& title, int width, int height) override {
        if (mWindow) return true;
        mWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (!mWindow) return false;
        // Before anything is presented: SDL fixes its way of presenting at the first surface.
        mPresentChoice = ChooseSdlPresentPath(mWindow);
        // That first surface is made now: SDL may make the window anew for it, losing what the
        // desktop was told of the window before (its smallest size).
        SDL_GetWindowSurface(mWindow);
        mX11 = X11ConnectionOf(mWindow);
        SDL_StartTextInput();
        // Neither the display nor the machine sleeps while the program plays.
        SDL_DisableScreenSaver();
        return true;
    }

    void DestroyMainWindow() override {
        if (!mWindow) return;
        EndLend();
        SDL_StopTextInput();
        SDL_DestroyWindow(mWindow);
        mWindow = nullptr;
        mX11 = X11Connection{};
    }

    bool HasMainWindow() const override { return mWindow != nullptr; }

    void ShowMainWindow() override {
        if (mWindow) SDL_ShowWindow(mWindow);
    }

    void SetFullScreen(bool on) override {
        if (!mWindow) return;
        SDL_SetWindowBordered(mWindow, on ? SDL_FALSE : SDL_TRUE);
        if (on)
            SDL_MaximizeWindow(mWindow);
        else
            SDL_RestoreWindow(mWindow);
    }

    void Minimise() override {
        if (mWindow) SDL_MinimizeWindow(mWindow);
    }

    bool IsMinimised() override { return mWindow && (SDL_GetWindowFlags(mWindow) & SDL_WINDOW_MINIMIZED); }

    void SetClientSize(int width, int height) override {
        if (mWindow) SDL_SetWindowSize(mWindow, width, height);
    }

    void SetMinimumClientSize(int width, int height) override {
        if (mWindow) SDL_SetWindowMinimumSize(mWindow, width, height);
    }

    void ShowMessageBox(const std::string& title, const std::string& text) override {
        // Without a display (the dummy driver) the box cannot be shown; the text still reaches the log.
        if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), text.c_str(), mWindow) != 0)
            SDL_Log("%s: %s", title.c_str(), text.c_str());
    }

    ClipboardResult SetClipboardText(std::u16string_view text) override {
        if (!mOpen) return ClipboardResult::CannotOpen;
        const std::string utf8 = Utf8FromUtf16(text, Utf8Errors::Replace);
        return SDL_SetClipboardText(utf8.c_str()) == 0 ? ClipboardResult::Done : ClipboardResult::CannotSet;
    }

    bool GetClipboardText(std::u16string& text) override {
        text.clear();
        if (!mOpen) return false;
        // SDL gives an empty text, never null, when the clipboard holds no text.
        char* utf8 = SDL_GetClipboardText();
        if (!utf8) return false;
        text = Utf16FromUtf8(utf8, Utf8Errors::Replace);
        SDL_free(utf8);
        return true;
    }

    void SetTimer(uint32_t periodMs) override {
        KillTimer();
        mTimerPeriod = periodMs == 0 ? 1 : periodMs;
        mTimerRunning = true;
        mTimerDue = SDL_GetTicks64() + mTimerPeriod;
    }

    void KillTimer() override {
        mTimerRunning = false;
    }

    bool WaitEvent(WindowEvent& event) override {
        for (;;) {
            if (TakeDeviceChange(event)) return true;
            if (!mPendingCharacters.empty()) {
                event = WindowEvent{};
                event.type = WindowEventType::Character;
                event.character = mPendingCharacters.front();
                mPendingCharacters.pop_front();
                return true;
            }
            SDL_Event e;
            if (!mTimerRunning) {
                if (SDL_WaitEvent(&e) == 0) return false;
            } else {
                // The frame timer is the wait's own time limit: no timer thread wakes the loop
                // through the display at every frame. Like a window timer, a late tick comes once and
                // the next keeps the period's beat.
                const uint64_t now = SDL_GetTicks64();
                if (now >= mTimerDue) {
                    mTimerDue += (now - mTimerDue) / mTimerPeriod * mTimerPeriod + mTimerPeriod;
                    if (now - mPointerAskedAt >= kPointerRefreshMs) mPointerFresh = false;
                    event = WindowEvent{};
                    event.type = WindowEventType::Timer;
                    return true;
                }
                const int untilDue = static_cast<int>(mTimerDue - now);
                if (mX11.socket >= 0) {
                    // On X11 the wait sleeps on the server's socket itself after one look at what
                    // the server sent: SDL's own timed wait looks three times (each a read of the
                    // socket) at every frame. A pushed event (a device change) then waits for the
                    // next tick at most, as the frame timer always runs here.
                    SDL_PumpEvents();
                    const int taken = SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
                    if (taken < 0) return false;
                    if (taken == 0) {
                        // A connection that cannot be waited on leaves the waits to SDL.
                        if (!WaitForX11(mX11, untilDue)) mX11 = X11Connection{};
                        continue;
                    }
                } else if (SDL_WaitEventTimeout(&e, untilDue) == 0) {
                    continue;
                }
            }
            // Whatever the server told the window may have moved the pointer or the window.
            mPointerFresh = false;
            if (Translate(e, event)) return true;
        }
    }

    void PostClose() override {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = mCloseEvent;
        SDL_PushEvent(&e);
    }

    void DropCharactersOfLastKey() override {
        mPendingCharacters.clear();
        mDropText = true;
    }

    void SetTextInputArea(const Rect& caret) override {
        SDL_Rect r{caret.left, caret.top, caret.right - caret.left, caret.bottom - caret.top};
        SDL_SetTextInputRect(&r);
    }

    ModifierState Modifiers() override {
        SDL_Keymod mod = SDL_GetModState();
        ModifierState m;
        m.shift = (mod & KMOD_SHIFT) != 0;
        m.ctrl = (mod & KMOD_CTRL) != 0;
        m.alt = (mod & KMOD_ALT) != 0;
        m.capsLock = (mod & KMOD_CAPS) != 0;
        return m;
    }

    void CaptureMouse(bool on) override {
        mCaptured = on;
        SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
    }

    bool CursorPosition(int32_t& x, int32_t& y) override {
        if (!mWindow) return false;
        // On X11 the server says where the pointer is over the window, also while another program's
        // drag holds it (the window then sees no motion, and SDL's record of it stands where it was
        // last seen) and after the window manager moved the window (SDL's record of the window's
        // place can keep the place from before a maximise).
        // One question to the server per event handled: the frame tick's many readers share it, and
        // at rest, while no event comes, the frame ticks share one answer for kPointerRefreshMs (a
        // pointer that moves over the window sends motion, which asks again at once).
        if (mPointerFresh) {
            x = mPointerX;
            y = mPointerY;
            return true;
        }
        if (QueryX11Pointer(mWindow, x, y)) {
            mPointerFresh = true;
            mPointerAskedAt = SDL_GetTicks64();
            mPointerX = x;
            mPointerY = y;
            return true;
        }
        // Elsewhere, while the pointer is over the window (or held by it) the window's own record of
        // it is the one to trust: the desktop's pointer and the window's place on it can be stale (a
        // window moved without a window manager) or unknown (Wayland gives no desktop positions).
        if (SDL_GetMouseFocus() == mWindow) {
            int lx, ly;
            SDL_GetMouseState(&lx, &ly);
            x = lx;
            y = ly;
            return true;
        }
        int gx, gy, wx, wy;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(mWindow, &wx, &wy);
        x = gx - wx;
        y = gy - wy;
        return true;
    }

    void Present(const uint32_t* pixels, int width, int height, int pitch, const std::vector<Rect>& rects) override {
        if (!mWindow || !pixels) return;
        if (mLentPixels && pixels == mLentPixels) {
            PresentLent(rects);
            return;
        }
        // Asking for the surface may free the one lent out (after a resize).
        EndLend();
        SDL_Surface* surface = SDL_GetWindowSurface(mWindow);
        if (!surface) return;
        std::vector<SDL_Rect> updated;
        updated.reserve(rects.size());
        for (const Rect& r : rects) {
            int left = std::max(0, r.left), top = std::max(0, r.top);
            int right = std::min({r.right, width, surface->w}), bottom = std::min({r.bottom, height, surface->h});
            if (right <= left || bottom <= top) continue;
            const uint32_t* src = pixels + static_cast<size_t>(top) * pitch + left;
            auto* dst = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(top) * surface->pitch +
                        static_cast<size_t>(left) * surface->format->BytesPerPixel;
            // The window's own 32-bit layout takes the rows as they are (its top byte is padding);
            // others are converted.
            if (TakesPixelsAsTheyAre(*surface)) {
                for (int y = top; y < bottom; ++y)
                    std::memcpy(dst + static_cast<size_t>(y - top) * surface->pitch, src + static_cast<size_t>(y - top) * pitch,
                                static_cast<size_t>(right - left) * 4);
            } else {
                SDL_ConvertPixels(right - left, bottom - top, SDL_PIXELFORMAT_ARGB8888, src, pitch * 4,
                                  surface->format->format, dst, surface->pitch);
            }
            updated.push_back(SDL_Rect{left, top, right - left, bottom - top});
        }
        if (updated.empty()) return;
        SDL_UpdateWindowSurfaceRects(mWindow, updated.data(), static_cast<int>(updated.size()));
        NoteFrameShown();
    }

    uint32_t* LendPixels(int width, int height, int& pitch, std::function<void()> lost) override {
        EndLend();
        if (!mWindow) return nullptr;
        SDL_Surface* surface = SDL_GetWindowSurface(mWindow);
        if (!surface || surface->w != width || surface->h != height || !TakesPixelsAsTheyAre(*surface) ||
            surface->pitch % 4 != 0)
            return nullptr;
        mLentPixels = static_cast<uint32_t*>(surface->pixels);
        mLentWidth = width;
        mLentHeight = height;
        mLost = std::move(lost);
        pitch = surface->pitch / 4;
        return mLentPixels;
    }

private:
    // A window surface of 32-bit words 0x..RRGGBB: the layout of the pixels given to Present.
    static bool TakesPixelsAsTheyAre(const SDL_Surface& surface) {
        const uint32_t format = surface.format->format;
        return format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
    }

    // The lent surface holds the pixels already: the display is told which rectangles changed. SDL
    // refuses while the window was resized since the surface was made (the surface then lives on only
    // until it is asked for again): the borrower moves off it.
    void PresentLent(const std::vector<Rect>& rects) {
        std::vector<SDL_Rect> updated;
        updated.reserve(rects.size());
        for (const Rect& r : rects) {
            const int left = std::max(0, r.left), top = std::max(0, r.top);
            const int right = std::min(r.right, mLentWidth), bottom = std::min(r.bottom, mLentHeight);
            if (right > left && bottom > top) updated.push_back(SDL_Rect{left, top, right - left, bottom - top});
        }
        if (updated.empty()) return;
        if (SDL_UpdateWindowSurfaceRects(mWindow, updated.data(), static_cast<int>(updated.size())) != 0) {
            EndLend();
            return;
        }
        NoteFrameShown();
    }

    void EndLend() {
        if (!mLentPixels) return;
        mLentPixels = nullptr;
        std::function<void()> lost = std::move(mLost);
        mLost = nullptr;
        if (lost) lost();
    }

    void NoteFrameShown() {
        if (mFirstFrameShown) return;
        mFirstFrameShown = true;
        ReportFirstFrame();
    }

    // For measurements from outside (exec to the first drawn frame): the wall clock when the first
    // rectangles reached the display, and the way they went.
    void ReportFirstFrame() const {
        if (!HasVariable("VELMAR_REPORT_FIRST_FRAME")) return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stderr, "first frame shown: %lld.%09ld s, %s path (%s)\n", static_cast<long long>(now.tv_sec),
                     now.tv_nsec, PresentPathName(mPresentChoice.path), mPresentChoice.reason.c_str());
    }

    static uint32_t DeviceTimerCallback(uint32_t interval, void* param) {
        auto* self = static_cast<SdlWindowSystem*>(param);
        std::vector<DeviceChange> changes = self->mDeviceWatch.Poll();
        if (!changes.empty()) {
            {
                std::lock_guard<std::mutex> lock(self->mDeviceMutex);
                self->mDeviceChanges.insert(self->mDeviceChanges.end(), changes.begin(), changes.end());
            }
            // Wakes the event loop, which then hands out the queued changes.
            SDL_Event e;
            std::memset(&e, 0, sizeof e);
            e.type = self->mDeviceEvent;
            SDL_PushEvent(&e);
        }
        return interval;
    }

    bool TakeDeviceChange(WindowEvent& event) {
        std::lock_guard<std::mutex> lock(mDeviceMutex);
        if (mDeviceChanges.empty()) return false;
        event = WindowEvent{};
        event.type = WindowEventType::DeviceChange;
        event.device = mDeviceChanges.front();
        mDeviceChanges.pop_front();
        return true;
    }

    bool Translate(const SDL_Event& e, WindowEvent& out) {
        out = WindowEvent{};
        if (e.type == mCloseEvent || e.type == SDL_QUIT) {
            out.type = WindowEventType::Close;
            return true;
        }
        switch (e.type) {
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: out.type = WindowEventType::CloseRequest; return true;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: out.type = WindowEventType::FocusGained; return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        if (mCaptured) {
                            // Losing the focus takes the capture away; the focus change follows.
                            mCaptured = false;
                            SDL_Event again = e;
                            SDL_PushEvent(&again);
                            out.type = WindowEventType::CaptureLost;
                            return true;
                        }
                        out.type = WindowEventType::FocusLost;
                        return true;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        out.type = WindowEventType::Resized;
                        out.width = e.window.data1;
                        out.height = e.window.data2;
                        return true;
                    case SDL_WINDOWEVENT_EXPOSED: out.type = WindowEventType::Exposed; return true;
                    default: return false;
                }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                out.x = e.button.x;
                out.y = e.button.y;
                if (e.button.button == SDL_BUTTON_LEFT)
                    out.button = MouseButton::Left;
                else if (e.button.button == SDL_BUTTON_RIGHT)
                    out.button = MouseButton::Right;
                else
                    return false;
                if (e.type == SDL_MOUSEBUTTONUP) {
                    out.type = WindowEventType::MouseUp;
                    return true;
                }
                bool second = e.button.clicks >= 2 && e.button.clicks % 2 == 0;
                if (second && out.button == MouseButton::Right) return false;  // no right double click
                out.type = second ? WindowEventType::MouseDoubleClick : WindowEventType::MouseDown;
                return true;
            }
            case SDL_MOUSEMOTION:
                out.type = WindowEventType::MouseMove;
                out.x = e.motion.x;
                out.y = e.motion.y;
                return true;
            case SDL_MOUSEWHEEL: {
                if (e.wheel.y == 0) return false;
                out.type = WindowEventType::MouseWheel;
                SDL_GetMouseState(&out.x, &out.y);
                int dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                out.wheelDelta = dy * 120;
                return true;
            }
            case SDL_KEYDOWN: {
                mDropText = false;
                mPendingCharacters.clear();
                out.type = WindowEventType::KeyDown;
                out.key = TranslateKey(e.key);
                if (char16_t c = ControlCharacter(e.key)) mPendingCharacters.push_back(c);
                return true;
            }
            case SDL_KEYUP:
                // Text committed from now on (an input method's, which comes without a key-down)
                // belongs to no consumed key.
                mDropText = false;
                out.type = WindowEventType::KeyUp;
                out.key = TranslateKey(e.key);
                return true;
            case SDL_DROPBEGIN:
                mDroppedPaths.clear();
                return false;
            case SDL_DROPFILE:
                if (e.drop.file) {
                    mDroppedPaths.push_back(FileNameFromUtf8(e.drop.file));
                    SDL_free(e.drop.file);
                }
                return false;
            case SDL_DROPTEXT:
                SDL_free(e.drop.file);
                return false;
            case SDL_DROPCOMPLETE: {
                if (mDroppedPaths.empty()) return false;
                out.type = WindowEventType::FileDrop;
                out.droppedPaths = std::move(mDroppedPaths);
                mDroppedPaths.clear();
                // The drop event has no position, and SDL's own mouse state stands still while
                // another program drags: the pointer is read from the desktop.
                if (!CursorPosition(out.x, out.y)) out.x = out.y = 0;
                return true;
            }
            case SDL_TEXTINPUT: {
                // Left Alt with a key is a system key; its character never reaches the program. Right
                // Alt is AltGr on most layouts: the characters of the key's third level ('@', '{' ...).
                const SDL_Keymod mod = SDL_GetModState();
                if (mDropText || ((mod & KMOD_LALT) && !(mod & KMOD_CTRL))) return false;
                out.text = Utf16FromUtf8(e.text.text, Utf8Errors::Replace);
                if (out.text.empty()) return false;
                out.type = WindowEventType::TextInput;
                return true;
            }
            default: return false;
        }
    }

    static constexpr uint32_t kDevicePollMs = 2000;

    bool mOpen = false;
    std::string mOpenError;
    SDL_Window* mWindow = nullptr;
    PresentChoice mPresentChoice;
    bool mFirstFrameShown = false;
    // The window surface's pixels while they are lent, its size then, and whom to tell when the lend ends.
    uint32_t* mLentPixels = nullptr;
    int mLentWidth = 0;
    int mLentHeight = 0;
    std::function<void()> mLost;
    DeviceWatch mDeviceWatch;
    SDL_TimerID mDeviceTimerId = 0;
    std::mutex mDeviceMutex;
    std::deque<DeviceChange> mDeviceChanges;
    uint32_t mCloseEvent = 0;
    uint32_t mDeviceEvent = 0;
    // The pointer as the X server gave it while the current event is handled, or for frame ticks
    // until kPointerRefreshMs have passed since it was asked, when no event came in between.
    static constexpr uint64_t kPointerRefreshMs = 100;
    bool mPointerFresh = false;
    uint64_t mPointerAskedAt = 0;
    int32_t mPointerX = 0;
    int32_t mPointerY = 0;
    // The frame timer: its period, whether it runs, and when its next tick is due (SDL's milliseconds).
    uint32_t mTimerPeriod = 16;
    bool mTimerRunning = false;
    uint64_t mTimerDue = 0;
    // The window's X server connection, which the frame timer's wait sleeps on; none off X11.
    X11Connection mX11;
    bool mCaptured = false;
    bool mDropText = false;
    std::deque<char16_t> mPendingCharacters;
    // The files of the drop under way, until its complete event.
    std::vector<std::u16string> mDroppedPaths;
};

}  // namespace

std::unique_ptr<IWindowSystem> CreateSdlWindowSystem() { return std::make_unique<SdlWindowSystem>(); }

}  // namespace platform
