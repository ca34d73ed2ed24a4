// CGUIScratchPad: the round platter picture of one deck ("Pad A" to "Pad D"). So far the least of
// it: an element that reads the attributes every element reads, so that a layout description naming
// it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUIScratchPad : public CGUIElement {};
