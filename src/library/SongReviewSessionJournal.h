// CSongReviewSessionJournal: the file of one play-history session's entries, "<number>.session" in
// "History/Sessions" of the home volume's library folder, a journal file of the kind "Velmar
// Plovastrind Review", version 1.0. Its records:
//   "oent"  an entry written or updated: "adat", the entry's fields in their big-endian record form
//   "oren"  the entry of this number has gone: "uent", its number
// Reading applies the records in order, merging entries by their number (field 1); the file is
// only ever rewritten whole, with one "oent" per entry in the session's order, never appended to.
// A record of another kind makes the file one that is never rewritten, so nothing of it is lost;
// an "oren" without a readable number removes nothing.
//
// The journal holds the session's entries: Read fills them, QueueEntry collects the changes (one
// per entry number, the later fields winning), and WriteAll puts the changes into the entries and
// writes them all through the " (safe)" copy; the changes are let go only when the copy replaced the
// file.
//
// Threads: the history's owner thread reads, queues and writes; Read and WriteAll hold the file lock
// for the whole file, and the changes have their own lock.
#pragma once

#include "library/Journal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CSongReviewEntry;

class CSongReviewSessionJournal : public CJournal {
public:
    static constexpr uint32_t kEntryRecord = JournalTag("oent");
    static constexpr uint32_t kRemovedEntryRecord = JournalTag("oren");

    // The home volume's root; the creator gives the path.
    explicit CSongReviewSessionJournal(std::u16string rootPath);
    // Releases the entries and the queued changes.
    ~CSongReviewSessionJournal() override;

    void SetSessionNumber(int32_t number) { mSessionNumber = number; }
    int32_t GetSessionNumber() const { return mSessionNumber; }

    // Reads the file into the entries under the file lock; false, no entries, when there is no file,
    // its version is not 1, or the lock cannot be had.
    bool Read() override;
    // The same without the lock (the caller holds it).
    bool ReadEntriesFromFile();
    // Rewrites the file with every entry after the queued changes; false, the file and the changes
    // kept, when nothing was queued, the file holds what this version cannot write back, or the
    // rewrite failed.
    bool WriteAll() override;
    // Session files are rewritten, never appended to.
    void AppendNextChange() override { delete TakeNextChange(); }
    void FlushPendingChanges() override {}

    // Queues a copy of the entry's fields; a change of the same entry number already queued takes
    // them instead. Nothing for no entry or an entry without a number.
    void QueueEntry(CSongReviewEntry* entry, bool updated);
    // Deletes the file when there is one.
    void DeleteSessionFile();

    // The entries in the session's order, one reference each for the caller.
    std::vector<CSongReviewEntry*> GetEntries();
    // The highest entry number the last rewrite wrote (-1 before one).
    int32_t GetHighestEntryNumber() const { return mHighestEntry; }
    bool HasQueuedChanges();

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Review"; }

private:
    // The records after the version field; false for no file or another version.
    bool ReadEntries(std::FILE* file);
    // The entry of the number in `mEntries`, or mEntries.end().
    std::vector<CSongReviewEntry*>::iterator FindEntry(int32_t number);
    void ApplyQueuedChanges(std::vector<CSongReviewEntry*>& applied);

    std::mutex mEntriesLock;
    std::vector<CSongReviewEntry*> mEntries;  // one reference each
    std::mutex mQueueLock;
    std::vector<CSongReviewEntry*> mQueued;  // copies, one reference each, one per entry number
    int32_t mSessionNumber = 0;
    int32_t mHighestEntry = -1;
};
