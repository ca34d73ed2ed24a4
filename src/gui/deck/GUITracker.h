// CGUITracker: a horizontal bar of up to four colour zones with a peak marker that is released 5
// seconds after it was set. So far the least of it: an element that reads the attributes every
// element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUITracker : public CGUITaskElement {};
