// CGUIBatchAnalyserManager: the batch-analysis panel of the library, which runs and shows the
// background analysis of the library's songs. So far the least of it: a vertical flow that reads the
// flow's attributes, so that a layout description naming it loads with what it holds. GUI thread.
#pragma once

#include "gui/GUIFlowContainer.h"

class CGUIBatchAnalyserManager : public CGUIVerticalFlowContainer {};
