// CCrateJournal: the crate file of one crate on one volume ("<full name>.crate" in the volume's
// "Subcrates" folder), a journal file of the kind "Velmar Plovastrind Crate", version 1.0.
//
// So far it knows its crate, its file and its suspension (no appends while a drive container moves
// it to another name), checks a file's version and walks its records; what the records say (tracks,
// columns, sort) and the changes it queues come with the crate work. Until then a file it has read
// is never rewritten, so nothing of it can be lost.
//
// Threads: as CJournal; the suspension is set and cleared on the GUI thread around a new path.
#pragma once

#include "library/Journal.h"

#include <atomic>

class CCrate;

class CCrateJournal : public CJournal {
public:
    CCrateJournal(uint16_t driveId, std::u16string rootPath, CCrate* crate);

    CCrate* GetCrate() const { return mCrate; }

    // While suspended, FlushPendingChanges appends nothing; the changes wait.
    void Suspend() { mSuspended.store(true, std::memory_order_release); }
    void Resume() { mSuspended.store(false, std::memory_order_release); }
    bool IsSuspended() const { return mSuspended.load(std::memory_order_acquire); }

    // True when the file's version is 1 and its records are whole up to its end.
    bool Read() override;
    // Nothing is written yet: false, the file kept as it is.
    bool WriteAll() override { return false; }
    void AppendNextChange() override;
    void FlushPendingChanges() override;

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Crate"; }

private:
    CCrate* mCrate;
    std::atomic<bool> mSuspended{false};
};
