// CGUICueHardwareControl: the element through which a controller's cue buttons reach a deck. So far
// the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUICueHardwareControl : public CGUIElement {};
