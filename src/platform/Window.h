// Window layer: the one top-level window of the program, its input events, the periodic frame
// timer, the desktop size and the system message box. The GUI thread owns the window and is the
// only thread that calls into this layer, except PostClose, which any thread may call.
//
// Two implementations: SDL2 for the real program (headless with SDL_VIDEODRIVER=dummy), and an
// in-memory one for tests that scripts the events and records what the program asked for.
#pragma once

#include "platform/Rect.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class WindowEventType {
    Timer,             // the frame timer fired (pending timer events are coalesced into one)
    CloseRequest,      // the user asked the window manager to close the window (title-bar close)
    Close,             // a close from outside the program (signal, session end) or posted by PostClose
    MouseDown,
    MouseDoubleClick,
    MouseUp,
    MouseMove,
    MouseWheel,
    CaptureLost,
    KeyDown,
    KeyUp,
    Character,         // a character a key press brings besides text input: a control character
    TextInput,         // text the keyboard layout or an input method committed (a dead-key
                       // composition is one character), in `text`
    FocusGained,
    FocusLost,
    Resized,
    Exposed,
    DeviceChange,
    // Files dropped from another program: the paths, at the pointer's place at the drop.
    FileDrop,
};

enum class MouseButton { Left, Right, Middle };

// Virtual-key codes of the ten numeric-keypad digits (0x60 .. 0x69): these keys are reported by
// key code instead of scan code.
inline constexpr uint32_t kVirtualKeyNumpad0 = 0x60;
inline constexpr uint32_t kVirtualKeyAlt = 0x12;

struct KeyInfo {
    uint32_t scanCode = 0;    // PC set-1 scan code (extended keys share the code of their base key)
    uint32_t virtualKey = 0;  // set for the keypad digits (0x60 .. 0x69) and Alt (0x12), else 0
    char32_t character = 0;   // the unshifted character the layout gives the key, 0 when none
    bool repeat = false;      // the key was already down
};

// A device record of a device-change event.
struct DeviceChange {
    enum class Kind { DeviceInterface, Volume } kind = Kind::DeviceInterface;
    bool arrival = true;          // arrival, else removal complete
    std::string devicePath;       // device interface: a path naming "Vid_xxxx" and "Pid_xxxx"
    bool audioInterface = true;   // the interface is of the audio category
    std::string mountPoint;       // volume: its root (the mount point with a closing "/")
    bool media = false;           // volume: removable media (an audio CD)
};

struct WindowEvent {
    WindowEventType type = WindowEventType::Timer;
    int32_t x = 0;
    int32_t y = 0;
    MouseButton button = MouseButton::Left;
    int32_t wheelDelta = 0;  // positive away from the user
    KeyInfo key;
    char16_t character = 0;  // Character events: one UTF-16 code unit
    std::u16string text;     // TextInput events
    int32_t width = 0;       // Resized
    int32_t height = 0;
    DeviceChange device;     // DeviceChange
    // FileDrop: the dropped paths, converted losslessly (platform/FileNames.h), so that a name that is
    // not valid UTF-8 still names its file; x and y are the pointer's client position at the drop.
    std::vector<std::u16string> droppedPaths;
};

// What putting text on the clipboard came to.
enum class ClipboardResult { Done, CannotOpen, CannotSet };

struct ModifierState {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool capsLock = false;
};

class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;

    // Starts the window system. False when no display can be used; OpenError() then says why.
    virtual bool Open() = 0;
    virtual std::string OpenError() const { return {}; }
    virtual Rect DesktopRect() = 0;
    // The window's client area size is width x height; it starts hidden.
    virtual bool CreateMainWindow(const std::string& title, int width, int height) = 0;
    virtual void DestroyMainWindow() = 0;
    virtual bool HasMainWindow() const = 0;
    virtual void ShowMainWindow() = 0;
    // Full screen: no caption, maximised. Windowed: caption, restored.
    virtual void SetFullScreen(bool on) = 0;
    virtual void Minimise() = 0;
    virtual bool IsMinimised() = 0;
    virtual void SetClientSize(int width, int height) = 0;
    virtual void SetMinimumClientSize(int width, int height) = 0;
    // A plain OK box; returns when the user has answered it.
    virtual void ShowMessageBox(const std::string& title, const std::string& text) = 0;

    // The frame timer. Setting it again replaces the period.
    virtual void SetTimer(uint32_t periodMs) = 0;
    virtual void KillTimer() = 0;

    // Blocks until the next event. False when the window system has failed.
    virtual bool WaitEvent(WindowEvent& event) = 0;
    // Queues a Close event; safe from any thread.
    virtual void PostClose() = 0;
    // The character and text-input events of the key that was just pressed are dropped (the key-down
    // was consumed); text committed after the key's release, or after another key-down, is not.
    virtual void DropCharactersOfLastKey() = 0;
    // Where the caret of the text being edited is, in client coordinates: input methods place their
    // composition and candidate windows there.
    virtual void SetTextInputArea(const Rect& caret) = 0;

    virtual ModifierState Modifiers() = 0;
    virtual void CaptureMouse(bool on) = 0;
    // The cursor position in client coordinates, right also while another program's drag holds the
    // pointer over the window and after the window manager moved or maximised the window; false
    // when it cannot be read.
    virtual bool CursorPosition(int32_t& x, int32_t& y) = 0;

    // Copies rectangles of a 32-bit image to the window, and nothing else of it: pixels are 0xAARRGGBB
    // words in native byte order (a GdiBitmap's), rows of `pitch` pixels; alpha is ignored.
    // Rectangles of the window's own pixels (see LendPixels) are shown without a copy. Presenting any
    // other pixels ends a lend first (the window may make its pixels anew for them).
    virtual void Present(const uint32_t* pixels, int width, int height, int pitch, const std::vector<Rect>& rects) = 0;

    // The window's own pixels, lent to be drawn into in place, when they are laid out as those Present
    // takes and the window is width x height; null otherwise (and for a window that lends nothing).
    // `pitch` becomes the rows' distance in pixels. The memory is the borrower's until `lost` is
    // called, on the GUI thread and while the memory can still be read: before the window lets go of
    // it (it was resized or is destroyed, or other pixels are presented) and when another lend begins.
    // After a resize, presenting rectangles of the lent pixels shows nothing and ends the lend.
    virtual uint32_t* LendPixels(int width, int height, int& pitch, std::function<void()> lost) {
        (void)width;
        (void)height;
        (void)pitch;
        (void)lost;
        return nullptr;
    }

    // The desktop's text clipboard. Reading gives false when the clipboard cannot be reached; a
    // clipboard without text reads as empty.
    virtual ClipboardResult SetClipboardText(std::u16string_view text) = 0;
    virtual bool GetClipboardText(std::u16string& text) = 0;
};

std::unique_ptr<IWindowSystem> CreateSdlWindowSystem();

// The key of an SDL key event, from SDL's scan code, key code and modifier state: the set-1 scan
// code of the physical key, the same whatever the keyboard layout; the keypad digits, while Num Lock
// is on, as the virtual keys 0x60 .. 0x69 without a scan code; the character the layout gives the key
// unshifted (its key code) when it is printable.
KeyInfo KeyInfoFromSdl(int32_t scancode, int32_t keycode, uint16_t modifiers, bool repeat);

}  // namespace platform
