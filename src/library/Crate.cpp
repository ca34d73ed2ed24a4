/*
 * Keeps a crate's songs, names, columns and sort in step with its files on the volumes that hold
 * its songs. Song changes go through CArraySongList, and NoteAdded, NotePlaced or NoteRemoved then
 * finds each song's drive container and queues a record there; TryAddSong alone queues before it
 * adds. mDrives is the shared state behind this: a volume's first song puts its container in, its
 * last one leaving takes it out, and column changes and wakes go to its members. Names, columns
 * and volumes have separate mutexes that are not recursive, so none may be held while calling a
 * method that takes it.
 */
#include "library/Crate.h"

#include "core/MessageBus.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <algorithm>

namespace {

// The constructor and destructor both walk this table, so an id added here is subscribed and
// unsubscribed together. It also needs a case in OnMessage, or it falls through to CArraySongList.
constexpr int32_t kCrateMessages[] = {kWriteCrateProperties, kSaveWindowPreferences, kRemoveDrive};

// The crate's track list model, when the library browser shows it.
CEntryDataTable* CrateTable(CCrate* crate) {
    CEntryDataTable* table = nullptr;
    // The answer is written through the address of the local variable, so this has to be a
    // broadcast that finishes before returning, not a posted message. With no answer the table
    // stays null, which callers must expect.
    BroadcastMessage(kGetCrateSongContainer, reinterpret_cast<intptr_t>(crate), reinterpret_cast<intptr_t>(&table));
    return table;
}

}  // namespace

CCrate::CCrate(std::u16string fullName) : mFullName(std::move(fullName)) {
    // Reads the member because the parameter has been moved from by now.
    mShortName = ShortNameOf(mFullName);
    for (int32_t id : kCrateMessages) SubscribeInternalMessage(id, this);
}

CCrate::~CCrate() {
    // The bus holds a plain pointer to this crate, so the subscriptions must end before the object
    // does.
    for (int32_t id : kCrateMessages) UnsubscribeInternalMessage(id, this);
}

// Walks back from the end, one run of "%" at a time, with i just past the run being measured. In
// "X%%Y%%%Z" the run of three is skipped, then the run of two after X matches and the result is
// "Y%%%Z". The first matching run decides: for "A%%B%%" it is the one at the end, nothing follows
// it, and the whole name comes back without a look at the earlier one.
std::u16string CCrate::ShortNameOf(std::u16string_view fullName) {
    const size_t n = fullName.size();
    size_t i = n;
    while (i > 0) {
        if (fullName[i - 1] != u'%') {
            --i;
            continue;
        }
        size_t runStart = i;
        while (runStart > 0 && fullName[runStart - 1] == u'%') --runStart;
        // Only a run of exactly two with a name before it separates.
        if (i - runStart == 2 && runStart > 0) return i < n ? std::u16string(fullName.substr(i)) : std::u16string(fullName);
        i = runStart;
    }
    return std::u16string(fullName);
}

std::u16string CCrate::GetName() const {
    std::lock_guard<std::mutex> guard(mNameLock);
    return mFullName;
}

std::u16string CCrate::GetShortName() const {
    std::lock_guard<std::mutex> guard(mNameLock);
    return mShortName;
}

std::u16string CCrate::GetFileName() const { return GetName() + u".crate"; }

// Takes the crate's name lock and then the parent's, one after the other and never both, so the
// caller must not hold mNameLock. A parent that is no crate counts as none, and the short name
// stands alone.
std::u16string CCrate::MakeFullName(bool useGivenParent, CSubSongList* parent) const {
    if (!useGivenParent) parent = GetParent();
    auto* parentCrate = dynamic_cast<CCrate*>(parent);
    const std::u16string shortName = GetShortName();
    if (!parentCrate) return shortName;
    return parentCrate->GetName() + std::u16string(kNameSeparator) + shortName;
}

void CCrate::SetFullName(std::u16string fullName) {
    std::lock_guard<std::mutex> guard(mNameLock);
    // The short name is taken before the move below empties the parameter.
    mShortName = ShortNameOf(fullName);
    mFullName = std::move(fullName);
}

