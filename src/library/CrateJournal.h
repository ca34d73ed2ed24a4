// CCrateJournal: the crate file of one crate on one volume ("<full name>.crate" in the volume's
// "Subcrates" folder), a journal file of the kind "Velmar Plovastrind Crate", version 1.0. Its
// records:
//   "ovct"  the crate's table shows a column ("tvcn" its title, "tvcw" its width as decimal text)
//   "orvc"  the column of this title is no longer shown ("tvcn")
//   "osrt"  the table is sorted by this column ("tvcn"), "brev" 1 for descending
//   "otrk"  a track of the crate ("ptrk", its path below the volume's root)
//   "ortk"  the track of this path has left the crate
//
// Reading replays the records (a later "ortk" takes back the "otrk"s of its path read before it),
// then finds or makes the song of every path left and adds it to the crate. What the file holds
// that this version cannot keep - a record it does not know, a path that names no song, or no track
// at all - makes the file one that is only appended to in this run, and the crate keeps its file on
// the volume. A file of another version is neither read, appended to nor rewritten, and the user is
// told. A damaged record inside the file is read past as CJournal describes, every track after it
// read; the drive container has such a file rewritten whole at exit.
//
// The columns and sort a file gives are the crate's own (CCrate::GetViewState): its track list shows
// them while it keeps columns of its own. A rewrite writes them - or, for a crate that has none yet,
// what its table shows (the library browser hands the table over on kGetCrateSongContainer) - and
// then the crate's tracks on this volume into the " (safe)" copy; the copy replaces the file only
// when at least one track was written and the copy reads back whole. Otherwise the file stays as it
// was and WriteAll answers false.
//
// Threads: as CJournal. Any thread queues (QueueTrack, QueueColumn); the drive thread reads, appends
// and rewrites. While the file is read, or while a drive container moves it to another name, nothing
// queued is appended: it waits in the queue. A rewrite collects what it writes before it takes the
// file's lock, so that no crate lock is ever waited for while the file is held.
#pragma once

#include "library/Journal.h"
#include "library/RecordFile.h"

#include <atomic>
#include <string>
#include <vector>

class CCrate;
class CSongInfo;

// A column change waiting to be appended: "ovct" (add, with its width text) or "orvc".
class CJournalQueueObject_Column : public CJournalQueueObject {
public:
    CJournalQueueObject_Column(std::u16string columnTitle, std::u16string widthText, bool add)
        : title(std::move(columnTitle)), width(std::move(widthText)), add(add) {}

    const std::u16string title;
    const std::u16string width;
    const bool add;
};

class CCrateJournal : public CJournal {
public:
    static constexpr uint32_t kColumnRecord = JournalTag("ovct");
    static constexpr uint32_t kRemovedColumnRecord = JournalTag("orvc");
    static constexpr uint32_t kSortRecord = JournalTag("osrt");
    static constexpr uint32_t kTrackRecord = JournalTag("otrk");
    static constexpr uint32_t kRemovedTrackRecord = JournalTag("ortk");
    // The field id a new journal sorts by: the song's title.
    static constexpr int32_t kDefaultSortField = 6;

    CCrateJournal(uint16_t driveId, std::u16string rootPath, CCrate* crate);

    CCrate* GetCrate() const { return mCrate; }

    // While suspended, the append passes append nothing; the changes wait.
    void Suspend() { mSuspended.store(true, std::memory_order_release); }
    void Resume() { mSuspended.store(false, std::memory_order_release); }
    bool IsSuspended() const { return mSuspended.load(std::memory_order_acquire); }

    // Reads the file into the crate (see above); true when it listed at least one track, found or
    // not. The caller holds no lock of the crate's tree.
    bool Read() override;
    // WriteAll (false).
    bool WriteAll() override { return WriteAll(false); }
    // Rewrites the file (see above); with `includeSubCrates` the tracks of the crate's whole tree on
    // this volume, each once. False, the file as it was, when nothing complete could be written.
    bool WriteAll(bool includeSubCrates);
    // The same with the columns and sort given as view-state items (the table is not asked).
    bool Write(const std::vector<CRecordItem>& view, bool includeSubCrates);
    void AppendNextChange() override;
    // Every append pass, whole or of the first changes only.
    void FlushFirstChanges(int32_t count) override;

    // Queues the song's "otrk" (add) or "ortk"; nothing for no song, a song of another volume or a
    // journal that takes no appends.
    void QueueTrack(CSongInfo* song, bool add);
    // QueueTrack without waiting: false, nothing queued, when another thread holds the queue.
    bool TryQueueTrack(CSongInfo* song, bool add);
    // Queues "ovct" with the width as decimal text (add) or "orvc"; nothing for an empty title.
    void QueueColumn(const std::u16string& title, int32_t width, bool add);

    // Build one record in the buffer (no file I/O). Nothing for no song or a song without a volume
    // root, and for an empty title.
    void WriteTrackRecord(CSongInfo* song, bool add);
    void WriteColumnRecord(const std::u16string& title, const std::u16string& width, bool add);
    void WriteSortRecord(const std::u16string& title, bool reverse);

    // The sort of the last "osrt" read: the field id of its title (0 when no field has it) and its
    // direction. The crate takes it too.
    int32_t GetSortField() const { return mSortField.load(std::memory_order_acquire); }
    bool IsSortReversed() const { return mReverse.load(std::memory_order_acquire); }
    // Whether the last Read found the file in a version it reads and whole to its end (or no file).
    bool WasReadWhole() const { return mReadWhole.load(std::memory_order_acquire); }
    // Whether the file's version is not one this program reads.
    bool IsForeignFile() const { return mForeignFile.load(std::memory_order_acquire); }

protected:
    // For the kinds of crate file kept in another folder.
    CCrateJournal(uint16_t driveId, std::u16string rootPath, CCrate* crate, int32_t folderKind);

    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Crate"; }

    // The loaded record's readers. ReadCrateRecord reads a track, column or sort record and answers
    // false for any other tag.
    bool ReadCrateRecord(uint32_t tag, std::vector<std::u16string>& pending);
    void ReadTrack(std::vector<std::u16string>& pending);
    void ReadRemoveTrack(std::vector<std::u16string>& pending);
    void ReadColumn(bool add);
    void ReadSort();
    // Finds or makes the song of every path read and adds it to the crate, in order; a path that
    // names no song keeps the file from being rewritten and the crate's file on the volume.
    void AddReadSongs(const std::vector<std::u16string>& paths);
    // For a rewrite: the crate's own columns and sort, else its table's when the library browser
    // hands the table over (GUI thread).
    std::vector<CRecordItem> ViewForRewrite();
    // The crate's songs of this volume that are in the library, each with a reference for the caller.
    void CollectSongs(std::vector<CSongInfo*>& songs, bool includeSubCrates);
    // Writes an "osrt" or "ovct" record per item, counting them; false when a write fails.
    bool WriteViewRecords(int fd, const std::vector<CRecordItem>& columns, uint32_t& records);

    std::atomic<bool> mForeignFile{false};
    std::atomic<bool> mReadWhole{true};

private:
    // Whether a track record of the song is queued here: one of this volume, a file that takes appends.
    bool TakesTrack(const CSongInfo* song);

    CCrate* mCrate;
    std::atomic<bool> mSuspended{false};
    std::atomic<bool> mReading{false};
    std::atomic<int32_t> mSortField{kDefaultSortField};
    std::atomic<bool> mReverse{false};
};
