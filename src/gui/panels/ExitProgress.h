// The exit's progress popup: a message box naming the finishing task over a progress bar, centred in
// the window, while the finishing tasks of the scheduler run one after the other. GUI thread.
#pragma once

// The exit's progress loop, run by the central controller when the exit starts: the popup, redrawn
// by a scheduler of its own, while the finishing tasks of gTaskScheduler run one after the other
// until none is left (AdvanceFinishingProgress). No frame tick runs meanwhile.
void RunExitProgress();