// Works in the order short name, files, full name, sub-crates, because each step reads what the
// one before left. Renaming Club to Disco turns its sub-crate from "Club%%House" into
// "Disco%%House".
bool CCrate::Rename(const std::u16string& newShortName) {
    if (!gCrateManager || !gDatabaseManager) return false;
    std::u16string oldShortName;
    {
        std::lock_guard<std::mutex> guard(mNameLock);
        oldShortName = mShortName;
        // Set before the new name is known to be free, because MakeFullName builds the full name
        // from mShortName. The old one is kept for the way back.
        mShortName = newShortName;
    }
    const std::u16string newFullName = MakeFullName(false, nullptr);
    if (newFullName == GetName()) return true;
    if (gCrateManager->CrateExists(newFullName)) {
        std::lock_guard<std::mutex> guard(mNameLock);
        // Only the short name has changed so far, so restoring it undoes everything.
        mShortName = oldShortName;
        return false;
    }
    if (gDatabaseManager->LockDriveList()) {
        CLinkedContainerList& drives = gDatabaseManager->GetDriveList();
        // During this walk GetName still gives the old full name; the new one travels as the
        // argument. Only volumes that have a journal for this crate are asked to rename.
        for (void* item = drives.First(); item; item = drives.Next()) {
            auto* drive = static_cast<CDriveContainer*>(item);
            if (drive->FindCrateJournal(this)) drive->RenameCrateFile(this, newFullName);
        }
        gDatabaseManager->UnlockDriveList();
    }
    {
        std::lock_guard<std::mutex> guard(mNameLock);
        // Must come before the sub-crates are renamed: each builds its full name from this crate's
        // GetName, and with the old value would find its name unchanged and return early.
        mFullName = newFullName;
    }
    // The sub-crates keep their own names under the new one; their files follow.
    ForEachSubList([](CSubSongList* sub) {
        if (auto* crate = dynamic_cast<CCrate*>(sub)) crate->Rename(crate->GetShortName());
    });
    return true;
}

