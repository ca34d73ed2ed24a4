/*
 * Carries one crate's tracks, columns and sort between memory and the tagged records of its file.
 * A change is queued as an object, and AppendNextChange later turns it into a record in the
 * inherited buffer and appends it. Reading runs the other way: column and sort records reach the
 * crate at once, while track paths gather in a pending list that AddReadSongs turns into songs
 * after the file is closed. A rewrite gathers its view and songs first and then writes them to a
 * copy. An empty buffer after a build step means that no record was made.
 */
#include "library/CrateJournal.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/RecordFile.h"
#include "library/SongDatabaseJournal.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Tags of the fields inside a record. Files on disk hold them, so a changed value would make the
// readers below skip the field in every file already written.
constexpr uint32_t kColumnTitle = JournalTag("tvcn");
constexpr uint32_t kColumnWidth = JournalTag("tvcw");
constexpr uint32_t kSortReverse = JournalTag("brev");
constexpr uint32_t kTrackPath = JournalTag("ptrk");

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The digits and a minus sign are ASCII, so widening char by char gives correct UTF-16: 120
// becomes u"120".
std::u16string DecimalText(int32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

CCrateJournal::CCrateJournal(uint16_t driveId, std::u16string rootPath, CCrate* crate)
    : CCrateJournal(driveId, std::move(rootPath), crate, kFolderSubcrates) {}

CCrateJournal::CCrateJournal(uint16_t driveId, std::u16string rootPath, CCrate* crate, int32_t folderKind)
    : CJournal(driveId, std::move(rootPath), folderKind), mCrate(crate) {}

// --- Queued changes -----------------------------------------------------------------------------

bool CCrateJournal::TakesTrack(const CSongInfo* song) {
    return song && song->GetDriveId() == GetDriveId() && !HasWriteFailed() && !IsForeignFile();
}

void CCrateJournal::QueueTrack(CSongInfo* song, bool add) {
    // The queue holds the new object until AppendNextChange takes it out and deletes it, or the
    // pending changes are dropped.
    if (TakesTrack(song)) QueueChange(new CJournalQueueObject_Track(song, add));
}

bool CCrateJournal::TryQueueTrack(CSongInfo* song, bool add) {
    // A song that does not belong here counts as done, so a caller that retries on false does not
    // retry for nothing.
    if (!TakesTrack(song)) return true;
    return TryQueueChange(std::make_unique<CJournalQueueObject_Track>(song, add));
}

void CCrateJournal::QueueColumn(const std::u16string& title, int32_t width, bool add) {
    if (title.empty() || HasWriteFailed() || IsForeignFile()) return;
    QueueChange(new CJournalQueueObject_Column(title, DecimalText(width), add));
}

// --- Records ------------------------------------------------------------------------------------

void CCrateJournal::WriteTrackRecord(CSongInfo* song, bool add) {
    if (!song) return;
    const std::u16string& root = song->GetDriveRootPath();
    if (root.empty()) return;
    const std::u16string& path = song->GetPath();
    BeginRecord(add ? kTrackRecord : kRemovedTrackRecord);
    // The root is cut off by length, without comparing: root "/Vol/" and path "/Vol/Music/a.mp3"
    // store "Music/a.mp3". The min keeps substr from throwing when the path is shorter than the
    // root; the stored path is then empty.
    WritePathField(kTrackPath, std::u16string_view(path).substr(std::min(root.size(), path.size())));
    EndRecord();
}

void CCrateJournal::WriteColumnRecord(const std::u16string& title, const std::u16string& width, bool add) {
    if (title.empty()) return;
    BeginRecord(add ? kColumnRecord : kRemovedColumnRecord);
    WriteTextField(kColumnTitle, title);
    if (add) WriteTextField(kColumnWidth, width);
    EndRecord();
}

void CCrateJournal::WriteSortRecord(const std::u16string& title, bool reverse) {
    if (title.empty()) return;
    BeginRecord(kSortRecord);
    WriteTextField(kColumnTitle, title);
    WriteBoolField(kSortReverse, reverse);
    EndRecord();
}

void CCrateJournal::ReadTrack(std::vector<std::u16string>& pending) {
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        // Field lengths are in bytes and texts in two-byte units. Jumping to the end computed here
        // steps over unknown fields and any odd byte: a length of 7 reads 3 units, and the next
        // field still starts in the right place.
        const uint32_t end = GetReadPos() + length;
        if (tag == kTrackPath) {
            std::u16string value = ReadPath(length / 2);
            // An empty path ends the record.
            if (value.empty()) break;
            const std::u16string& root = GetRootPath();
            // The root already ends the volume part, so with root "E:/" a stored "/Music/a.mp3"
            // becomes "E:/Music/a.mp3". A lone separator is kept.
            if (!root.empty() && value.size() >= 2 && IsSeparator(value[0])) value.erase(0, 1);
            pending.push_back(root + value);
        }
        SetReadPos(end);
    }
}

