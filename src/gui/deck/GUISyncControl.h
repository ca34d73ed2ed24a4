// CGUISyncControl: the tempo-match meter between the left and the right deck ("BPM Graph"), also
// shown on the controller. So far the least of it: an element that reads the attributes every
// element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUISyncControl : public CGUIElement {};