void CCrate::Delete() {
    SetParent(nullptr);
    for (CSubSongList* sub : GetSubLists()) {
        auto* crate = dynamic_cast<CCrate*>(sub);
        if (crate && gCrateManager) gCrateManager->DeleteCrate(crate);
    }
    if (gDatabaseManager) {
        // The volumes of its songs; every volume when it holds none (a file may still be there).
        std::vector<uint16_t> ids;
        // Each volume is noted once: songs on volumes 3, 3 and 5 give the ids 3 and 5. The crate's
        // lock is let go before the drive list is locked, so the two are not held together here.
        Lock();
        for (CSongEntry* entry : CopyEntries()) {
            CSongInfo* song = entry->GetSongInfo();
            if (song && std::find(ids.begin(), ids.end(), song->GetDriveId()) == ids.end()) ids.push_back(song->GetDriveId());
        }
        Unlock();
        std::vector<CDriveContainer*> drives;
        if (gDatabaseManager->LockDriveList()) {
            CLinkedContainerList& list = gDatabaseManager->GetDriveList();
            for (void* item = list.First(); item; item = list.Next()) {
                auto* drive = static_cast<CDriveContainer*>(item);
                if (ids.empty() || std::find(ids.begin(), ids.end(), drive->GetDriveId()) != ids.end())
                    drives.push_back(drive);
            }
            // Files are deleted only after the walk has ended, but still under the list's lock, so
            // DeleteCrateFile does not run between First and Next.
            for (CDriveContainer* drive : drives) drive->DeleteCrateFile(this);
            gDatabaseManager->UnlockDriveList();
        }
    }
    // Comes last, while the crate is still a whole object that receivers can use through the
    // pointer.
    BroadcastMessage(kRemoveCrate, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
}

void CCrate::MarkChanged() {
    if (!mJournaled) return;
    // The flag goes up before the wakes, so it is already set when a drive's thread starts to run.
    mDirty.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> guard(mDrivesLock);
    for (CDriveContainer* drive : mDrives) drive->Wake();
}

// --- Columns -------------------------------------------------------------------------------------

void CCrate::AddColumn(const std::u16string& title, const std::u16string& width) {
    std::lock_guard<std::mutex> guard(mColumnsLock);
    // The file of another volume, or a later record, gives a column the crate has already.
    const auto it = std::find_if(mColumns.begin(), mColumns.end(), [&title](const CRecordItem& item) { return item.Key() == title; });
    if (it != mColumns.end())
        *it = CRecordItem(title, width);
    else
        mColumns.emplace_back(title, width);
}

void CCrate::RemoveColumn(const std::u16string& title) {
    std::lock_guard<std::mutex> guard(mColumnsLock);
    // A title the crate does not have is no error and changes nothing.
    const auto it = std::find_if(mColumns.begin(), mColumns.end(), [&title](const CRecordItem& item) { return item.Key() == title; });
    if (it != mColumns.end()) mColumns.erase(it);
}

std::vector<CRecordItem> CCrate::GetColumns() {
    std::lock_guard<std::mutex> guard(mColumnsLock);
    // The copy is made under the lock, so callers can walk it while the crate's own columns
    // change.
    return mColumns;
}

void CCrate::SetSort(int32_t fieldId, bool reversed) {
    std::lock_guard<std::mutex> guard(mColumnsLock);
    mSortField = fieldId;
    mSortReversed = reversed;
}

std::vector<CRecordItem> CCrate::GetViewState() {
    std::lock_guard<std::mutex> guard(mColumnsLock);
    std::vector<CRecordItem> items;
    // A sort field without a display name is left out, just like field 0, since the view state
    // names fields by title.
    if (const char16_t* title = mSortField != 0 ? GetEntryFieldDisplayName(mSortField) : nullptr)
        items.emplace_back(mSortReversed ? u"rsort" : u"sort", title);
    items.insert(items.end(), mColumns.begin(), mColumns.end());
    return items;
}

// Replaces the whole state, so items without a sort clear the old one. If several sort items come,
// the last one wins, and one whose title gives id 0 leaves the crate without a sort.
void CCrate::SetViewState(const std::vector<CRecordItem>& items) {
    std::lock_guard<std::mutex> guard(mColumnsLock);
    mColumns.clear();
    mSortField = 0;
    mSortReversed = false;
    for (const CRecordItem& item : items) {
        const bool reversed = item.Key() == u"rsort";
        if (reversed || item.Key() == u"sort") {
            mSortField = GetEntryFieldIdForDisplayName(item.Value());
            mSortReversed = reversed;
        } else if (GetEntryFieldIdForDisplayName(item.Key()) != 0) {
            mColumns.push_back(item);
        }
    }
}

void CCrate::QueueColumn(const std::u16string& title, int32_t width, bool add) {
    if (!mJournaled) return;
    mDirty.store(true, std::memory_order_release);
    // The lock is held while the containers are called, so QueueCrateColumn and Wake must not come
    // back to a method of this crate that takes mDrivesLock.
    std::lock_guard<std::mutex> guard(mDrivesLock);
    for (CDriveContainer* drive : mDrives) {
        drive->QueueCrateColumn(this, title, width, add);
        drive->Wake();
    }
}

// Compares what the table shows with what the crate has and stops if both agree, so closing an
// untouched view writes nothing. Without a table there is nothing to compare, and the crate keeps
// its state.
void CCrate::QueueTableColumns() {
    CEntryDataTable* table = CrateTable(this);
    if (!table) return;
    std::vector<CRecordItem> shown;
    table->SaveViewState(shown);
    const auto isSort = [](const CRecordItem& item) { return item.Key() == u"sort" || item.Key() == u"rsort"; };
    // A list without a sort of its own shows its rows by title: a crate without one has that sort.
    const auto sortOf = [&isSort](const std::vector<CRecordItem>& view) {
        const auto it = std::find_if(view.begin(), view.end(), isSort);
        return it != view.end() ? *it : CRecordItem(u"sort", GetEntryFieldDisplayName(kFieldTitle));
    };
    std::vector<CRecordItem> columns = shown;
    std::erase_if(columns, isSort);
    // Vectors compare item by item in order, so moving a column counts as a change even when the
    // set of titles is the same.
    const bool columnsChanged = columns != GetColumns();
    if (!columnsChanged && sortOf(shown) == sortOf(GetViewState())) return;
    if (columnsChanged) {
        // Every column the crate had is taken back and the shown ones written again, so that the
        // file's columns are the table's, in its order. (A sort change is written by the rewrite.)
        for (const CRecordItem& item : GetColumns()) QueueColumn(item.Key(), 0, false);
        for (const CRecordItem& item : columns) {
            // Reads the leading digits: "120" goes 1, 12, 120, and text without any gives 0. The
            // limit is tested before each step, so the value can reach at most 10000009 and does
            // not overflow.
            int32_t width = 0;
            for (char16_t c : item.Value()) {
                if (c < u'0' || c > u'9' || width > 1000000) break;
                width = width * 10 + (c - u'0');
            }
            QueueColumn(item.Key(), width, true);
        }
    }
    // Has to follow the queueing above, which reads the old columns through GetColumns to take
    // them back.
    SetViewState(shown);
    // The list's own columns are the crate's.
    table->TakeColumnSnapshot();
    MarkChanged();
}

bool CCrate::TreeIsDirty() {
    if (IsDirty()) return true;
    bool dirty = false;
    // ForEachSubList has no way to stop early, so once a dirty crate is found the remaining
    // sub-crates are passed over by the flag.
    ForEachSubList([&dirty](CSubSongList* sub) {
        auto* crate = dynamic_cast<CCrate*>(sub);
        if (!dirty && crate && crate->TreeIsDirty()) dirty = true;
    });
    return dirty;
}

// --- Volumes -------------------------------------------------------------------------------------

bool CCrate::HasSongOfDrive(uint16_t driveId) {
    // Takes no crate lock itself. Entries that come from sub-lists count too, unlike in
    // CollectSongsOfDrive.
    const std::vector<CSongEntry*> entries = CopyEntries();
    return std::any_of(entries.begin(), entries.end(), [driveId](CSongEntry* entry) {
        CSongInfo* song = entry->GetSongInfo();
        return song && song->GetDriveId() == driveId;
    });
}

bool CCrate::TreeHasSongOfDrive(uint16_t driveId) {
    if (HasSongOfDrive(driveId)) return true;
    bool found = false;
    ForEachSubList([&found, driveId](CSubSongList* sub) {
        auto* crate = dynamic_cast<CCrate*>(sub);
        if (!found && crate && crate->TreeHasSongOfDrive(driveId)) found = true;
    });
    return found;
}

bool CCrate::HasVideoOfDrive(uint16_t driveId) {
    Lock();
    const std::vector<CSongEntry*> entries = CopyEntries();
    const bool found = std::any_of(entries.begin(), entries.end(), [driveId](CSongEntry* entry) {
        CSongInfo* song = entry->GetSongInfo();
        return song && song->GetDriveId() == driveId && song->IsVideoFile();
    });
    Unlock();
    return found;
}

void CCrate::CollectSongsOfDrive(std::vector<CSongInfo*>& songs, uint16_t driveId, bool includeSubCrates) {
    Lock();
    for (CSongEntry* entry : CopyEntries()) {
        CSongInfo* song = entry->GetSongInfo();
        // Entries shown from a sub-list are skipped; with includeSubCrates their songs come from
        // the sub-crate itself.
        if (entry->mFromSubList || !song || song->GetDriveId() != driveId) continue;
        // The search covers the caller's whole vector, so a song held by both a crate and its
        // sub-crate is appended once and gets one reference, which the caller has to release.
        if (std::find(songs.begin(), songs.end(), song) != songs.end()) continue;
        song->AddRef();
        songs.push_back(song);
    }
    Unlock();
    if (!includeSubCrates) return;
    ForEachSubList([&songs, driveId](CSubSongList* sub) {
        if (auto* crate = dynamic_cast<CCrate*>(sub)) crate->CollectSongsOfDrive(songs, driveId, true);
    });
}

bool CCrate::AddKeptDrive(uint16_t driveId) {
    std::lock_guard<std::mutex> guard(mKeptLock);
    // insert reports true for a new id, hence the negation: the first call for a volume answers
    // false, later ones true.
    return !mKeptDrives.insert(driveId).second;
}

bool CCrate::IsKeptDrive(uint16_t driveId) {
    std::lock_guard<std::mutex> guard(mKeptLock);
    return mKeptDrives.count(driveId) != 0;
}

std::vector<CDriveContainer*> CCrate::GetDrives() {
    std::lock_guard<std::mutex> guard(mDrivesLock);
    return mDrives;
}

CDriveContainer* CCrate::DriveOf(CSongInfo* song) {
    return song && gDatabaseManager ? gDatabaseManager->GetDriveContainer(song->GetDriveId()) : nullptr;
}

// The answer is true only when the volume is new to the crate, and NoteAdded and NotePlaced hang
// their first-song work on it. A null container answers false.
bool CCrate::AddDrive(CDriveContainer* drive) {
    std::lock_guard<std::mutex> guard(mDrivesLock);
    if (!drive || std::find(mDrives.begin(), mDrives.end(), drive) != mDrives.end()) return false;
    mDrives.push_back(drive);
    return true;
}

void CCrate::RemoveDrive(CDriveContainer* drive) {
    std::lock_guard<std::mutex> guard(mDrivesLock);
    std::erase(mDrives, drive);
}

// --- Journaled song changes ----------------------------------------------------------------------

void CCrate::NoteAdded(CSongInfo* song, bool journal) {
    // A crate that is not journaled gets no volumes at all, so its mDrives gains nothing from song
    // changes.
    if (!mJournaled) return;
    CDriveContainer* drive = DriveOf(song);
    if (!drive) return;
    if (AddDrive(drive)) {
        // The crate's track view shows the lengths of the new volume's songs.
        if (CEntryDataTable* table = CrateTable(this))
            PostBusMessage(kRefreshLengths, reinterpret_cast<intptr_t>(table), reinterpret_cast<intptr_t>(this));
    }
    // Without the flag the volume has still joined mDrives above, so later changes reach its file;
    // only the record and the dirty mark are left out.
    if (journal) {
        mDirty.store(true, std::memory_order_release);
        drive->QueueCrateTrack(this, song, true);
    }
}

bool CCrate::AddSongHere(CSongInfo* song, bool journal) {
    // A song the base class does not add leaves no record.
    if (!CArraySongList::AddSongHere(song, journal)) return false;
    NoteAdded(song, journal);
    return true;
}

bool CCrate::TryAddSong(CSongInfo* song, bool& added) {
    added = false;
    // True means there is nothing to try again, also for a null song or one already listed; added
    // tells whether the song really entered.
    if (!song) return true;
    if (!TryLock()) return false;
    // What AddSongHere adds: with sub-list songs shown, a song already listed counts one more holder.
    if (IncludesSubListSongs() || !ContainsSong(song)) {
        CDriveContainer* drive = mJournaled ? DriveOf(song) : nullptr;
        // The record first: when its queue is held, the crate stays as it was.
        if (drive && !drive->TryQueueCrateTrack(this, song, true)) {
            Unlock();
            return false;
        }
        // Calls the base version, because this class's AddSongHere would queue a second record.
        // NoteAdded gets false for the same reason and only lets the volume join mDrives.
        added = CArraySongList::AddSongHere(song, true);
        if (drive) mDirty.store(true, std::memory_order_release);
        NoteAdded(song, false);
        if (added) MarkChain();
    }
    Unlock();
    return true;
}

bool CCrate::InsertSongHere(CSongInfo* song, int32_t index) {
    if (!CArraySongList::InsertSongHere(song, index)) return false;
    NoteAdded(song, true);
    return true;
}

bool CCrate::InsertSongBefore(CSongInfo* song, CSongEntry* entry) {
    // An anchor that is null or not in this crate is expected to fail ContainsEntry, and the song
    // then goes to the front at index 0.
    const int32_t index = ContainsEntry(entry) ? IndexOfEntry(entry) : 0;
    // The base version is used so that NotePlaced is the only one to record the insert; this
    // class's InsertSongHere would queue it through NoteAdded as well.
    if (!CArraySongList::InsertSongHere(song, index)) return false;
    NotePlaced(song);
    return true;
}

void CCrate::NotePlaced(CSongInfo* song) {
    if (!mJournaled) return;
    CDriveContainer* drive = DriveOf(song);
    if (!drive) return;
    // Remembered now, since AddDrive answers true just once for a volume and the parent step below
    // depends on it.
    const bool newDrive = AddDrive(drive);
    drive->QueueCrateTrack(this, song, true);
    mDirty.store(true, std::memory_order_release);
    // The first song of its volume in a sub-crate enters the parent crate too.
    if (newDrive)
        if (auto* parent = dynamic_cast<CCrate*>(GetParent())) {
            parent->Lock();
            parent->AddSong(song, true);
            parent->Unlock();
        }
}

bool CCrate::MoveEntry(CSongEntry* entry, CSongEntry* anchor) {
    // The song is fetched before the move. It may be null, and NotePlaced then finds no drive and
    // does nothing.
    CSongInfo* song = entry ? entry->GetSongInfo() : nullptr;
    if (!CArraySongList::MoveEntry(entry, anchor)) return false;
    NotePlaced(song);
    return true;
}

// Must run after the entries are gone, because HasSongOfDrive decides by what is left. If a and b
// lie on volume 3 and c on volume 5, removing a and c queues a removal of a on volume 3, while
// volume 5 leaves mDrives and its journal is deleted whole. The songs must not be null, and
// callers keep a reference on them throughout.
void CCrate::NoteRemoved(const std::vector<CSongInfo*>& songs) {
    mDirty.store(true, std::memory_order_release);
    std::vector<CDriveContainer*> drives;
    for (CSongInfo* song : songs)
        if (CDriveContainer* drive = DriveOf(song); drive && std::find(drives.begin(), drives.end(), drive) == drives.end())
            drives.push_back(drive);
    for (CDriveContainer* drive : drives) {
        if (HasSongOfDrive(drive->GetDriveId())) {
            for (CSongInfo* song : songs)
                if (song->GetDriveId() == drive->GetDriveId()) drive->QueueCrateTrack(this, song, false);
        } else {
            // Leaving mDrives first ends wakes and column records for this volume, and lets a song
            // added later count as its first again.
            RemoveDrive(drive);
            PostBusMessage(kDeleteCrateJournal, reinterpret_cast<intptr_t>(drive), reinterpret_cast<intptr_t>(this));
        }
    }
}

void CCrate::RemoveSongHere(CSongInfo* song, bool journal) {
    if (!song || !CArraySongList::ContainsSong(song)) return;
    // Removing the entry may drop the last reference, and NoteRemoved still reads the song's
    // volume afterwards.
    song->AddRef();
    CArraySongList::RemoveSongHere(song, journal);
    if (journal && mJournaled) NoteRemoved({song});
    song->Release();
}

void CCrate::RemoveEntryHere(CSongEntry* entry, bool journal) {
    // Fetched while the entry is still there, since the base call may destroy it.
    CSongInfo* song = entry ? entry->GetSongInfo() : nullptr;
    if (!song || !CArraySongList::ContainsSong(song)) return;
    song->AddRef();
    CArraySongList::RemoveEntryHere(entry, journal);
    if (journal && mJournaled) NoteRemoved({song});
    song->Release();
}

void CCrate::RemoveSongsHere(CLinkedContainerList& songs, bool journal, bool outermost) {
    // The songs really in the crate are gathered before the removal, as afterwards nothing would
    // tell them from songs it never held. Each gets a reference that the last loop gives back.
    std::vector<CSongInfo*> held;
    songs.Lock();
    for (void* item = songs.First(); item; item = songs.Next()) {
        auto* song = static_cast<CSongInfo*>(item);
        if (!song || !CArraySongList::ContainsSong(song)) continue;
        song->AddRef();
        held.push_back(song);
    }
    // Unlocked before the base class is handed the same list.
    songs.Unlock();
    CArraySongList::RemoveSongsHere(songs, journal, outermost);
    if (journal && mJournaled && !held.empty()) NoteRemoved(held);
    for (CSongInfo* song : held) song->Release();
}

void CCrate::RemoveEntriesHere(CLinkedContainerList& entries, bool journal) {
    // Two entries of one song put it here twice with two references, and the last loop releases
    // both.
    std::vector<CSongInfo*> held;
    entries.Lock();
    for (void* item = entries.First(); item; item = entries.Next()) {
        CSongInfo* song = item ? static_cast<CSongEntry*>(item)->GetSongInfo() : nullptr;
        if (!song || !CArraySongList::ContainsSong(song)) continue;
        song->AddRef();
        held.push_back(song);
    }
    entries.Unlock();
    CArraySongList::RemoveEntriesHere(entries, journal);
    if (journal && mJournaled && !held.empty()) NoteRemoved(held);
    for (CSongInfo* song : held) song->Release();
}

// --- Messages ------------------------------------------------------------------------------------

bool CCrate::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kWriteCrateProperties:
        case kSaveWindowPreferences:
            // Every crate subscribes to these messages, so p names the crate that is meant and the
            // others answer false.
            if (p != reinterpret_cast<intptr_t>(this)) return false;
            QueueTableColumns();
            return true;
        case kRemoveDrive: {
            // The pointer is only compared with the members of mDrives and never followed, so the
            // container need not be usable any more.
            auto* drive = reinterpret_cast<CDriveContainer*>(p);
            std::lock_guard<std::mutex> guard(mDrivesLock);
            const auto it = std::find(mDrives.begin(), mDrives.end(), drive);
            if (it == mDrives.end()) return false;
            mDrives.erase(it);
            return true;
        }
        default:
            return CArraySongList::OnMessage(id, p, q);
    }
}