void CCrateJournal::ReadRemoveTrack(std::vector<std::u16string>& pending) {
    const std::u16string& root = GetRootPath();
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        const uint32_t end = GetReadPos() + length;
        if (tag == kTrackPath && !root.empty()) {
            // Unlike "otrk", a leading separator stays: the path is taken exactly as stored.
            const std::u16string path = root + ReadPath(length / 2);
            // Takes out every equal path read so far, but not later ones: add, remove, add of one
            // path leaves it listed once.
            std::erase(pending, path);
        }
        SetReadPos(end);
    }
}

void CCrateJournal::ReadColumn(bool add) {
    std::u16string title, width;
    bool hasWidth = false;
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        const uint32_t end = GetReadPos() + length;
        if (tag == kColumnTitle) {
            title = ReadText(length / 2);
        } else if (tag == kColumnWidth) {
            width = ReadText(length / 2);
            hasWidth = true;
        }
        SetReadPos(end);
    }
    // The crate is changed only after all fields are in, so title and width may come in either
    // order. An added column without a width field is ignored; a width that is present but empty
    // is passed on.
    if (title.empty() || !mCrate) return;
    if (!add)
        mCrate->RemoveColumn(title);
    else if (hasWidth)
        mCrate->AddColumn(title, width);
}

void CCrateJournal::ReadSort() {
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        const uint32_t end = GetReadPos() + length;
        // Each field is stored as it comes, so one that this record lacks keeps its earlier value.
        // The crate then gets both together after the loop.
        if (tag == kColumnTitle)
            mSortField.store(GetEntryFieldIdForDisplayName(ReadText(length / 2)), std::memory_order_release);
        else if (tag == kSortReverse)
            mReverse.store(ReadBool(), std::memory_order_release);
        SetReadPos(end);
    }
    if (mCrate) mCrate->SetSort(GetSortField(), IsSortReversed());
}

// --- Reading ------------------------------------------------------------------------------------

bool CCrateJournal::ReadCrateRecord(uint32_t tag, std::vector<std::u16string>& pending) {
    switch (tag) {
        case kTrackRecord: ReadTrack(pending); return true;
        case kRemovedTrackRecord: ReadRemoveTrack(pending); return true;
        case kColumnRecord: ReadColumn(true); return true;
        case kRemovedColumnRecord: ReadColumn(false); return true;
        case kSortRecord: ReadSort(); return true;
        default: return false;
    }
}

bool CCrateJournal::Read() {
    mReading.store(true, std::memory_order_release);
    std::vector<std::u16string> pending;
    std::FILE* file = OpenForReading();
    if (file) {
        if (ReadHeader(file)) {
            const bool whole = ReadRecords(file, [this, &pending](uint32_t tag, bool loaded) {
                // A record too long for any this version writes is one it does not know.
                if (!loaded || !ReadCrateRecord(tag, pending)) {
                    SetRewritable(false);
                    if (mCrate) mCrate->AddKeptDrive(GetDriveId());
                }
            });
            // What lies beyond a break is kept by never rewriting the file.
            mReadWhole.store(whole, std::memory_order_release);
            if (!whole) {
                SetRewritable(false);
                if (mCrate) mCrate->AddKeptDrive(GetDriveId());
            }
        } else {
            mReadWhole.store(false, std::memory_order_release);
            // Set before the pending changes are deleted, so that the queue methods already refuse
            // new ones when the queue is emptied.
            mForeignFile.store(true, std::memory_order_release);
            SetRewritable(false);
            if (mCrate) mCrate->AddKeptDrive(GetDriveId());
            DeletePendingChanges();
            ReportForeignFile();
        }
        CloseAfterReading(file);
    }
    AddReadSongs(pending);
    if (pending.empty()) SetRewritable(false);
    // Cleared only once the songs are in the crate; until then FlushFirstChanges leaves queued
    // changes waiting.
    mReading.store(false, std::memory_order_release);
    return !pending.empty();
}

void CCrateJournal::AddReadSongs(const std::vector<std::u16string>& paths) {
    // The songs are found with no lock of the file or the crate held: making a song looks its volume
    // up.
    std::vector<CSongInfo*> songs;
    for (const std::u16string& path : paths) {
        CSongInfo* song = gDatabaseManager ? gDatabaseManager->FindOrCreateSong(path) : nullptr;
        if (song) {
            // CollectSongs leaves out songs without this flag, so a track read here but not marked
            // would be lost at the next rewrite.
            song->mInLibrary = true;
            songs.push_back(song);
        } else {
            SetRewritable(false);
            if (mCrate) mCrate->AddKeptDrive(GetDriveId());
        }
    }
    if (mCrate) {
        mCrate->Lock();
        // Read back, not queued again.
        for (CSongInfo* song : songs) mCrate->AddSong(song, false);
        mCrate->Renumber();
        mCrate->Unlock();
    }
}

