// CGUIBatchAnalyserManager: the batch-analysis panel of the library, the front of the background
// analysis that builds overviews (and, when asked, BPMs and beat grids) of many songs. It holds the
// analysis settings: whether beat grids are written (on at start), whether the BPM is detected
// (Offline_AutoBPM_On, on when unset) and the tempo range the fillers are given (the "BPM Range Menu",
// Offline_AutoBPM_Range, 0 to 5), loaded on its first tick and sent to the fillers as the button
// messages they follow. It runs and stops the analysis from the run buttons, queues the songs of
// crates and tracks dropped on the run button (the queue replaced unless a run is on), resets the
// automatic gain of tracks dropped on the reset button, and 3000 ms after an analysis finished
// tells the window that no overviews are being built any more. Once the central controller attached
// the analyser, the panel shows its overall progress ("Batch Analyser Overall Progress") over one
// CGUIBatchAnalyser row per worker. The range label ("BPM Range Image") and the "BPM Range Menu"
// come from the layout, or are the panel's own when the layout has none; they show only while the
// BPM is detected.
//
// GUI thread; the fillers ask their settings from their threads (plain bytes and words). The
// analyser is attached before its workers run and detached before it is deleted.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBatchAnalyserManager;
class CGUIBatchAnalyser;
class CGUIButton;
class CGUIDragonDrop;
class CGUIPopupMenu;
class CGUIProgressBarWithText;
class CSongInfo;

class CGUIBatchAnalyserManager : public CGUIVerticalFlowContainer {
public:
    static constexpr uint32_t kRangeCount = 6;
    static constexpr uint32_t kDoneDelayMs = 3000;
    static constexpr const char16_t* kRangeTexts[kRangeCount] = {u" none",     u" 58 - 115", u" 68 - 135",
                                                                 u" 78 - 155", u" 88 - 175", u" 98 - 195"};

    CGUIBatchAnalyserManager();
    ~CGUIBatchAnalyserManager() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    void Tick() override;
    // The settings from the registry, sent as the buttons' messages (which write them back).
    void LoadSettings();
    // Shows the analyser's progress: the overall bar and a row per worker, the last worker's first.
    // Null detaches: the rows go and the analyser's displays are cleared.
    void AttachBatchAnalyser(CBatchAnalyserManager* analyser);

    CGUIProgressBarWithText& GetOverallBar() { return *mOverallBar; }
    // The layout's range menu, else the panel's own (null until the settings were loaded).
    CGUIPopupMenu* GetRangeMenu();
    const std::vector<std::unique_ptr<CGUIBatchAnalyser>>& GetRows() const { return mRows; }

    bool WritesBeatGrid() const { return mWriteBeatGrid.load(); }
    bool DetectsBpm() const { return mAutoBpm.load(); }
    int32_t GetRangeIndex() const { return mRangeIndex.load(); }

private:
    bool OnButtonDrop(CGUIDragonDrop* drop, CGUIButton* button);
    // Queues a dropped song or a song of a dropped crate.
    void QueueSong(CSongInfo* song);
    // The layout's range menu filled with the ranges, or the panel's own when the layout has none.
    CGUIPopupMenu* FindOrMakeRangeControls();
    void ShowRangeControls(bool shown);
    void Detach();

    std::unique_ptr<CGUIProgressBarWithText> mOverallBar;
    std::unique_ptr<CGUIElement> mOwnRangeImage;
    std::unique_ptr<CGUIPopupMenu> mOwnRangeMenu;
    std::vector<std::unique_ptr<CGUIBatchAnalyser>> mRows;
    CBatchAnalyserManager* mAnalyser = nullptr;

    std::atomic<bool> mWriteBeatGrid{true};
    std::atomic<bool> mAutoBpm{true};
    std::atomic<int32_t> mRangeIndex{0};
    bool mSettingsLoaded = false;
    bool mSettingsSentOnTick = false;
    bool mCompletionPending = false;
    uint32_t mCompletionTime = 0;
};
