// CGUIProgressBar: a flat horizontal bar that fills from the left with a fraction from 0 to 1. So
// far the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIProgressBar : public CGUITaskElement {};
