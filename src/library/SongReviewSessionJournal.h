// CSongReviewSessionJournal: the file of one play-history session's entries, "<number>.session" in
// "History/Sessions" of the home volume's library folder, a journal file of the kind "Velmar
// Plovastrind Review", version 1.0. Its records:
//   "oent"  an entry written or updated: "adat", the entry's fields in their big-endian record form
//   "oren"  the entry of this number has gone: "uent", its number
// Reading applies the records in order, merging entries by their number (field 1); the file is
// only ever rewritten whole, with one "oent" per entry in the session's order, never appended to.
// A record of another kind, a file cut short or one of another version makes the file one that is
// never rewritten, so nothing of it is lost; an "oren" without a readable number removes nothing.
//
// The history journal (CSongReviewJournal) makes one per session: Read fills the entries, which the
// history takes over (TakeEntries); QueueEntries hands in the session's entries as they are now, and
// WriteAll writes the last list handed in through the " (safe)" copy. The list is let go only when
// the copy replaced the file.
//
// Threads: the home volume's drive thread reads and writes; any thread queues. Read and WriteAll hold
// the file lock for the whole file; the entries and the queued list have their own locks.
#pragma once

#include "library/Journal.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class CSongReviewEntry;

// The records of a play-history file after its version field, in file order: the value of the
// first field of each `updateTag` record, when that field is a byte array ("a..."), goes to
// `updated`; the number of each `removeTag` record, when its first field is a readable 32-bit number
// ("u...") of 0 or more, goes to `removed`; any other record, or one too long to load, makes the
// journal not rewritable. False when the file ends inside a record. For the history file and the
// session files alike.
bool ReadHistoryRecords(CJournal& journal, std::FILE* file, uint32_t updateTag, uint32_t removeTag,
                        const std::function<void(const uint8_t* bytes, uint32_t length)>& updated,
                        const std::function<void(int32_t number)>& removed);

class CSongReviewSessionJournal : public CJournal {
public:
    static constexpr uint32_t kEntryRecord = JournalTag("oent");
    static constexpr uint32_t kRemovedEntryRecord = JournalTag("oren");
    static constexpr uint32_t kEntryFields = JournalTag("adat");

    // What a read found.
    enum class ReadResult {
        kNoFile,       // no file: the session has no entries
        kWhole,        // every record read
        kCutShort,     // the file ends inside a record: the entries before it were read
        kUnreadable,   // not a session file of this version: no entry read
    };

    // The home volume's root (and its drive id, which routes what the user is told through its
    // container); the creator gives the path.
    explicit CSongReviewSessionJournal(std::u16string rootPath, uint16_t driveId = 0);
    // Releases the entries and the queued list.
    ~CSongReviewSessionJournal() override;

    void SetSessionNumber(int32_t number) { mSessionNumber = number; }
    int32_t GetSessionNumber() const { return mSessionNumber; }

    // Reads the file into the entries under the file lock; false, no entries, when there is no file
    // or it is not a session file of this version.
    bool Read() override;
    // The same, saying what it found; the second form without the lock (the caller holds it).
    ReadResult ReadFile();
    ReadResult ReadEntriesFromFile();
    // Rewrites the file with the entries last queued; false, the file and the list kept, when nothing
    // was queued, the file holds what this version cannot write back, or the rewrite failed.
    bool WriteAll() override;
    // Session files are rewritten, never appended to.
    void AppendNextChange() override { delete TakeNextChange(); }
    void FlushPendingChanges() override {}

    // The session's entries as they are now, in its order, each as its fields' big-endian record
    // form; a later list replaces one not yet written.
    void QueueEntries(std::vector<std::vector<uint8_t>> entries);
    bool HasQueuedEntries();
    // Deletes the file when there is one.
    void DeleteSessionFile();

    // The entries read, in the file's order, one reference each for the caller.
    std::vector<CSongReviewEntry*> GetEntries();
    // The same, taken out of the journal.
    std::vector<CSongReviewEntry*> TakeEntries();

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Review"; }

private:
    ReadResult ReadEntries(std::FILE* file);
    // The entry of the number in `mEntries`, or mEntries.end().
    std::vector<CSongReviewEntry*>::iterator FindEntry(int32_t number);

    std::mutex mEntriesLock;
    std::vector<CSongReviewEntry*> mEntries;  // one reference each
    std::mutex mQueueLock;
    std::optional<std::vector<std::vector<uint8_t>>> mQueued;
    uint64_t mQueuedCount = 0;  // lists queued so far: a rewrite lets go only of the list it wrote
    int32_t mSessionNumber = 0;
};
