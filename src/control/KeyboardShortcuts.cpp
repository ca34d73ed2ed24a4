// The computer keyboard as a control surface: deck keys by physical position, cue digits, tap keys,
// prompts and the Ctrl shortcuts; every other key goes to the modal or the focused element.
#include "control/Scratch.h"

bool CScratch::SendKeyCommand(uint32_t, uint16_t) { return false; }
bool CScratch::SendKeyRelease(uint32_t, uint16_t) { return false; }
