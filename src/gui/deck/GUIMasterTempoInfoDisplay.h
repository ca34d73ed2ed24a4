// CGUIMasterTempoInfoDisplay: the master tempo read-outs: a deck's number coloured by whether it
// follows the master tempo, the master sync state, the master BPM or a four-beat clock. So far the
// least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads. GUI thread.
#pragma once

#include "gui/GUITaskElement.h"

class CGUIMasterTempoInfoDisplay : public CGUITaskElement {};
