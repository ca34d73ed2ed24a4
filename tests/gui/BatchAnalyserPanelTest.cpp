// The batch-analysis panel's settings: the tempo range it gives the fillers (Offline_AutoBPM_Range,
// 0 to 5; others are not taken), and the switches it sends on its first tick only: beat grids on,
// auto BPM as Offline_AutoBPM_On says (on when unset), which every filler then follows.
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/library/GUIBatchAnalyserManager.h"
#include "metadata/OverviewFiller.h"

#include <gtest/gtest.h>

namespace {

int32_t AskedRange() {
    int32_t range = 0;
    BroadcastMessage(kOverviewFillersSetAutoBPMRange, reinterpret_cast<intptr_t>(&range), 0);
    return range;
}

TEST(BatchAnalyserPanel, TempoRangeAndSwitchesFromTheSettings) {
    const BlockGeometry geometry = COverviewFiller::MakeGeometry();
    COverviewFiller filler(&geometry);
    struct Case {
        bool stored;
        uint32_t autoBpm;
        bool expected;
    } const cases[] = {{false, 0, true}, {true, 0, false}, {true, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoBpm);
        DeleteSettingValue(kSettingOfflineAutoBPMOn);
        if (c.stored) WriteSettingDword(kSettingOfflineAutoBPMOn, c.autoBpm);
        filler.OnMessage(kSetAutoBpmButton, c.expected ? 0 : 1, 0);
        filler.OnMessage(kSetBeatGridButton, 0, 0);
        CGUIBatchAnalyserManager panel;
        panel.Tick();
        EXPECT_EQ(filler.mAutoBpm.load(), c.expected);
        EXPECT_TRUE(filler.mBeatGrid.load());
        // Only the first tick sends them.
        filler.OnMessage(kSetAutoBpmButton, c.expected ? 0 : 1, 0);
        panel.Tick();
        EXPECT_EQ(filler.mAutoBpm.load(), !c.expected);
    }
    {
        CGUIBatchAnalyserManager panel;
        for (uint32_t stored : {3u, 5u}) {
            WriteSettingDword(kSettingOfflineAutoBPMRange, stored);
            EXPECT_EQ(AskedRange(), int32_t(stored));
        }
        WriteSettingDword(kSettingOfflineAutoBPMRange, 9);
        EXPECT_EQ(AskedRange(), 0);
    }
    // Without the panel nobody answers.
    WriteSettingDword(kSettingOfflineAutoBPMRange, 4);
    EXPECT_EQ(AskedRange(), 0);
    DeleteSettingValue(kSettingOfflineAutoBPMRange);
    DeleteSettingValue(kSettingOfflineAutoBPMOn);
}

}  // namespace
