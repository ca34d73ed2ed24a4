// CGUICPUMeter: the meter of the processor load of the audio path, a tracker bar. So far the least
// of it: a tracker that reads the attributes every element reads, so that a layout description
// naming it loads. GUI thread.
#pragma once

#include "gui/deck/GUITracker.h"

class CGUICPUMeter : public CGUITracker {};
