#include "control/UserIO.h"

#include "control/Scratch.h"

// The hub's queue, bindings and controls come with the control layer; until then input reaches
// nothing and the drain has nothing to deliver.
void DrainUserIOQueue() {}

bool HandleMouseDown(int32_t, int32_t, uint16_t) { return false; }
bool HandleMouseDoubleClick(int32_t, int32_t, uint16_t) { return false; }
void HandleMouseDrag(int32_t, int32_t) {}
void HandleMouseUp(int32_t, int32_t) {}
bool HandleVerticalScroll(int32_t, int32_t, int32_t) { return false; }
bool HandleHorizontalScroll(int32_t, int32_t, int32_t) { return false; }
bool HandleKeyDown(uint32_t, uint16_t, bool) { return false; }
bool HandleKeyUp(uint32_t) { return false; }
bool HandleCharacter(char16_t) { return false; }

void SetWindowFocusState(bool) {}

void ShowPowerWarning(bool onBattery, uint8_t) {
    if (gScratch) gScratch->mOnBattery = onBattery;
}
