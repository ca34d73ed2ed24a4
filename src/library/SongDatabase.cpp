#include "library/SongDatabase.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "core/BackgroundTask.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabaseJournal.h"
#include "media/SongInfo.h"
#include "metadata/TagReaderManager.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace {

// The table's key of a path: the path itself unless it has a run of separators or a "." element
// (or a zero unit, where the key ends), then the key made in `made`.
SongPathPieces KeyOf(std::u16string_view path, std::u16string& made) {
    if (path.find(u'\0') == std::u16string_view::npos && platform::IsTidyPath(path)) return SongPathPieces::Of(path);
    made = CDatabaseManager::MakeSongKey(path);
    return SongPathPieces::Of(made);
}

// Whether the whole path of the pieces is tidy (platform::IsTidyPath) without a zero unit, judged
// from the pieces. The elements of a rest that starts with a separator are the whole path's after
// the folder's, and the folder's are the whole path's but for its last one, which may be neither
// empty nor "." there.
bool IsTidyKey(const SongPathPieces& path) {
    if (path.folder.find(u'\0') != std::u16string_view::npos || path.rest.find(u'\0') != std::u16string_view::npos)
        return false;
    if (path.folder.empty()) return platform::IsTidyPath(path.rest);
    if (path.rest.front() != platform::kPathSeparator) return platform::IsTidyPath(path.Text());
    return path.folder.back() != platform::kPathSeparator && path.folder != u"." && platform::IsTidyPath(path.folder) &&
           platform::IsTidyPath(path.rest);
}

// The table's key of a song: its path's own pieces when they are the key, else the key made in
// `made`.
SongPathPieces KeyOf(const CSongInfo* song, std::u16string& made) {
    const SongPathPieces path = song->GetPathPieces();
    if (IsTidyKey(path)) return path;
    made = CDatabaseManager::MakeSongKey(path.Text());
    return SongPathPieces::Of(made);
}

// Holds a reference to each song until it goes.
class HeldSongs {
public:
    ~HeldSongs() {
        for (CSongInfo* song : songs) song->Release();
    }
    void Add(CSongInfo* song) {
        song->AddRef();
        songs.push_back(song);
    }
    std::vector<CSongInfo*> songs;
};

// The crates of the crate manager that hold no entry.
std::unordered_set<CCrate*> EmptyCrates() {
    std::unordered_set<CCrate*> empty;
    if (!gCrateManager) return empty;
    CLinkedContainerList crates;
    gCrateManager->LockCrates();
    gCrateManager->CollectCrates(crates);
    for (void* item = crates.First(); item; item = crates.Next()) {
        auto* crate = static_cast<CCrate*>(item);
        crate->Lock();
        if (crate->GetCount() == 0) empty.insert(crate);
        crate->Unlock();
    }
    gCrateManager->UnlockCrates();
    return empty;
}

}  // namespace

// --- The table of songs by key ------------------------------------------------------------------

SongPathPieces CDatabase::SongTable::KeyOf(const CSongInfo* song) const {
    if (!mOwnKeys.empty())
        if (const auto own = mOwnKeys.find(song); own != mOwnKeys.end()) return SongPathPieces::Of(own->second);
    return song->GetPathPieces();
}

uint32_t CDatabase::SongTable::HashOf(const SongPathPieces& key) {
    const auto hash = static_cast<uint32_t>(key.Hash());
    return hash != 0 ? hash : 1;
}

size_t CDatabase::SongTable::FindSlot(const SongPathPieces& key, uint32_t hash) const {
    if (mCount == 0) return kNone;
    const size_t mask = mSongs.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        if (mHashes[at] == 0) return kNone;
        if (mHashes[at] == hash && KeyOf(mSongs[at]) == key) return at;
    }
}

CSongInfo* CDatabase::SongTable::Find(const SongPathPieces& key) const {
    const size_t at = FindSlot(key, HashOf(key));
    return at == kNone ? nullptr : mSongs[at];
}

bool CDatabase::SongTable::Insert(const SongPathPieces& key, CSongInfo* song) {
    const uint32_t hash = HashOf(key);
    if (FindSlot(key, hash) != kNone) return false;
    if (mCount + 1 > Room()) Reserve(std::max<size_t>(mCount + 1, Room() * 2));
    if (!(key == song->GetPathPieces())) mOwnKeys.emplace(song, key.Text());
    const size_t mask = mSongs.size() - 1;
    size_t at = hash & mask;
    while (mHashes[at] != 0) at = (at + 1) & mask;
    mSongs[at] = song;
    mHashes[at] = hash;
    ++mCount;
    return true;
}

