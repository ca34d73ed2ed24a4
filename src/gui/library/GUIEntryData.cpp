#include "gui/library/GUIEntryData.h"

#include "media/Entry.h"

CGUIEntryData::CGUIEntryData(CEntry* entry) : mEntry(entry) {
    if (mEntry) mEntry->SetAttachedView(this);
}

CGUIEntryData::~CGUIEntryData() {
    if (mEntry && mEntry->GetAttachedView() == this) mEntry->SetAttachedView(nullptr);
}

void CGUIEntryData::DetachEntry() {
    mDetachedEntry = mEntry;
    mEntry = nullptr;
}
