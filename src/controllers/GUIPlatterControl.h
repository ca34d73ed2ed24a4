// CGUIPlatterControl: the element through which a controller's jog wheel reaches the playback
// engine of one deck. So far the least of it: an element that reads the attributes every element
// reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUIPlatterControl : public CGUIElement {};
