// The exit's progress window: a message box naming the finishing task above a progress bar, over a
// panel the caller paints, while the finishing tasks of the scheduler run one after the other. GUI
// thread.
#pragma once

#include <cstdint>

// The exit's progress loop, run by the central controller when the exit starts: with the window's
// right edge R (the canvas width for a negative one), the message box at x 240, y 140, R - 480 wide
// and 40 high, the bar at x 200, y 200, R - 400 wide and 20 high, both redrawn by a scheduler of
// their own while the finishing tasks of gTaskScheduler run one after the other until none is left
// (AdvanceFinishingProgress). When there is one at all, `paintPanel` (when given) first paints the
// panel under them with the edge R - 100, and rows 100 to 500 from x 100 to R are copied to the
// window. No frame tick runs meanwhile.
void RunExitProgress(int32_t rightEdge = -1, void (*paintPanel)(int32_t panelRightEdge) = nullptr);
