// CGUIFinderElement: a page of the library panel's file browser, the column of folder entries the
// user browses. So far the least of it that the load buttons need: its selected entry (a path, and
// whether it is a file rather than a folder), the loading of a selected file onto a deck, and its
// answer to kIsFocusOnImportPanel, whose first argument points to a bool that it sets while it holds
// the keyboard focus. GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <string>

class CSongInfo;

class CGUIFinderElement : public CGUIElement, public CMessageReceiver {
public:
    // Joins kIsFocusOnImportPanel.
    CGUIFinderElement();
    ~CGUIFinderElement() override;

    // The selected entry; an empty path selects none.
    void SelectEntry(const std::u16string& path, bool isFile);
    // When the selected entry is a file: its song, found in the library or added to it, is loaded on
    // the deck. The song when one was handed to the deck manager, else null.
    CSongInfo* LoadSelectedFile(int32_t deck);

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    std::u16string mSelectedPath;
    bool mSelectedIsFile = false;
};
