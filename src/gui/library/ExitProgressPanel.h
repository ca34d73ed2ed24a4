// The panel of the exit progress window: while the program finishes its background work at exit, a
// dark grey panel with a black outline and a half-dark shadow is painted straight into the pixels of
// the draw target; the progress bar and the message box of the exit loop draw on top of it. The
// routine keeps no state and marks nothing dirty: the caller adds the dirty rectangle.
//
// GUI thread.
#pragma once

#include <cstdint>

// The panel's rows 100 to 300 and columns 100 to rightEdge, its shadow 16 pixels below and to the
// right. Every write is clipped to the target; nothing without a target or its pixels.
void DrawExitProgressPanel(int32_t rightEdge);
