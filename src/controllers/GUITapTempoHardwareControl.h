// CGUITapTempoHardwareControl: the element through which a controller's tap-tempo control reaches a
// deck. So far the least of it: an element that reads the attributes every element reads, so that a
// layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUITapTempoHardwareControl : public CGUIElement {};
