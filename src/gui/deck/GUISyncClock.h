// CGUISyncClock: the watcher of one deck's sync mode that colours the deck's sync controls. So far
// the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUISyncClock : public CGUITaskElement {};
