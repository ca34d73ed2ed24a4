// The central controller's teardown in the application's order, for the tests that build one: its
// workers stop, the stand-alone player goes, then the layout manager and the controller.
#pragma once

#include "audio/StandalonePlayer.h"
#include "control/Scratch.h"
#include "gui/LayoutManager.h"

namespace controltest {

inline void DeleteController() {
    gScratch->StopWorkers();
    if (gStandalonePlayer) {
        StopStandalonePlayer();
        delete gStandalonePlayer;
        gStandalonePlayer = nullptr;
    }
    delete gLayoutManager;
    gLayoutManager = nullptr;
    delete gScratch;
    gScratch = nullptr;
}

}  // namespace controltest
