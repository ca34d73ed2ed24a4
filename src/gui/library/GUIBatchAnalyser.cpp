#include "gui/library/GUIBatchAnalyser.h"

#include "MessageIds.h"
#include "gui/panels/ProgressBarWithText.h"
#include "metadata/BatchAnalyserManager.h"

#include <string_view>

namespace {

constexpr int32_t kRowGap = 3;
constexpr int32_t kRowMargin = 8;

// The tip and the least size of one of the row's bars; the text bar takes the width left.
void SetUpBar(CGUIElement& bar, std::u16string_view minWidth) {
    const std::u16string_view names[] = {u"tooltip", u"min_width", u"min_height"};
    const std::u16string_view values[] = {u"Build overviews", minWidth, u"14"};
    bar.ApplyXmlAttributes(3, names, values);
}

}  // namespace

CGUIBatchAnalyser::CGUIBatchAnalyser(CBatchAnalyser& worker)
    : mWorker(worker),
      mFirstBar(std::make_unique<Bar>()),
      mTextBar(std::make_unique<CGUIProgressBarWithText>()),
      mSecondBar(std::make_unique<Bar>()) {
    SetGaps(kRowGap, kRowGap);
    SetHPad(kRowMargin);
    SetUpBar(*mFirstBar, u"36");
    SetUpBar(*mTextBar, u"176");
    SetUpBar(*mSecondBar, u"36");
    // The row is as tall as its bars; the text bar takes the width the two plain bars leave.
    SetResizable(true, false);
    mFirstBar->SetResizable(false, false);
    mSecondBar->SetResizable(false, false);
    mTextBar->SetResizable(true, false);
    AddChild(mFirstBar.get());
    AddChild(mTextBar.get());
    AddChild(mSecondBar.get());
    mWorker.mOverviewBar = mFirstBar.get();
    mWorker.mWriteBar = mSecondBar.get();
    mWorker.mFileBar = mTextBar.get();
    // Made after the window took its colours: the bars take the current profile's now.
    for (CGUIProgressBar* bar : {static_cast<CGUIProgressBar*>(mFirstBar.get()), static_cast<CGUIProgressBar*>(mTextBar.get()),
                                 static_cast<CGUIProgressBar*>(mSecondBar.get())})
        bar->OnMessage(kUpdateColors, 0, 0);
    for (CProgressView* bar : {static_cast<CProgressView*>(mFirstBar.get()), static_cast<CProgressView*>(mTextBar.get()),
                               static_cast<CProgressView*>(mSecondBar.get())})
        bar->SetProgress(0.0f);
}

CGUIBatchAnalyser::~CGUIBatchAnalyser() {
    mWorker.mOverviewBar = nullptr;
    mWorker.mWriteBar = nullptr;
    mWorker.mFileBar = nullptr;
    // The bars are the row's own: the container lets go of them without deleting them.
    RemoveAllChildren();
}
