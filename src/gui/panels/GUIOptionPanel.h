// CGUIOptionPanel: a box with a coloured title bar over a body, both filled from the layout
// description's TITLE and BODY children. So far the least of it: a grid container with the grid's
// attributes, so that a layout description naming it loads with what it holds. GUI thread.
#pragma once

#include "gui/GUIGridContainer.h"

class CGUIOptionPanel : public CGUIGridContainer {
public:
    using CGUIGridContainer::CGUIGridContainer;
};
