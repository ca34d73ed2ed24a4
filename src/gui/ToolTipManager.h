// CToolTipManager and its entries: the tooltips of the main window's elements by name, read from the
// help file, with a default entry for names it does not know. So far the part the elements rely on:
// an element's `tooltip` attribute finds its entry here once, when the layout is loaded, and keeps
// the pointer; the manager owns the entries for the whole run. Showing tooltips comes with the
// help texts. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CToolTipInfo {
public:
    std::u16string name;
    int32_t width = 0;
    std::vector<std::u16string> lines;
};

class CToolTipManager {
public:
    CToolTipManager();
    CToolTipManager(const CToolTipManager&) = delete;
    CToolTipManager& operator=(const CToolTipManager&) = delete;

    // Takes ownership; the entry is found by its name.
    void AddEntry(std::unique_ptr<CToolTipInfo> entry);
    // The entry of that name, compared without regard to case; the default entry for an empty name
    // or one not listed.
    CToolTipInfo* FindToolTip(std::u16string_view name);
    CToolTipInfo* GetDefaultEntry() { return &mDefault; }

private:
    CToolTipInfo mDefault;
    std::vector<std::unique_ptr<CToolTipInfo>> mEntries;
};

// Null while the manager does not exist.
extern CToolTipManager* gToolTipManager;

// The entry for an element's `tooltip` attribute: gToolTipManager's answer, null without a manager.
CToolTipInfo* FindToolTip(std::u16string_view name);
