// CGUISamplePlayerManager: the sample player's part of the main window ("GUI Sample Player
// Manager"): it binds the sample player elements of the layout description to the four slots,
// keeps them showing the slots' state and arranges the sample player's strips. So far the least of
// it: an element that the layout manager makes, names and registers, and deletes at teardown. The
// binding, the slot display and the drops come with the sample player panel. GUI thread.
#pragma once

#include "gui/GUIElement.h"

class CGUISamplePlayerManager : public CGUIElement {};
