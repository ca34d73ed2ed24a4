// CGUIQualityIndicator: the thin bar that shows how strong and how clean the control signal of a
// deck's turntable input is. So far the least of it: an element that reads the attributes every
// element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIQualityIndicator : public CGUITaskElement {};
