// The UserIO hub's entry points that the application shell calls: the frame tick's queue drain and
// the input handlers that turn window input into UserIO sends. GUI thread.
#pragma once

#include <cstdint>

// Delivers the queued UserIO sends and polls the output bindings.
void DrainUserIOQueue();

bool HandleMouseDown(int32_t x, int32_t y, uint16_t modifiers);
bool HandleMouseDoubleClick(int32_t x, int32_t y, uint16_t modifiers);
void HandleMouseDrag(int32_t x, int32_t y);
void HandleMouseUp(int32_t x, int32_t y);
bool HandleVerticalScroll(int32_t x, int32_t y, int32_t step);
bool HandleHorizontalScroll(int32_t x, int32_t y, int32_t step);
bool HandleKeyDown(uint32_t keyCode, uint16_t modifiers, bool repeat);
bool HandleKeyUp(uint32_t keyCode);
bool HandleCharacter(char16_t character);

void SetWindowFocusState(bool focused);
void ShowPowerWarning(bool onBattery, uint8_t batteryPercent);