bool CDatabase::SongTable::Erase(const SongPathPieces& key, const CSongInfo* song) {
    size_t at = FindSlot(key, HashOf(key));
    if (at == kNone || mSongs[at] != song) return false;
    mOwnKeys.erase(song);
    --mCount;
    // The songs after it in its run move back where a probe from their own slot still finds them.
    const size_t mask = mSongs.size() - 1;
    for (size_t next = (at + 1) & mask; mHashes[next] != 0; next = (next + 1) & mask) {
        const size_t home = mHashes[next] & mask;
        // Stays when its home lies after the free slot, up to where it stands.
        if (((next - home) & mask) < ((next - at) & mask)) continue;
        mSongs[at] = mSongs[next];
        mHashes[at] = mHashes[next];
        at = next;
    }
    mSongs[at] = nullptr;
    mHashes[at] = 0;
    return true;
}

size_t CDatabase::SongTable::SlotsFor(size_t count) {
    size_t slots = 16;
    while (slots / 2 < count) slots *= 2;
    return slots;
}

void CDatabase::SongTable::Reserve(size_t count) {
    if (count <= Room()) return;
    Slots slots(SlotsFor(count));
    MoveInto(slots);
}

void CDatabase::SongTable::MoveInto(Slots& slots) {
    // The stored hashes place every song again without reading one.
    const size_t mask = slots.songs.size() - 1;
    for (size_t i = 0; i < mSongs.size(); ++i) {
        if (mHashes[i] == 0) continue;
        size_t at = mHashes[i] & mask;
        while (slots.hashes[at] != 0) at = (at + 1) & mask;
        slots.songs[at] = mSongs[i];
        slots.hashes[at] = mHashes[i];
    }
    mSongs.swap(slots.songs);
    mHashes.swap(slots.hashes);
}

std::vector<CSongInfo*> CDatabase::SongTable::TakeAll() {
    std::vector<CSongInfo*> songs;
    songs.reserve(mCount);
    for (size_t i = 0; i < mSongs.size(); ++i)
        if (mHashes[i] != 0) songs.push_back(mSongs[i]);
    std::vector<CSongInfo*>().swap(mSongs);
    std::vector<uint32_t>().swap(mHashes);
    mOwnKeys.clear();
    mCount = 0;
    return songs;
}

CDatabase::CDatabase() : mTagReader(new CTagReaderManager) {
    if (gBackgroundTaskManager) gBackgroundTaskManager->AddBackgroundTask(mTagReader);
}

CDatabase::~CDatabase() {
    if (gBackgroundTaskManager) gBackgroundTaskManager->RemoveTask(mTagReader);
    delete mTagReader;
    CLockGuard guard(mLock);
    for (CSongEntry* entry : mEntries) entry->Release();
    mEntries.clear();
    for (CSongInfo* song : mTable.TakeAll()) song->Release();
}

// --- The list interface -------------------------------------------------------------------------

CSongInfo* CDatabase::First() {
    CLockGuard guard(mLock);
    mCursor = 0;
    return mEntries.empty() ? nullptr : mEntries[0]->GetSongInfo();
}

CSongInfo* CDatabase::Next() {
    CLockGuard guard(mLock);
    if (mCursor + 1 >= mEntries.size()) {
        mCursor = mEntries.size();
        return nullptr;
    }
    return mEntries[++mCursor]->GetSongInfo();
}

int32_t CDatabase::GetCount() {
    CLockGuard guard(mLock);
    return static_cast<int32_t>(mTable.Size());
}

bool CDatabase::ContainsEntry(CSongEntry* entry) { return entry && IsHeld(entry->GetSongInfo()); }

bool CDatabase::Lock() {
    mLock.Lock();
    ++mLockDepth;
    return true;
}

void CDatabase::Unlock() {
    --mLockDepth;
    mLock.Unlock();
}

bool CDatabase::IsLocked() {
    CLockGuard guard(mLock);
    return mLockDepth > 0;
}

// --- The database's own -------------------------------------------------------------------------

bool CDatabase::IsHeld(CSongInfo* song) {
    if (!song) return false;
    std::u16string made;
    const SongPathPieces key = KeyOf(song, made);
    CLockGuard guard(mLock);
    return mTable.Find(key) == song;
}

