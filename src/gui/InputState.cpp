/*
 * Storage and start values of the shared input state.
 */
#include "gui/InputState.h"

uint16_t gModifierFlags = 0;
uint8_t gNoMouseButtonHeld = 1;
platform::Rect gDesktopRect;
platform::IWindowSystem* gGUIWindow = nullptr;
