// The central controller's handling of the control modes, the inputs, the latency, the gains, the
// noise floor and the vinyl settings.
#include "control/Scratch.h"

bool CScratch::OnHardwareMessage(int32_t, intptr_t, intptr_t, bool&) { return false; }
