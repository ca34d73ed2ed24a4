/*
 * Alternates one step of the finishing work with one run of a private scheduler and a flush of the
 * dirty rectangles, so the box and bar can repaint between steps.
 */
#include "gui/panels/ExitProgress.h"

#include "core/Task.h"
#include "gui/Canvas.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"

#include <algorithm>

void RunExitProgress(int32_t rightEdge, void (*paintPanel)(int32_t)) {
    CTaskScheduler local;
    InitThreadStamp(local);
    if (rightEdge < 0) rightEdge = CanvasWidth();

    auto* messageBox = new CGUIMessageBox();
    auto* progressBar = new CGUIProgressBarWithText();
    // CBigRect takes top, bottom, left, right. The maximum keeps a narrow window from giving a
    // negative width: a right edge of 400 gives 240 to 240, not 240 to 160.
    messageBox->mRect = CBigRect(140, 180, 240, std::max(240, rightEdge - 240));
    progressBar->mRect = CBigRect(200, 220, 200, std::max(200, rightEdge - 200));
    // They belong to no container: counted as attached, their tasks draw them.
    messageBox->mAttached = true;
    progressBar->mAttached = true;
    local.AddTask(messageBox);
    local.AddTask(progressBar);

    // This call is already the first step, and when it returns false nothing is painted.
    if (AdvanceFinishingProgress(messageBox, progressBar)) {
        if (paintPanel) {
            BeginDrawToTarget();
            paintPanel(rightEdge - 100);
            EndDrawToTarget();
        }
        messageBox->SetNeedsRedraw(true);
        progressBar->SetNeedsRedraw(true);
        AddDirtyRect(CBigRect(100, 500, 100, rightEdge));
        while (AdvanceFinishingProgress(messageBox, progressBar)) {
            local.RunMostUrgent();
            FlushDirtyRects();
        }
    }

    // Both come out of the scheduler before they are deleted, so DeleteAllTasks never meets them.
    local.RemoveTask(messageBox);
    local.RemoveTask(progressBar);
    delete messageBox;
    delete progressBar;
    local.DeleteAllTasks();
}
