// CGUIBeatBuffer: a narrow, strongly zoomed strip of one deck's audio around the play position in
// which the beats stand out. So far the least of it: an element that reads the attributes every
// element reads, so that a layout description naming it loads, and the direction the controller
// models' layouts give it. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIBeatBuffer : public CGUITaskElement {
public:
    // The strip runs the other way (the lower decks of a four-deck arrangement).
    bool mReversed = false;
};
