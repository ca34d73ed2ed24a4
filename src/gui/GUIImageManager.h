// CGUIImageManager: the element that decodes one song's cover image and shows it scaled into its
// rectangle (the library panel's cover, and through a subclass the deck's). So far the least of it:
// a task element that reads the attributes every element reads, so that a layout description naming
// it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIImageManager : public CGUITaskElement {};