CSongInfo* CDatabase::FindSong(std::u16string_view path) {
    std::u16string made;
    const SongPathPieces key = KeyOf(path, made);
    CLockGuard guard(mLock);
    return mTable.Find(key);
}

void CDatabase::AddLocked(const SongPathPieces& key, CSongInfo* song) {
    mTable.Insert(key, song);
    AddEntryLocked(song);
}

void CDatabase::AddEntryLocked(CSongInfo* song) {
    song->AddRef();
    song->mInLibrary = true;
    auto* entry = new CSongEntry(song);
    entry->AddRef();
    int32_t position = 0;
    // The import of a folder scan adds songs on the frame tick: it does not wait for the threads
    // that log their field changes.
    entry->SetUnsharedFieldData(kFieldRowNumber, &position);
    // The number fits in the store itself: compacting lets go of the room the row reserved for records.
    entry->GetFieldStore().Compact();
    mEntries.push_back(entry);
    LogAdded(entry);
    mModified = true;
}

void CDatabase::AddSongs(CSongInfo* const* songs, int32_t count) {
    if (!songs || count < 1) return;
    CLockGuard guard(mLock);
    // A volume's whole file arrives in one call: the table and the entries grow once.
    mTable.Reserve(mTable.Size() + static_cast<size_t>(count));
    mEntries.reserve(mEntries.size() + static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        CSongInfo* song = songs[i];
        if (!song) continue;
        std::u16string made;
        const SongPathPieces key = KeyOf(song, made);
        // One look-up per song: a path the table holds already keeps its song.
        if (key.empty() || !mTable.Insert(key, song)) continue;
        AddEntryLocked(song);
    }
    mModified = true;
}

bool CDatabase::ReserveSongs(int32_t count, bool wait) {
    if (count < 1) return true;
    // Each new song is queued on the tag reader as it joins.
    mTagReader->Reserve(static_cast<size_t>(count), wait);
    const auto lock = [this, wait] {
        if (!wait) return mLock.TryLock();
        mLock.Lock();
        return true;
    };
    if (!lock()) return false;
    const size_t wanted = mTable.Size() + static_cast<size_t>(count);
    const size_t room = mTable.Room();
    const size_t capacity = mEntries.capacity();
    // Each song joining is logged for the views.
    GetAddedLog().GrowAhead(count);
    mLock.Unlock();
    if (wanted <= room && wanted <= capacity) return true;
    // At least doubled, so that a queue that keeps growing rebuilds the table only a few times. The
    // new arrays are made, and their pages touched, before the lock is taken again: the threads that
    // wait for the table (or try it, as the frame tick does) wait only for the songs to move.
    std::optional<SongTable::Slots> slots;
    if (wanted > room) slots.emplace(SongTable::SlotsFor(std::max(wanted, room * 2)));
    std::vector<CSongEntry*> entries;
    if (wanted > capacity) {
        entries.resize(std::max(wanted, capacity * 2));
        entries.clear();
    }
    if (!lock()) return false;
    // Another thread may have grown them meanwhile.
    if (slots && slots->songs.size() / 2 > mTable.Room()) mTable.MoveInto(*slots);
    if (entries.capacity() > mEntries.capacity()) {
        entries.assign(mEntries.begin(), mEntries.end());
        mEntries.swap(entries);
    }
    mLock.Unlock();
    // The old arrays are let go here, outside the lock.
    return true;
}

CSongInfo* CDatabase::AddSong(CSongInfo* song, bool countOpenFile, bool queueRecord) {
    if (!song) return nullptr;
    std::u16string made;
    const SongPathPieces key = KeyOf(song, made);
    {
        CLockGuard guard(mLock);
        if (CSongInfo* held = AddUnlessHeldLocked(key, song)) return held;
        if (countOpenFile) song->mOpenFileCount.fetch_add(1);
    }
    if (queueRecord) QueueDatabaseRecord(song, true);
    return nullptr;
}

bool CDatabase::TryAddSong(CSongInfo* song, CSongInfo*& held) {
    held = nullptr;
    if (!song) return true;
    std::u16string made;
    const SongPathPieces key = KeyOf(song, made);
    if (!mLock.TryLock()) return false;
    held = AddUnlessHeldLocked(key, song);
    mLock.Unlock();
    return true;
}

CSongInfo* CDatabase::AddUnlessHeldLocked(const SongPathPieces& key, CSongInfo* song) {
    if (CSongInfo* held = mTable.Find(key)) return held;
    AddLocked(key, song);
    return nullptr;
}

