// The main window built from the program's built-in layout description, for as long as the object
// lives: the canvas and the layout manager with every element the description names, so that a test
// presses the window's own buttons with the UserIO messages their attributes make.
#pragma once

#include "gui/Canvas.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"

class BuiltInWindow {
public:
    BuiltInWindow() {
        InitCanvas(mRect);
        gLayoutManager = new CGUILayoutManager(mRect);
    }
    ~BuiltInWindow() {
        delete gLayoutManager;
        gLayoutManager = nullptr;
        FreeCanvas();
    }
    BuiltInWindow(const BuiltInWindow&) = delete;
    BuiltInWindow& operator=(const BuiltInWindow&) = delete;

    static CGUIButton* Button(const char16_t* name) {
        return dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
    }
    // A click as the mouse routing delivers it: the press, then the release. False without the button.
    static bool Click(const char16_t* name) {
        CGUIButton* button = Button(name);
        if (!button) return false;
        button->OnMouseDown(1, 1, 0);
        button->OnMouseUp(1, 1, 0);
        return true;
    }

private:
    const CBigRect mRect{0, 700, 0, 1024};
};
