// The layout mode of the main window (0 when connected without a controller model, 1 when
// disconnected, a controller model's mode after that) as a value that any thread may read: the
// audio thread, the mixer's control handlers and the analysis workers ask it without touching the
// GUI. The layout manager sets it on the GUI thread while it exists; without one there is no mode.
#pragma once

#include <cstdint>

// Sets the mode (GUI thread, by the layout manager); -1 means there is no layout.
void SetCurrentLayoutMode(int32_t mode);
// The mode, 0 when there is no layout. Any thread; never blocks.
int32_t CurrentLayoutMode();
// True when the layout mode is the one of this controller mode message (kConnectedMode is mode 0,
// kDisconnectedMode mode 1, the controller models after it); false when there is no layout.
bool LayoutModeIs(int32_t modeMessage);
