// CGUIListBoxScrollable: a panel that owns a list box with its scroll bar. So far the least of it:
// an element that reads the attributes every element reads, so that a layout description naming it
// loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUIListBoxScrollable : public CGUIElement {};
