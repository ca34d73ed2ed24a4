// CChildView: the view that fills the main window. It catches every mouse, wheel, key, character and
// file-drop event, turns it into the system's form (a point in view coordinates and the modifier
// word gModifierFlags) and hands it to the central controller (the mouse routing, the keyboard
// handlers, its drop target). It builds the application when it is first shown and tears it down
// at the end of the exit. GUI thread only.
#pragma once

#include "app/DropTarget.h"
#include "core/BigRect.h"
#include "gui/InputState.h"
#include "platform/Window.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CMainFrame;

class CChildView {
public:
    static constexpr int32_t kWheelNotchStep = 32;

    CChildView(CMainFrame& frame, platform::IWindowSystem& window);

    // Start-up: checks the desktop size, sizes the window, creates the canvas and builds the application.
    void OnShowWindow();
    void OnPaint();

    void OnLButtonDown(int32_t x, int32_t y);
    void OnRButtonDown(int32_t x, int32_t y);
    void OnLButtonDblClk(int32_t x, int32_t y);
    void OnLButtonUp(int32_t x, int32_t y);
    void OnRButtonUp(int32_t x, int32_t y);
    void OnMouseMove(int32_t x, int32_t y);
    void OnCaptureChanged();
    // A wheel notch scrolls the element under the pointer by kWheelNotchStep, up for a positive delta.
    void OnMouseWheel(int32_t x, int32_t y, int32_t delta);
    // Files dropped from another program at the client point.
    void OnDropFiles(const std::vector<std::u16string>& paths, int32_t x, int32_t y);
    void OnChar(char16_t character, int repeatCount = 1);
    // Committed text (a dead-key composition, an input method's conversion): each UTF-16 unit goes
    // on as a character.
    void OnTextInput(std::u16string_view text);
    // Key messages before dispatch; true when the message is consumed. `system` marks a key
    // pressed or released with Alt held.
    bool PreTranslateKeyDown(const platform::KeyInfo& key);
    bool PreTranslateKeyUp(const platform::KeyInfo& key, bool system);
    bool TranslateKeyDown(const platform::KeyInfo& key);
    bool TranslateKeyUp(const platform::KeyInfo& key);
    void OnFocusChange(bool focused);
    // The window's client area was resized to width x height (at least the minimum is kept).
    void OnWindowPosChanging(int32_t& width, int32_t& height);
    // A USB audio interface arrived or went: the hardware thread looks for controllers again soon.
    // A volume was mounted: its library is loaded; unmounted: its library is dropped unsaved.
    void OnDeviceChange(const platform::DeviceChange& record);

    void DisableInput();
    void UnregisterDeviceNotifications();
    void RestoreFrame();
    void MinimiseFrame();
    void SetRefreshRate(int32_t rate);
    void TearDownApplication();

    bool IsInputEnabled() const { return mInputEnabled; }
    bool IsScreenTooSmall() const { return mScreenTooSmall; }
    bool IsMouseCaptured() const { return mMouseCaptured; }

    // The code a key is handed on with: the key code for the keypad digits, else the scan code.
    static uint32_t KeyCode(const platform::KeyInfo& key);

private:
    void OnVolumeChange(const platform::DeviceChange& record);
    uint16_t ComputeModifiers();
    bool CanHandOn() const;

    CMainFrame& mFrame;
    platform::IWindowSystem& mWindow;
    bool mInputEnabled = true;
    bool mDeviceNotificationsRegistered = false;
    bool mScreenTooSmall = false;
    bool mMouseCaptured = false;
    CDropTarget mDropTarget;
};

// The text of the refusal of a desktop smaller than the minimum.
const char* MinimumResolutionFormat();