// --- Writing ------------------------------------------------------------------------------------

bool CCrateJournal::WriteAll(bool includeSubCrates) { return Write(ViewForRewrite(), includeSubCrates); }

bool CCrateJournal::Write(const std::vector<CRecordItem>& view, bool includeSubCrates) {
    if (!mCrate || HasWriteFailed() || IsForeignFile()) return false;
    std::vector<CSongInfo*> songs;
    CollectSongs(songs, includeSubCrates);
    // With no songs the file is not touched at all. The callback answers false on the first failed
    // write, which makes the whole rewrite fail.
    const bool done = !songs.empty() && ReplaceFile([this, &view, &songs](int fd) {
        if (!WriteHeader(fd)) return false;
        uint32_t records = 0;
        if (!WriteViewRecords(fd, view, records)) return false;
        uint32_t tracks = 0;
        for (CSongInfo* song : songs) {
            WriteTrackRecord(song, true);
            if (GetLength() == 0) continue;
            if (!WriteRecord(fd)) return false;
            ++records;
            ++tracks;
        }
        // The check gets the number of records of both kinds, while only tracks decide whether the
        // copy is worth keeping. Three view records and ten songs, one of them without a volume
        // root, give 12 records and 9 tracks.
        return tracks > 0 && CheckWrittenCopy(fd, records);
    });
    // Gives back the references CollectSongs handed over, whether or not the rewrite succeeded.
    for (CSongInfo* song : songs) song->Release();
    return done;
}

std::vector<CRecordItem> CCrateJournal::ViewForRewrite() {
    // The crate's own columns and sort; a crate that has none yet takes what its table shows.
    std::vector<CRecordItem> view = mCrate ? mCrate->GetViewState() : std::vector<CRecordItem>();
    if (view.empty() && mCrate) {
        CEntryDataTable* table = nullptr;
        // The address of a local variable goes out with the message, so the answer must be filled
        // in before the broadcast returns; a posted message would not do.
        BroadcastMessage(kGetCrateSongContainer, reinterpret_cast<intptr_t>(mCrate), reinterpret_cast<intptr_t>(&table));
        if (table) table->SaveViewState(view);
    }
    return view;
}

void CCrateJournal::CollectSongs(std::vector<CSongInfo*>& songs, bool includeSubCrates) {
    mCrate->CollectSongsOfDrive(songs, GetDriveId(), includeSubCrates);
    // The predicate also releases the reference of each song it drops. Those that stay keep theirs
    // until Write releases them. Write has checked mCrate before it calls this.
    std::erase_if(songs, [](CSongInfo* song) {
        if (song->mInLibrary) return false;
        song->Release();
        return true;
    });
}

bool CCrateJournal::WriteViewRecords(int fd, const std::vector<CRecordItem>& columns, uint32_t& records) {
    for (const CRecordItem& item : columns) {
        if (item.Key() == u"sort" || item.Key() == u"rsort")
            WriteSortRecord(item.Value(), item.Key() == u"rsort");
        else
            WriteColumnRecord(item.Key(), item.Value(), true);
        if (GetLength() == 0) continue;
        if (!WriteRecord(fd)) return false;
        ++records;
    }
    return true;
}

void CCrateJournal::FlushFirstChanges(int32_t count) {
    // Tested before the suspended and reading states, so that changes for a file that takes no
    // appends do not pile up while either holds.
    if (IsForeignFile()) {
        DeletePendingChanges();
        return;
    }
    if (IsSuspended() || mReading.load(std::memory_order_acquire)) return;
    CJournal::FlushFirstChanges(count);
}

void CCrateJournal::AppendNextChange() {
    // From here the change belongs to this method and has left the queue. It is deleted at the end
    // even when no append file is open or no record could be built.
    CJournalQueueObject* change = TakeNextChange();
    if (!change) return;
    auto* track = dynamic_cast<CJournalQueueObject_Track*>(change);
    auto* column = dynamic_cast<CJournalQueueObject_Column*>(change);
    if (GetAppendFile() >= 0 && ((track && track->song) || column)) {
        if (track)
            WriteTrackRecord(track->song, track->add);
        else
            WriteColumnRecord(column->title, column->width, column->add);
        if (GetLength() > 0) WriteRecord(GetAppendFile());
    }
    delete change;
}
