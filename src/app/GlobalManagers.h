// The global managers: created in a fixed order when the view is first shown (later ones use
// earlier ones from their constructors) and destroyed in another fixed order at the end of the exit,
// each deletion guarded so that one failure does not stop the rest. GUI thread.
#pragma once

#include "core/BigRect.h"

#include <string>
#include <vector>

void CreateGlobalManagers(const CBigRect& windowRect);
void DestroyGlobalManagers();

// Tests follow the steps: while a trace is set, every creation and deletion step that runs appends
// the name of its global.
void SetGlobalManagerTrace(std::vector<std::string>* trace);