CSongInfo* CDatabase::FindOrAddSong(const std::u16string& key, const std::function<CSongInfo*()>& make, bool& made) {
    made = false;
    const SongPathPieces pieces = SongPathPieces::Of(key);
    CLockGuard guard(mLock);
    if (CSongInfo* held = mTable.Find(pieces)) return held;
    CSongInfo* song = make ? make() : nullptr;
    if (!song) return nullptr;
    AddLocked(pieces, song);
    made = true;
    return song;
}

void CDatabase::RemoveDatabaseSong(CSongInfo* song, bool queueRecord) {
    if (!song) return;
    if (queueRecord) QueueDatabaseRecord(song, false);
    {
        std::u16string made;
        const SongPathPieces key = KeyOf(song, made);
        CLockGuard guard(mLock);
        if (!mTable.Erase(key, song)) return;
        mTagReader->RemoveSong(song);
        const auto entry = std::find_if(mEntries.begin(), mEntries.end(),
                                        [song](CSongEntry* e) { return e->GetSongInfo() == song; });
        if (entry != mEntries.end()) {
            const size_t index = static_cast<size_t>(entry - mEntries.begin());
            CSongEntry* removed = *entry;
            mEntries.erase(entry);
            // A walk in progress goes on with the song after the removed one.
            if (index <= mCursor && mCursor > 0) --mCursor;
            LogRemoved(removed);
            removed->Release();
        }
        mModified = true;
    }
    song->Release();
}

void CDatabase::RemoveAllSongs() {
    std::vector<CSongInfo*> released;
    std::vector<CSongEntry*> entries;
    {
        CLockGuard guard(mLock);
        for (CSongEntry* entry : mEntries) {
            QueueDatabaseRecord(entry->GetSongInfo(), false);
            mTagReader->RemoveSong(entry->GetSongInfo());
        }
        released = mTable.TakeAll();
        entries.swap(mEntries);
        mCursor = 0;
    }
    // The views reload all their rows; nothing needs to be told entry by entry.
    SetRebuildNeeded();
    ClearLogs();
    for (CSongEntry* entry : entries) entry->Release();
    for (CSongInfo* song : released) song->Release();
}

bool CDatabase::HasSongsOnDrive(uint16_t driveId) {
    CLockGuard guard(mLock);
    return std::any_of(mEntries.begin(), mEntries.end(),
                       [driveId](CSongEntry* entry) { return entry->GetSongInfo()->GetDriveId() == driveId; });
}

void CDatabase::RemoveCollected(const std::vector<CSongInfo*>& songs, int32_t message) {
    const std::unordered_set<CCrate*> emptyBefore = EmptyCrates();
    RemoveSongsOfList(songs, message);
    // A crate the removal emptied goes too, unless a volume keeps its file (it comes back from there)
    // or it still has sub-crates (whose tracks and files it stands above).
    for (CCrate* crate : EmptyCrates()) {
        if (emptyBefore.count(crate) != 0 || !crate->GetSubLists().empty()) continue;
        if (gDatabaseManager && gDatabaseManager->KeepsCrateFile(crate)) continue;
        BroadcastMessage(kRemoveCrate, reinterpret_cast<intptr_t>(crate), reinterpret_cast<intptr_t>(this));
        delete crate;
    }
}

void CDatabase::RemoveSongsOfList(const std::vector<CSongInfo*>& songs, int32_t message) {
    CLinkedContainerList list;
    list.SetRefuseDuplicates(false);
    for (CSongInfo* song : songs) list.PushBack(song);
    // The other lists drop the songs while this one still holds them.
    BroadcastMessage(message, message == kRemoveAllSongs ? 0 : reinterpret_cast<intptr_t>(&list),
                     reinterpret_cast<intptr_t>(this));
    // One pass over the entries for the whole batch: a volume may take 100 000 songs with it.
    const std::unordered_set<CSongInfo*> leaving(songs.begin(), songs.end());
    std::vector<CSongInfo*> released;
    {
        CLockGuard guard(mLock);
        for (CSongInfo* song : songs) {
            std::u16string made;
            if (!mTable.Erase(KeyOf(song, made), song)) continue;
            mTagReader->RemoveSong(song);
            released.push_back(song);
        }
        std::vector<CSongEntry*> kept;
        std::vector<CSongEntry*> removed;
        kept.reserve(mEntries.size());
        for (CSongEntry* entry : mEntries) (leaving.count(entry->GetSongInfo()) == 0 ? kept : removed).push_back(entry);
        LogRemovedAll(removed);
        for (CSongEntry* entry : removed) entry->Release();
        mEntries.swap(kept);
        mCursor = 0;
        mModified = true;
    }
    for (CSongInfo* song : released) song->Release();
}

