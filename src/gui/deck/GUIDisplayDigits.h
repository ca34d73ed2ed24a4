// CGUIDisplayDigits: a small framed box that shows one number, such as the loop slot of a deck. So
// far the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUIDisplayDigits : public CGUIElement {};
