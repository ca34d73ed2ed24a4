// The main window's status bar for tests: a layout manager holding the element "Task Status Bar"
// (with a text left over when one is given) and the status-bar manager that shows texts in it, for
// the life of the object. The manager is whatever gStatusBarManager holds at the end.
#pragma once

#include "BareLayout.h"
#include "core/StatusBar.h"
#include "gui/LayoutManager.h"
#include "gui/panels/ProgressBarWithText.h"

class StatusBarRig {
public:
    explicit StatusBarRig(const char16_t* leftOver = nullptr) {
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), kBareLayout);
        mElement = new CGUIProgressBarWithText(u"Task Status Bar");
        if (leftOver) mElement->SetText(leftOver);
        gLayoutManager->RegisterElement(mElement);
        gStatusBarManager = new CStatusBarManager();
    }
    ~StatusBarRig() {
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        gLayoutManager->UnregisterElement(mElement);
        delete mElement;
        delete gLayoutManager;
        gLayoutManager = nullptr;
    }
    StatusBarRig(const StatusBarRig&) = delete;
    StatusBarRig& operator=(const StatusBarRig&) = delete;

    CGUIProgressBarWithText* Element() const { return mElement; }

private:
    CGUIProgressBarWithText* mElement;
};
