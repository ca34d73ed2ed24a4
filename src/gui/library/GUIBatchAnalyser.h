// CGUIBatchAnalyser: one row of the batch-analysis panel, the progress of one analysis worker: a
// bar, a bar with the song's title over it and a second bar, each with the tip "Build overviews".
// The row hands the three to its worker as the worker's displays (the first bar, the second bar and
// the text bar) and takes them back when it goes, so the worker never writes into a deleted bar.
//
// GUI thread; the worker writes the fractions and the title from wherever it runs, through the
// bars' own locks.
#pragma once

#include "core/ProgressView.h"
#include "gui/GUIFlowContainer.h"
#include "gui/panels/GUIProgressBar.h"

#include <memory>

class CBatchAnalyser;
class CGUIProgressBarWithText;

class CGUIBatchAnalyser : public CGUIHorizontalFlowContainer {
public:
    // A bar without a text, as the worker's displays are written.
    class Bar : public CGUIProgressBar, public CProgressView {
    public:
        void SetProgress(float fraction) override { CGUIProgressBar::SetProgress(fraction); }
        // The plain bar shows no text.
        void SetText(const char16_t*) override {}
        void SetTextColor(uint8_t, uint8_t, uint8_t) override {}
        void RedrawView() override { RequestRedraw(); }
    };

    explicit CGUIBatchAnalyser(CBatchAnalyser& worker);
    // The worker's displays are cleared before the bars go.
    ~CGUIBatchAnalyser() override;
    CGUIBatchAnalyser(const CGUIBatchAnalyser&) = delete;
    CGUIBatchAnalyser& operator=(const CGUIBatchAnalyser&) = delete;

    Bar& GetFirstBar() { return *mFirstBar; }
    CGUIProgressBarWithText& GetTextBar() { return *mTextBar; }
    Bar& GetSecondBar() { return *mSecondBar; }

private:
    CBatchAnalyser& mWorker;
    std::unique_ptr<Bar> mFirstBar;
    std::unique_ptr<CGUIProgressBarWithText> mTextBar;
    std::unique_ptr<Bar> mSecondBar;
};
