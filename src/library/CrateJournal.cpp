#include "library/CrateJournal.h"

CCrateJournal::CCrateJournal(uint16_t driveId, std::u16string rootPath, CCrate* crate)
    : CJournal(driveId, std::move(rootPath), kFolderSubcrates), mCrate(crate) {}

bool CCrateJournal::Read() {
    std::FILE* file = OpenForReading();
    if (!file) return false;
    bool whole = ReadHeader(file);
    if (whole) whole = ReadRecords(file, [](uint32_t, bool) {});
    CloseAfterReading(file);
    // The records are not kept yet: a rewrite would lose them.
    SetRewritable(false);
    SetDirty();
    return whole;
}

void CCrateJournal::AppendNextChange() { delete TakeNextChange(); }

void CCrateJournal::FlushPendingChanges() {
    if (!IsSuspended()) CJournal::FlushPendingChanges();
}
