// CGUIBufferDrawTask: the container of the deck waveforms, which draws them together on each frame.
// So far the least of it: a vertical flow that reads the flow's attributes, so that a layout
// description naming it loads with what it holds. GUI thread.
#pragma once

#include "gui/GUIFlowContainer.h"

class CGUIBufferDrawTask : public CGUIVerticalFlowContainer {};
