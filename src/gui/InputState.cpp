#include "gui/InputState.h"

uint16_t gModifierFlags = 0;
platform::Rect gDesktopRect;
platform::IWindowSystem* gGUIWindow = nullptr;
