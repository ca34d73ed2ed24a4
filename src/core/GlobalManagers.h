// The global managers: created in a fixed order when the view is first shown and destroyed at the
// end of the exit, both on the GUI thread.
#pragma once

#include "core/BigRect.h"

void CreateGlobalManagers(const CBigRect& windowRect);
void DestroyGlobalManagers();
