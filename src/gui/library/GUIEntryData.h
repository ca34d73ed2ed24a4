// CGUIEntryData: a row of a library table, showing one entry. GUI thread only.
// Only the part that entries rely on is here so far: a row registers itself with its entry, and an
// entry that dies while a row shows it detaches itself from that row first.
#pragma once

#include "gui/GUIElement.h"
#include "media/Entry.h"

class CGUIEntryData : public CGUIElement, public CEntryView {
public:
    // The row becomes the entry's attached view.
    explicit CGUIEntryData(CEntry* entry);
    // Tells the entry that no row shows it any more.
    ~CGUIEntryData() override;

    // The entry becomes the detached entry; the row shows no entry.
    void DetachEntry() override;
    CEntry* GetEntry() const { return mEntry; }
    CEntry* GetDetachedEntry() const { return mDetachedEntry; }

protected:
    CEntry* mEntry = nullptr;
    CEntry* mDetachedEntry = nullptr;
};
