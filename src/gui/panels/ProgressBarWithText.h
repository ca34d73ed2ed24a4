// CGUIProgressBarWithText: a progress bar with a one-line text over it: the status bar ("Task Status
// Bar") and the exit progress bar. The text and its colour are the message box part's; the filled
// fraction may be set from any thread.
//
// So far the part the application core uses: the fraction and the message box part. The bar's own
// colours, layout attributes and drawing come with the panels' own work.
#pragma once

#include "gui/panels/MessageBox.h"

class CGUIProgressBarWithText : public CGUIMessageBox {
public:
    CGUIProgressBarWithText() = default;
    explicit CGUIProgressBarWithText(std::u16string name) : CGUIMessageBox(std::move(name)) {}

    // Any thread. The fraction is clamped to 0..1; a change marks the bar for redraw.
    void SetProgress(float value);
    float GetProgress() const;

private:
    mutable CLock mProgressLock;
    float mValue = 0.0f;
};
