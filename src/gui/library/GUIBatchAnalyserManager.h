// CGUIBatchAnalyserManager: the batch-analysis panel of the library, which runs and shows the
// background analysis of the library's songs. So far its layout is a vertical flow that reads the
// flow's attributes, and it holds the analysis settings: it answers the fillers' question for the
// tempo range (kOverviewFillersSetAutoBPMRange, the setting Offline_AutoBPM_Range, 0 to 5), and on
// its first tick, once the program is built, it tells every filler to make beat grids and whether to
// detect the tempo (kSetBeatGridButton with 1, kSetAutoBpmButton with Offline_AutoBPM_On, on when
// unset). GUI thread; the range question also comes from the fillers' threads.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <atomic>

class CGUIBatchAnalyserManager : public CGUIVerticalFlowContainer {
public:
    static constexpr uint32_t kRangeCount = 6;

    CGUIBatchAnalyserManager();
    ~CGUIBatchAnalyserManager() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    void Tick() override;

private:
    bool mSwitchesSent = false;
};
