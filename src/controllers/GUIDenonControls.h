// CGUIDenonControls: the loop controls of one family of controllers (the layout description names
// it CGUIDenonLoopControls). So far the least of it: an element that reads the attributes every
// element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIDenonControls : public CGUITaskElement {};
