// What a test of the whole application leaves behind, cleared for the next test in the process: the
// application, the managers a test that did not run the exit leaves built, the canvas, the window
// globals and the messages still posted.
#pragma once

#include "app/GlobalManagers.h"
#include "app/PlovastrindApp.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/InputState.h"

#include <memory>

namespace apptest {

inline void TearDownApplication(std::unique_ptr<CPlovastrindApp>& app) {
    app.reset();
    if (gScratch) DestroyGlobalManagers();
    FreeCanvas();
    gWindowDC = nullptr;
    gGUIWindow = nullptr;
    gModifierFlags = 0;
    DiscardPostedMessages();
}

}  // namespace apptest
