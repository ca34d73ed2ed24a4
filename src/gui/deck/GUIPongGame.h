// CGUIPongGame: a two-player bat-and-ball game drawn in green on black. So far the least of it: an
// element that reads the attributes every element reads, so that a layout description naming it
// loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIPongGame : public CGUITaskElement {};
