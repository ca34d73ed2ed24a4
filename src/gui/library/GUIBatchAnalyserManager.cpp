#include "gui/library/GUIBatchAnalyserManager.h"

#include "core/MessageBus.h"
#include "core/Settings.h"

CGUIBatchAnalyserManager::CGUIBatchAnalyserManager() {
    SubscribeInternalMessage(kOverviewFillersSetAutoBPMRange, this);
}

CGUIBatchAnalyserManager::~CGUIBatchAnalyserManager() {
    UnsubscribeInternalMessage(kOverviewFillersSetAutoBPMRange, this);
}

bool CGUIBatchAnalyserManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id != kOverviewFillersSetAutoBPMRange) return CGUIVerticalFlowContainer::OnMessage(id, p, q);
    auto* range = reinterpret_cast<int32_t*>(p);
    uint32_t stored = 0;
    if (range && ReadSettingDword(kSettingOfflineAutoBPMRange, stored) && stored < kRangeCount)
        *range = static_cast<int32_t>(stored);
    return true;
}

void CGUIBatchAnalyserManager::Tick() {
    CGUIVerticalFlowContainer::Tick();
    if (mSwitchesSent) return;
    mSwitchesSent = true;
    uint32_t autoBpm = 1;
    ReadSettingDword(kSettingOfflineAutoBPMOn, autoBpm);
    BroadcastMessage(kSetBeatGridButton, 1, reinterpret_cast<intptr_t>(this));
    BroadcastMessage(kSetAutoBpmButton, autoBpm != 0 ? 1 : 0, reinterpret_cast<intptr_t>(this));
}
