// CGUILibraryContainer: the library panel (the "Main Library" element): the browser of the
// library's lists, tables and columns. So far the least of it: an element that reads the attributes
// every element reads, so that a layout description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUILibraryContainer : public CGUIElement {};
