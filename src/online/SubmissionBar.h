// What the play-history submission needs of the window: the history panel's progress bar of a run
// ("Spins Progress Bar", "Live Spins Progress Bar") and its look. The layout manager installs the
// window it finds the bars in; without one a run shows nothing. GUI thread, except the bar's text and
// fraction, which any thread sets.
#pragma once

#include "core/ProgressView.h"

#include <cstdint>

class CSubmissionBarWindow {
public:
    virtual ~CSubmissionBarWindow() = default;
    // The bar of a live or a one-shot run, or null when the window has none.
    virtual CProgressView* FindSubmissionBar(bool live) = 0;
    // Shows (taking up its space) or hides the bar, with background and bar colours as 0xRRGGBB.
    virtual void SetSubmissionBarLook(CProgressView* bar, bool shown, uint32_t background, uint32_t fill) = 0;
};

// Null removes the window.
void SetSubmissionBarWindow(CSubmissionBarWindow* window);
CSubmissionBarWindow* GetSubmissionBarWindow();
