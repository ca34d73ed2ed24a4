// CGUISamplePlayerTarget: the drop target of one sample-player slot, from which dropped songs load
// into consecutive slots. So far the least of it: a vertical flow that reads the flow's attributes,
// so that a layout description naming it loads with what it holds. GUI thread.
#pragma once

#include "gui/GUIFlowContainer.h"

class CGUISamplePlayerTarget : public CGUIVerticalFlowContainer {};
