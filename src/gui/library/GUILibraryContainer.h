// CGUILibraryContainer: the library panel (the "Main Library" element): the browser of the
// library's lists, tables and columns. So far the least of it: an element that reads the attributes
// every element reads, so that a layout description naming it loads; a bus receiver, which the
// layout manager subscribes to kLibraryChildSignal and kRequestHeight (the panel's answers to them
// come with it); the search menu and search box it is given, which it binds to its search once
// that comes; and what the load buttons ask of it: the shown track table when it holds the keyboard
// focus, the file browser's current page, and the history panel's focus and selected entry. The
// panel's parts are given to it (not owned) until it builds them itself. GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

#include <string>

class CGUIEditBox;
class CGUIFinderElement;
class CGUIPopupMenu;
class CGUISongContainer;
class CSongInfo;

class CGUILibraryContainer : public CGUIElement, public CMessageReceiver {
public:
    CGUILibraryContainer() = default;
    // Leaves the two bus lists the layout manager put it on.
    ~CGUILibraryContainer() override;

    // Nothing yet: answers false.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The panel asks for a fixed height and takes what the window's layout gives it beyond: asking
    // for the height it was last given would keep every size it ever had, and a panel that grew once
    // (the history bar shown) would never give the room back.
    int32_t GetLayoutHeight() override { return 100; }

    // Not owned; null for none.
    void SetSearchMenu(CGUIPopupMenu* menu) { mSearchMenu = menu; }
    CGUIPopupMenu* GetSearchMenu() const { return mSearchMenu; }
    void BindSearchEditBox(CGUIEditBox* box) { mSearchEditBox = box; }
    CGUIEditBox* GetSearchEditBox() const { return mSearchEditBox; }

    // The table of the selected container, the track list shown; null for none.
    void SetSelectedTable(CGUISongContainer* table) { mSelectedTable = table; }
    // That table while it holds the keyboard focus, else null.
    CGUISongContainer* GetFocusedTable() const;
    // The file browser's current page; null for none.
    void SetFinderPage(CGUIFinderElement* page) { mFinderPage = page; }
    CGUIFinderElement* GetFinderPage() const { return mFinderPage; }
    // The history panel and the file path of its first selected entry (empty for none).
    void SetHistoryPanel(CGUIElement* panel) { mHistoryPanel = panel; }
    void SetHistorySelection(const std::u16string& path) { mHistorySelectedPath = path; }
    // The history panel holds the keyboard focus; false without one.
    bool IsHistoryFocused() const;
    // The library's song of the selected entry's path, or null (also without the database).
    CSongInfo* GetHistorySelectedSong() const;

private:
    CGUIPopupMenu* mSearchMenu = nullptr;
    CGUIEditBox* mSearchEditBox = nullptr;
    CGUISongContainer* mSelectedTable = nullptr;
    CGUIFinderElement* mFinderPage = nullptr;
    CGUIElement* mHistoryPanel = nullptr;
    std::u16string mHistorySelectedPath;
};
