// CGUITabbedPanel: one of up to 10 pages, chosen by a row of tab buttons above them, by keys or by a
// message bound to each tab (the setup screen's tabs). So far the least of it: a vertical flow with
// the flow's attributes, so that a layout description naming it loads with what it holds. GUI
// thread.
#pragma once

#include "gui/GUIFlowContainer.h"

class CGUITabbedPanel : public CGUIVerticalFlowContainer {
public:
    using CGUIVerticalFlowContainer::CGUIVerticalFlowContainer;
};
