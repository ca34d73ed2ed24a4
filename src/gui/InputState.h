// What every element may read of the input and the screen: the modifier word of the current input
// event, the desktop's rectangle and the view's window. The view writes them as events arrive; GUI
// thread only.
#pragma once

#include "platform/Window.h"

#include <cstdint>

// Modifier bits of the current input event.
inline constexpr uint16_t kModifierRightButton = 0x80;
// The command key of keyboards that have one; it counts as Ctrl for the shortcuts.
inline constexpr uint16_t kModifierCommand = 0x100;
inline constexpr uint16_t kModifierShift = 0x200;
inline constexpr uint16_t kModifierCapsLock = 0x400;
inline constexpr uint16_t kModifierAlt = 0x800;
inline constexpr uint16_t kModifierCtrl = 0x1000;
// The longest time between the two presses of a double click, as the window layer counts them.
inline constexpr uint32_t kDoubleClickTimeMs = 500;
// Added by the mouse routing: a button is down (the press and while dragging), and the release.
inline constexpr uint16_t kModifierButtonDown = 0x2000;
inline constexpr uint16_t kModifierButtonUp = 0x4000;

// The smallest client area the window is given, and the smallest desktop the program runs on.
inline constexpr int32_t kMinimumWidth = 1024;
inline constexpr int32_t kMinimumHeight = 700;

extern uint16_t gModifierFlags;
// 1 while no mouse button is held (also at start): the view changes its cursor only then.
extern uint8_t gNoMouseButtonHeld;
extern platform::Rect gDesktopRect;
// The view's window; set when the view is first shown and whenever a press captures the mouse.
extern platform::IWindowSystem* gGUIWindow;
