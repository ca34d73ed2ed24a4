// CGUIAdvancedPopupMenu: the drop-down list whose entries come from program data instead of the
// layout. So far the least of it: an element that reads the attributes every element reads, so that
// a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUIAdvancedPopupMenu : public CGUIElement {};