void CDatabase::RemoveSongsOfDrive(uint16_t driveId) {
    HeldSongs held;
    {
        CLockGuard guard(mLock);
        for (CSongEntry* entry : mEntries)
            if (entry->GetSongInfo()->GetDriveId() == driveId) held.Add(entry->GetSongInfo());
    }
    if (!held.songs.empty()) RemoveCollected(held.songs, kRemoveSongs);
}

void CDatabase::RemoveAllSongsAndEmptyCrates() {
    HeldSongs held;
    {
        CLockGuard guard(mLock);
        for (CSongEntry* entry : mEntries) held.Add(entry->GetSongInfo());
    }
    RemoveCollected(held.songs, kRemoveAllSongs);
}

void CDatabase::ClearITunesSongs() {
    HeldSongs collected;
    {
        CLockGuard guard(mLock);
        CLinkedContainerList crates;
        if (gCrateManager) {
            gCrateManager->LockCrates();
            gCrateManager->CollectCrates(crates);
        }
        for (CSongEntry* entry : mEntries) {
            CSongInfo* song = entry->GetSongInfo();
            if (!song->IsFromITunes()) continue;
            song->SetFromITunes(false);
            const bool inCrate = crates.FindItem([song](void* item) {
                auto* crate = static_cast<CCrate*>(item);
                crate->Lock();
                const bool holds = crate->ContainsSong(song);
                crate->Unlock();
                return holds;
            }) != nullptr;
            if (!inCrate) collected.Add(song);
        }
        if (gCrateManager) gCrateManager->UnlockCrates();
    }
    if (!collected.songs.empty()) RemoveCollected(collected.songs, kRemoveSongs);
}

void CDatabase::ClearPlayedMarks() {
    CLockGuard guard(mLock);
    for (CSongEntry* entry : mEntries) {
        CSongInfo* song = entry->GetSongInfo();
        song->mPreviousPlayed = song->mPlayed;
        song->mPlayed = false;
    }
}

void CDatabase::ForEachSong(const std::function<void(CSongInfo*)>& visit) {
    CLockGuard guard(mLock);
    // A copy: the visitor may add or remove songs.
    const std::vector<CSongEntry*> entries = mEntries;
    for (CSongEntry* entry : entries) visit(entry->GetSongInfo());
}

std::vector<CSongEntry*> CDatabase::Snapshot() {
    CLockGuard guard(mLock);
    std::vector<CSongEntry*> entries;
    entries.reserve(mEntries.size());
    for (CSongEntry* entry : mEntries) {
        auto* copy = new CSongEntry(entry->GetSongInfo());
        copy->AddRef();
        // Stored, not set: a new entry no other thread has seen changes nothing derived from the
        // library's entries (a table's column widths, its search texts).
        const int32_t position = 0;
        copy->GetFieldStore().StoreField(kFieldRowNumber, &position, 0);
        entries.push_back(copy);
    }
    return entries;
}

void CDatabase::FreeSnapshot(std::vector<CSongEntry*>& entries) {
    for (CSongEntry* entry : entries) entry->Release();
    entries.clear();
}

namespace {

// Hands the database file of the song's volume to `queue` when the volume can take its records.
template <typename Queue>
void WithRecordJournal(CSongInfo* song, Queue queue) {
    if (!song || !gDatabaseManager || song->GetDriveId() == 0) return;
    gDatabaseManager->WithDriveContainer(song->GetDriveId(), [&queue](CDriveContainer* drive) {
        if (!drive->GetRootPath().empty() && !drive->IsUnwritable() && !drive->IsDropped())
            if (CSongDatabaseJournal* journal = drive->GetSongDatabaseJournal()) queue(*journal);
    });
}

}  // namespace

void QueueDatabaseRecord(CSongInfo* song, bool add) {
    WithRecordJournal(song, [song, add](CSongDatabaseJournal& journal) { journal.QueueTrack(song, add); });
}

bool TryQueueDatabaseRecord(CSongInfo* song, bool add) {
    bool queued = true;
    WithRecordJournal(song, [song, add, &queued](CSongDatabaseJournal& journal) { queued = journal.TryQueueTrack(song, add); });
    return queued;
}
