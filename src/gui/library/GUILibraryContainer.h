// CGUILibraryContainer: the library panel (the "Main Library" element): the browser of the
// library's lists, tables and columns. So far the least of it: an element that reads the attributes
// every element reads, so that a layout description naming it loads; a bus receiver, which the
// layout manager subscribes to kLibraryChildSignal and kRequestHeight (the panel's answers to them
// come with it); and the search menu and search box it is given, which it binds to its search once
// that comes. GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

class CGUIEditBox;
class CGUIPopupMenu;

class CGUILibraryContainer : public CGUIElement, public CMessageReceiver {
public:
    CGUILibraryContainer() = default;
    // Leaves the two bus lists the layout manager put it on.
    ~CGUILibraryContainer() override;

    // Nothing yet: answers false.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // Not owned; null for none.
    void SetSearchMenu(CGUIPopupMenu* menu) { mSearchMenu = menu; }
    CGUIPopupMenu* GetSearchMenu() const { return mSearchMenu; }
    void BindSearchEditBox(CGUIEditBox* box) { mSearchEditBox = box; }
    CGUIEditBox* GetSearchEditBox() const { return mSearchEditBox; }

private:
    CGUIPopupMenu* mSearchMenu = nullptr;
    CGUIEditBox* mSearchEditBox = nullptr;
};
