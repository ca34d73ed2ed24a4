// The status bar as the program shows it, for the scope's life: a layout manager holding the "Task
// Status Bar" element (given a text before the manager starts, when one is named) and the status
// bar manager over it. GUI thread.
#pragma once

#include "core/StatusBar.h"
#include "gui/LayoutManager.h"
#include "gui/panels/ProgressBarWithText.h"

class ShownStatusBar {
public:
    explicit ShownStatusBar(const char16_t* leftOver = nullptr) {
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024));
        element = new CGUIProgressBarWithText(u"Task Status Bar");
        if (leftOver) element->SetText(leftOver);
        gLayoutManager->RegisterElement(element);
        gStatusBarManager = new CStatusBarManager();
    }
    ~ShownStatusBar() {
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        gLayoutManager->UnregisterElement(element);
        delete element;
        delete gLayoutManager;
        gLayoutManager = nullptr;
    }
    ShownStatusBar(const ShownStatusBar&) = delete;
    ShownStatusBar& operator=(const ShownStatusBar&) = delete;

    CGUIProgressBarWithText* element = nullptr;
};
