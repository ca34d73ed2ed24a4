// CGUIBufferOverview: the whole-track overview of one deck. So far the least of it: an element that
// reads the attributes every element reads, so that a layout description naming it loads. GUI
// thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIBufferOverview : public CGUITaskElement {};
