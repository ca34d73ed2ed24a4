#include "gui/panels/ExitProgress.h"

#include "core/Task.h"
#include "gui/Canvas.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"

#include <algorithm>

void RunExitProgress() {
    CTaskScheduler local;
    InitThreadStamp(local);

    // The popup: a line of text over a bar, centred in the window.
    constexpr int32_t kWidth = 400, kTextHeight = 20, kBarHeight = 16;
    const int32_t left = std::max(0, (CanvasWidth() - kWidth) / 2);
    const int32_t top = std::max(0, (CanvasHeight() - kTextHeight - kBarHeight) / 2);
    auto* messageBox = new CGUIMessageBox();
    auto* progressBar = new CGUIProgressBarWithText();
    messageBox->mRect = CBigRect(top, top + kTextHeight, left, left + kWidth);
    progressBar->mRect = CBigRect(top + kTextHeight, top + kTextHeight + kBarHeight, left, left + kWidth);
    // They belong to no container: counted as attached, their tasks draw them.
    messageBox->mAttached = true;
    progressBar->mAttached = true;
    local.AddTask(messageBox);
    local.AddTask(progressBar);

    if (AdvanceFinishingProgress(messageBox, progressBar)) {
        messageBox->SetNeedsRedraw(true);
        progressBar->SetNeedsRedraw(true);
        AddDirtyRect(messageBox->mRect);
        AddDirtyRect(progressBar->mRect);
        while (AdvanceFinishingProgress(messageBox, progressBar)) {
            local.RunMostUrgent();
            FlushDirtyRects();
        }
    }

    local.RemoveTask(messageBox);
    local.RemoveTask(progressBar);
    delete messageBox;
    delete progressBar;
    local.DeleteAllTasks();
}
