// CGUIDeckAlbumArtDisplay: the cover display of one deck, an image manager bound to the deck. So far
// the least of it: an image manager that reads the attributes every element reads, so that a layout
// description naming it loads. GUI thread.
#pragma once

#include "gui/GUIImageManager.h"

class CGUIDeckAlbumArtDisplay : public CGUIImageManager {};
