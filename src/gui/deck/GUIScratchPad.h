// CGUIScratchPad: the round platter picture of one deck ("Pad A" to "Pad D"). So far the least of
// it: an element that reads the attributes every element reads, so that a layout description naming
// it loads, with the two options the setup screen gives it through the central controller and the
// enabled flag that the controller models' layouts switch off. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUIScratchPad : public CGUIElement {
public:
    // The pad warns as its song nears the end.
    bool mTrackEndWarning = true;
    // The pad shows the platter corrected for the vinyl's drift.
    bool mVinylCorrection = false;
    // Off where the connected controller has platters of its own.
    bool mEnabled = true;
    // The speed the controller's platter turns at (33 1/3 or 45 rpm), as its platter control sets it.
    float mRpm = 33.333332f;
};
