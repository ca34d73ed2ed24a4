/*
 * Keeps a list of songs as an array of reference-counted entries together with a hash index by
 * song path, and changes the two together under one array lock. Additions append or insert an
 * entry, register it and log it; single removals run through TakeOut, which undoes all of that.
 * With the sub-list setting on, additions and removals also climb to the parent lists, where a
 * holder count per entry decides when a marked entry goes. The cursor is shared by all callers of
 * the list, so a walk or a series of dependent calls needs the tree's Lock around it, while one
 * call gets by with the array lock it takes itself.
 */
#include "library/ArraySongList.h"

#include "core/MessageBus.h"
#include "library/CrateManager.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

namespace {

// An entry without a song, like a null entry, gives default pieces, so the index can hash and
// compare it without a special case.
SongPathPieces PathOf(const CSongEntry* entry) {
    // The row's song; the lookup changes nothing in the entry.
    CSongInfo* song = entry ? const_cast<CSongEntry*>(entry)->GetSongInfo() : nullptr;
    return song ? song->GetPathPieces() : SongPathPieces();
}

}  // namespace

CArraySongList::CArraySongList() {
    mEntries.reserve(kCapacityStep);
    SubscribeInternalMessage(kParentCratesShowSubcrateContentsChanged, this);
}

CArraySongList::~CArraySongList() {
    // Unsubscribed before the entries go, so that a change of the setting is not handled by a
    // half-emptied list.
    UnsubscribeInternalMessage(kParentCratesShowSubcrateContentsChanged, this);
    for (CSongEntry* entry : mEntries) entry->Release();
    mEntries.clear();
}

bool CArraySongList::IncludesSubListSongs() { return gCrateManager && gCrateManager->IsShowingSubListSongs(); }

// Null for a top list and also for a parent that is no array list; either ends a climb through the
// ancestors.
CArraySongList* CArraySongList::ArrayParent() const { return dynamic_cast<CArraySongList*>(GetParent()); }

// --- Locking -------------------------------------------------------------------------------------

bool CArraySongList::Lock() {
    if (CSubSongList* parent = GetParent()) return parent->Lock();
    LockTree();
    // The array locks of the tree are tried as the tree's own locks are: one busy lets go of all
    // taken and they are tried again.
    while (!TryLockArrays()) std::this_thread::yield();
    return true;
}

bool CArraySongList::TryLock() {
    if (CSubSongList* parent = GetParent()) {
        // The lists of a tree are array lists.
        auto* array = dynamic_cast<CArraySongList*>(parent);
        return array ? array->TryLock() : parent->Lock();
    }
    if (!TryLockTree()) return false;
    if (TryLockArrays()) return true;
    UnlockTree();
    return false;
}

// All or nothing: the first busy lock stops the loop, and the locks already taken are given back
// in reverse. On success they are stored as one record per Lock call, so nested Locks each have
// their own record for Unlock to undo.
bool CArraySongList::TryLockArrays() {
    // Sub-lists before their parents.
    const std::vector<CSubSongList*>& below = GetLockedTree();
    std::vector<CLock*> taken;
    bool all = true;
    for (auto it = below.rbegin(); all && it != below.rend(); ++it) {
        auto* list = dynamic_cast<CArraySongList*>(*it);
        if (!list) continue;
        if (list->mArrayLock.TryLock())
            taken.push_back(&list->mArrayLock);
        else
            all = false;
    }
    if (all && mArrayLock.TryLock()) {
        taken.push_back(&mArrayLock);
        mArrayHolds.push_back(std::move(taken));
        return true;
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->Unlock();
    return false;
}

void CArraySongList::Unlock() {
    if (CSubSongList* parent = GetParent()) {
        parent->Unlock();
        return;
    }
    if (!mArrayHolds.empty()) {
        // The locks come from the record, not from a fresh walk of the tree, because lists may
        // have joined or left it since Lock. The record is popped while this list's array lock is
        // still held.
        const std::vector<CLock*> taken = std::move(mArrayHolds.back());
        mArrayHolds.pop_back();
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->Unlock();
    }
    UnlockTree();
}

// --- The array and its index ---------------------------------------------------------------------

void CArraySongList::Reserve(int32_t n) {
    CLockGuard guard(mArrayLock);
    if (n <= 0) return;
    const size_t needed = mEntries.size() + static_cast<size_t>(n);
    // Grows by one step on top of the present capacity: a full array of 1000 entries that needs
    // one more asks for room for 2000.
    if (needed > mEntries.capacity()) mEntries.reserve(mEntries.capacity() + kCapacityStep);
}

void CArraySongList::ReserveSongs(int32_t n) {
    CLockGuard guard(mArrayLock);
    ReserveSongsLocked(n);
}

bool CArraySongList::TryReserveSongs(int32_t n) {
    if (!mArrayLock.TryLock()) return false;
    ReserveSongsLocked(n);
    mArrayLock.Unlock();
    return true;
}

void CArraySongList::ReserveSongsLocked(int32_t n) {
    if (n <= 0) return;
    // Only ever grown (a reserve below the index's room would shrink it again), and at least
    // doubled, so that a queue that keeps growing rebuilds the index, and copies the entries, only a
    // few times, where steps of one growth step would copy a big crate's entries every step.
    const size_t entries = mEntries.size() + static_cast<size_t>(n);
    // With 1000 entries in a capacity of 1000, one more song asks for 2000 slots, while 5000 more
    // ask for 6000, since the doubled size would be too small.
    if (entries > mEntries.capacity()) mEntries.reserve(std::max(entries, mEntries.capacity() * 2));
    // The index holds one key per distinct path, so counting every new song as a new path gives
    // the upper bound.
    const size_t wanted = mPathIndex.size() + static_cast<size_t>(n);
    // The number of keys that fit before the table rehashes: buckets times the load factor, so
    // 1031 buckets at a factor of 1 have room for 1031 paths.
    const auto room = static_cast<size_t>(static_cast<double>(mPathIndex.bucket_count()) * mPathIndex.max_load_factor());
    if (wanted > room) mPathIndex.reserve(std::max(wanted, room * 2));
}

int32_t CArraySongList::GetCapacity() {
    CLockGuard guard(mArrayLock);
    return static_cast<int32_t>(mEntries.capacity());
}

// The index can be asked by path pieces or by entry. Both forms must hash alike for the same path,
// or a lookup by a song's path would search another bucket than the one its entry was put in.
size_t CArraySongList::PathOfEntry::operator()(const SongPathPieces& path) const { return path.Hash(); }
size_t CArraySongList::PathOfEntry::operator()(const CSongEntry* entry) const { return PathOf(entry).Hash(); }
bool CArraySongList::PathOfEntry::operator()(const CSongEntry* a, const CSongEntry* b) const { return PathOf(a) == PathOf(b); }
bool CArraySongList::PathOfEntry::operator()(const CSongEntry* a, const SongPathPieces& b) const { return PathOf(a) == b; }
bool CArraySongList::PathOfEntry::operator()(const SongPathPieces& a, const CSongEntry* b) const { return a == PathOf(b); }

// Entries A, B and C of one path, registered in that order, give the key A with the list B, C. The
// entry's song must be in place by now, as its path is what gets hashed.
void CArraySongList::Register(CSongEntry* entry) {
    if (const auto [it, added] = mPathIndex.try_emplace(entry); !added) it->second.push_back(entry);
}

// Undoes one registration; an entry registered twice needs two calls. From key A with B, C: taking
// B out leaves A with C, while taking A out makes B the key with C behind it. It must run while
// the entry still has its song, because the lookup goes by that song's path.
void CArraySongList::Unregister(CSongEntry* entry) {
    const auto it = mPathIndex.find(PathOf(entry));
    if (it == mPathIndex.end()) return;
    std::vector<CSongEntry*>& later = it->second;
    if (it->first != entry) {
        if (const auto at = std::find(later.begin(), later.end(), entry); at != later.end()) later.erase(at);
        return;
    }
    if (later.empty()) {
        mPathIndex.erase(it);
        return;
    }
    // The next entry of the path becomes the key: the leaving one may take its song, and with it the
    // path the key is compared by, along. The node moves over without an allocation.
    auto node = mPathIndex.extract(it);
    node.key() = node.mapped().front();
    node.mapped().erase(node.mapped().begin());
    mPathIndex.insert(std::move(node));
}

void CArraySongList::SetPosition(CSongEntry* entry, int32_t position) { entry->SetFieldData(kFieldRowNumber, &position, false); }

int32_t CArraySongList::FindIndex(const CSongEntry* entry) const {
    const auto it = std::find(mEntries.begin(), mEntries.end(), entry);
    return it == mEntries.end() ? -1 : static_cast<int32_t>(it - mEntries.begin());
}

// Compares the song object itself, not its path as the index does, so two song objects with the
// same path are told apart. A linear search, giving -1 when there is none.
int32_t CArraySongList::FirstIndexOfSong(CSongInfo* song) const {
    for (size_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i]->GetSongInfo() == song) return static_cast<int32_t>(i);
    return -1;
}

// The index must be valid and the array lock held. Unregistering comes first because it needs the
// entry's song, and the release comes last because it may free the entry that the log call is
// still given.
void CArraySongList::TakeOut(int32_t index) {
    CSongEntry* entry = mEntries[static_cast<size_t>(index)];
    Unregister(entry);
    mEntries.erase(mEntries.begin() + index);
    for (size_t i = static_cast<size_t>(index); i < mEntries.size(); ++i) {
        const auto* position = static_cast<const int32_t*>(mEntries[i]->GetFieldData(kFieldRowNumber));
        // An entry without a stored number falls back to its slot: at index 4 it gets 4 + 2 - 1 =
        // 5, the number of the fifth row.
        SetPosition(mEntries[i], (position ? *position : static_cast<int32_t>(i) + 2) - 1);
    }
    // Keeps the cursor on the same entry: cursor 5 becomes 4 when index 2 goes. If the cursor's
    // own entry goes, the index stays and now means the entry that followed.
    if (mCursor > index) --mCursor;
    LogRemoved(entry);
    entry->Release();
    mModified = true;
}

// The copy adds no references, so its pointers are good only as long as something else, normally
// the locked list, keeps the entries.
std::vector<CSongEntry*> CArraySongList::CopyEntries() {
    CLockGuard guard(mArrayLock);
    return mEntries;
}

CSongEntry* CArraySongList::EntryAt(int32_t index) {
    CLockGuard guard(mArrayLock);
    if (index < 0 || index >= static_cast<int32_t>(mEntries.size())) return nullptr;
    return mEntries[static_cast<size_t>(index)];
}

int32_t CArraySongList::IndexOfEntry(CSongEntry* entry) {
    CLockGuard guard(mArrayLock);
    const int32_t index = FindIndex(entry);
    return index < 0 ? 0 : index;
}

// --- Iteration and look-ups ----------------------------------------------------------------------

CSongInfo* CArraySongList::First() {
    CLockGuard guard(mArrayLock);
    mCursor = 0;
    return mEntries.empty() ? nullptr : mEntries[0]->GetSongInfo();
}

CSongInfo* CArraySongList::Next() {
    CLockGuard guard(mArrayLock);
    const auto count = static_cast<int32_t>(mEntries.size());
    // The cursor stops at the count, which means past the end. Further calls keep giving null, and
    // Previous from there returns the last song.
    if (mCursor < count) ++mCursor;
    return mCursor < count ? mEntries[static_cast<size_t>(mCursor)]->GetSongInfo() : nullptr;
}

CSongInfo* CArraySongList::Previous() {
    CLockGuard guard(mArrayLock);
    // At the front the cursor stays at 0, so a following Current gives the first song again
    // although this call gave null.
    if (mCursor <= 0) {
        mCursor = 0;
        return nullptr;
    }
    --mCursor;
    return mCursor < static_cast<int32_t>(mEntries.size()) ? mEntries[static_cast<size_t>(mCursor)]->GetSongInfo() : nullptr;
}

CSongInfo* CArraySongList::Last() {
    CLockGuard guard(mArrayLock);
    mCursor = mEntries.empty() ? 0 : static_cast<int32_t>(mEntries.size()) - 1;
    return mEntries.empty() ? nullptr : mEntries.back()->GetSongInfo();
}

CSongInfo* CArraySongList::Current() {
    CLockGuard guard(mArrayLock);
    return mCursor >= 0 && mCursor < static_cast<int32_t>(mEntries.size()) ? mEntries[static_cast<size_t>(mCursor)]->GetSongInfo()
                                                                             : nullptr;
}

CSongInfo* CArraySongList::SeekTo(int32_t index) {
    CLockGuard guard(mArrayLock);
    const auto count = static_cast<int32_t>(mEntries.size());
    mCursor = index <= 0 || index >= count ? count : index;
    return mCursor < count ? mEntries[static_cast<size_t>(mCursor)]->GetSongInfo() : nullptr;
}

int32_t CArraySongList::GetCount() {
    CLockGuard guard(mArrayLock);
    return static_cast<int32_t>(mEntries.size());
}

bool CArraySongList::ContainsEntry(CSongEntry* entry) {
    if (!entry || !entry->GetSongInfo() || entry->mFromSubList) return false;
    CLockGuard guard(mArrayLock);
    // Asked by path, not by pointer: an unmarked entry of another list also counts as contained
    // when this list has its path. Code that needs the slot has to call FindIndex as well.
    return mPathIndex.contains(PathOf(entry));
}

bool CArraySongList::ContainsSong(CSongInfo* song) {
    if (!song) return false;
    CLockGuard guard(mArrayLock);
    return mPathIndex.contains(song->GetPathPieces());
}

int32_t CArraySongList::GetSongCount(CSongInfo* song) {
    if (!song) return 0;
    CLockGuard guard(mArrayLock);
    const auto it = mPathIndex.find(song->GetPathPieces());
    // The key stands for one entry and the list behind it for the rest: key A with B, C gives 3.
    return it == mPathIndex.end() ? 0 : 1 + static_cast<int32_t>(it->second.size());
}

CSongEntry* CArraySongList::FindEntry(CSongInfo* song) {
    if (!song) return nullptr;
    CLockGuard guard(mArrayLock);
    const auto it = mPathIndex.find(song->GetPathPieces());
    return it == mPathIndex.end() ? nullptr : const_cast<CSongEntry*>(it->first);
}

// --- Additions -----------------------------------------------------------------------------------

CSongEntry* CArraySongList::AddEntryFor(CSongInfo* song, bool fromSubList) {
    if (!song) return nullptr;
    // Held while the parent takes its own array lock below, which is the sub-list-before-parent
    // order of TryLockArrays. Reserve and FindEntry take this same lock again, so it must be
    // reentrant.
    CLockGuard guard(mArrayLock);
    if (IncludesSubListSongs()) {
        // A new entry is numbered last and a cleared mark leaves its number as it was, yet own
        // entries should precede marked ones. The flag lets RenumberIfNeeded put a whole batch of
        // additions right in one pass.
        mRenumberPending = true;
        // Every ancestor holds the song too.
        if (CArraySongList* parent = ArrayParent()) parent->AddEntryFor(song, true);
        if (CSongEntry* existing = FindEntry(song)) {
            // A sub-list's add only raises the count. An own add of a marked song turns that entry
            // into an own one and counts this list as a further holder. An own add of a song that
            // is already an own entry changes nothing here.
            if (fromSubList) {
                ++existing->mHolderCount;
            } else if (existing->mFromSubList) {
                existing->mFromSubList = false;
                ++existing->mHolderCount;
            }
            return existing;
        }
    }
    mModified = true;
    Reserve(1);
    auto* entry = new CSongEntry(song);
    // The reference that the list holds; TakeOut, Clear or the destructor gives it back.
    entry->AddRef();
    entry->mFromSubList = fromSubList;
    // Not shared yet: the frame tick that adds a folder scan's songs does not wait for the threads
    // that log their field changes.
    const auto position = static_cast<int32_t>(mEntries.size()) + 1;
    entry->SetUnsharedFieldData(kFieldRowNumber, &position);
    mEntries.push_back(entry);
    Register(entry);
    LogAdded(entry);
    return entry;
}

bool CArraySongList::AddSongHere(CSongInfo* song, bool) {
    if (!song) return false;
    // With the setting off AddEntryFor does not look for duplicates, so they are stopped here.
    // With it on the call must go through, since it may have a mark to clear or ancestors to tell.
    if (!IncludesSubListSongs() && ContainsSong(song)) return false;
    AddEntryFor(song, false);
    return true;
}

// Does not look for the song first, so a song can end up in the list twice; the index then keeps
// the new entry behind the first one of its path.
bool CArraySongList::InsertSongHere(CSongInfo* song, int32_t index) {
    if (!song) return false;
    CLockGuard guard(mArrayLock);
    // Past the end there is no place to put it.
    if (index < 0 || index > static_cast<int32_t>(mEntries.size())) return false;
    Reserve(1);
    auto* entry = new CSongEntry(song);
    entry->AddRef();
    mEntries.insert(mEntries.begin() + index, entry);
    Register(entry);
    for (size_t i = 0; i < mEntries.size(); ++i) SetPosition(mEntries[i], static_cast<int32_t>(i) + 1);
    // Keeps the cursor on its entry: with the cursor at 3, an insertion at 2 moves it to 4.
    if (mCursor >= index && mCursor < static_cast<int32_t>(mEntries.size()) - 1) ++mCursor;
    LogAdded(entry);
    mModified = true;
    return true;
}

bool CArraySongList::InsertSongBefore(CSongInfo* song, CSongEntry* entry) {
    // An entry that is not found gives index 0, which puts the song at the front. The calls here
    // lock separately, so the index stays right only while the caller holds the list's Lock.
    const int32_t index = ContainsEntry(entry) ? IndexOfEntry(entry) : 0;
    return InsertSongHere(song, index);
}

bool CArraySongList::MoveEntry(CSongEntry* entry, CSongEntry* anchor) {
    if (!entry || entry == anchor) return false;
    CLockGuard guard(mArrayLock);
    CSongInfo* song = entry->GetSongInfo();
    // The path decides between moving and taking over. An entry of another list whose path is
    // already known here gets into the first branch, is not found by FindIndex and is refused.
    if (song && mPathIndex.contains(song->GetPathPieces())) {
        // A sub-list's song sits where its own list puts it.
        if (entry->mFromSubList) return false;
        const int32_t from = FindIndex(entry);
        if (from < 0) return false;
        // The same entry goes back in just below, so neither its reference nor its index
        // registration is touched.
        mEntries.erase(mEntries.begin() + from);
        // Looked up after the erase, when the slots have already shifted. Moving A behind C in A B
        // C D leaves B C D, finds C at 1 and inserts at 2, giving B C A D. A missing anchor gives
        // -1, and so slot 0.
        const int32_t at = ContainsEntry(anchor) ? FindIndex(anchor) : -1;
        mEntries.insert(mEntries.begin() + (at + 1), entry);
    } else {
        // An entry of another list: this list takes the entry object itself over.
        Reserve(1);
        // This list's own reference; the list the entry came from keeps the one it has.
        entry->AddRef();
        const int32_t at = ContainsEntry(anchor) ? FindIndex(anchor) : -1;
        mEntries.insert(mEntries.begin() + (at + 1), entry);
        Register(entry);
    }
    Renumber();
    return true;
}

bool CArraySongList::ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong) {
    if (!oldSong || !newSong || oldSong == newSong) return false;
    ForEachSubList([oldSong, newSong](CSubSongList* sub) { sub->ReplaceSong(oldSong, newSong); });
    CLockGuard guard(mArrayLock);
    CSongEntry* oldEntry = FindEntry(oldSong);
    // The new song is added first, moved behind the old one, and only then is the old one removed,
    // because the old entry marks the place. Replacing B by D in A B C goes through A B C D and A
    // B D C to A D C.
    if (!oldEntry || !AddSong(newSong, true)) return false;
    CSongEntry* newEntry = FindEntry(newSong);
    if (!newEntry) return false;
    MoveEntry(newEntry, oldEntry);
    RemoveSong(oldSong, true);
    return true;
}

// --- Removals ------------------------------------------------------------------------------------

void CArraySongList::RemoveSongHere(CSongInfo* song, bool) {
    if (!song) return;
    // Taking out the last entry could drop the last reference to the song, whose pointer is still
    // in use for the remaining slots.
    song->AddRef();
    {
        CLockGuard guard(mArrayLock);
        // Runs from the back, since TakeOut shifts only the slots after the one removed, and those
        // have been checked by then.
        for (int32_t i = static_cast<int32_t>(mEntries.size()) - 1; i >= 0; --i)
            if (mEntries[static_cast<size_t>(i)]->GetSongInfo() == song) TakeOut(i);
    }
    song->Release();
}

void CArraySongList::RemoveEntryHere(CSongEntry* entry, bool) {
    if (!entry) return;
    entry->AddRef();
    {
        CLockGuard guard(mArrayLock);
        // Searches again after each removal, because the slots have shifted. The extra reference
        // above keeps the entry alive after the list has given its own back.
        for (int32_t index = FindIndex(entry); index >= 0; index = FindIndex(entry)) TakeOut(index);
    }
    entry->Release();
}

void CArraySongList::RemoveSongsHere(CLinkedContainerList& songs, bool, bool outermost) {
    // The songs are copied out with a reference each, so the container's lock is released before
    // the array lock is taken.
    std::vector<CSongInfo*> held;
    songs.Lock();
    for (void* item = songs.First(); item; item = songs.Next()) {
        auto* song = static_cast<CSongInfo*>(item);
        song->AddRef();
        held.push_back(song);
    }
    songs.Unlock();
    std::vector<CSongEntry*> removed;
    {
        CLockGuard guard(mArrayLock);
        for (CSongInfo* song : held) {
            // Only the first match goes for each item, so a song given twice takes out two of its
            // entries.
            const int32_t index = FirstIndexOfSong(song);
            if (index < 0) continue;
            CSongEntry* entry = mEntries[static_cast<size_t>(index)];
            // Kept for the ancestors' counts until they have been told.
            entry->AddRef();
            removed.push_back(entry);
            TakeOut(index);
        }
        if (!removed.empty()) Renumber();
    }
    // Told after the array lock is released. SubtractEntries climbs further by itself, so only the
    // direct parent is called.
    if (outermost && !removed.empty())
        if (CArraySongList* parent = ArrayParent()) parent->SubtractEntries(removed);
    for (CSongEntry* entry : removed) entry->Release();
    for (CSongInfo* song : held) song->Release();
}

void CArraySongList::RemoveEntriesHere(CLinkedContainerList& entries, bool) {
    std::vector<CSongInfo*> held;
    entries.Lock();
    for (void* item = entries.First(); item; item = entries.Next()) {
        // Only the song is kept, so the given entries may belong to another list. Entries without
        // a song are passed over.
        CSongInfo* song = static_cast<CSongEntry*>(item)->GetSongInfo();
        if (!song) continue;
        song->AddRef();
        held.push_back(song);
    }
    entries.Unlock();
    {
        CLockGuard guard(mArrayLock);
        bool any = false;
        for (CSongInfo* song : held) {
            const int32_t index = FirstIndexOfSong(song);
            if (index < 0) continue;
            // Reported like every removal, so that no view keeps a row of a freed entry.
            TakeOut(index);
            any = true;
        }
        if (any) Renumber();
    }
    for (CSongInfo* song : held) song->Release();
}

void CArraySongList::RemoveSongsOfDrive(uint16_t driveId) {
    Lock();
    std::vector<CSongInfo*> songs;
    // Collects the songs before removing any, since a removal changes the array. Each song is
    // listed once however many entries it has, and its reference lasts until its removal is done.
    for (CSongEntry* entry : CopyEntries()) {
        CSongInfo* song = entry->GetSongInfo();
        if (song && song->GetDriveId() == driveId && std::find(songs.begin(), songs.end(), song) == songs.end()) {
            song->AddRef();
            songs.push_back(song);
        }
    }
    for (CSongInfo* song : songs) {
        RemoveSong(song, false);
        song->Release();
    }
    Unlock();
}

void CArraySongList::Clear() {
    Lock();
    {
        CLockGuard guard(mArrayLock);
        for (CSongEntry* entry : mEntries) entry->Release();
        // Swapping with an empty vector gives the storage back, which clear() would not do; the
        // list then starts again with room for one step.
        std::vector<CSongEntry*>().swap(mEntries);
        mEntries.reserve(kCapacityStep);
        mCursor = 0;
        mPathIndex.clear();
    }
    // The entries are not logged one by one here. The rebuild flag stands in for that, and the
    // logs are emptied because they may still name entries that were just released.
    SetRebuildNeeded();
    ClearLogs();
    Unlock();
}

// --- The tree ------------------------------------------------------------------------------------

void CArraySongList::AddEntryArray(const std::vector<CSongEntry*>& entries) {
    if (IncludesSubListSongs())
        if (CArraySongList* parent = ArrayParent()) parent->AddEntryArray(entries);
    CLockGuard guard(mArrayLock);
    for (CSongEntry* given : entries) TakeSubListEntry(given, true);
}

void CArraySongList::TakeSubListEntry(CSongEntry* given, bool numbered) {
    CSongInfo* song = given->GetSongInfo();
    if (!song) return;
    if (CSongEntry* existing = FindEntry(song)) {
        // Adds the whole count and not just one, because the given entry may itself stand for
        // several lists: a count of 1 here and 2 there makes 3.
        existing->mHolderCount += given->mHolderCount;
        return;
    }
    Reserve(1);
    auto* entry = new CSongEntry(song);
    entry->AddRef();
    entry->mFromSubList = true;
    entry->mHolderCount = given->mHolderCount;
    if (numbered) SetPosition(entry, static_cast<int32_t>(mEntries.size()) + 1);
    mEntries.push_back(entry);
    Register(entry);
    LogAdded(entry);
    mModified = true;
}

void CArraySongList::SubtractEntryArray(const std::vector<CSongEntry*>& entries) {
    if (IncludesSubListSongs())
        if (CArraySongList* parent = ArrayParent()) parent->SubtractEntryArray(entries);
    CLockGuard guard(mArrayLock);
    for (CSongEntry* given : entries) {
        const int32_t index = given->GetSongInfo() ? FirstIndexOfSong(given->GetSongInfo()) : -1;
        if (index < 0) continue;
        CSongEntry* entry = mEntries[static_cast<size_t>(index)];
        entry->mHolderCount -= given->mHolderCount;
        // Own entries go too when nothing is left of the count. A count of 3 less 2 stays at 1;
        // one more off makes 0 and the entry is taken out.
        if (entry->mHolderCount <= 0) TakeOut(index);
    }
    Renumber();
}

void CArraySongList::SubtractEntries(const std::vector<CSongEntry*>& entries) {
    if (CArraySongList* parent = ArrayParent()) parent->SubtractEntries(entries);
    CLockGuard guard(mArrayLock);
    for (CSongEntry* given : entries) {
        const int32_t index = given->GetSongInfo() ? FirstIndexOfSong(given->GetSongInfo()) : -1;
        if (index < 0) continue;
        CSongEntry* entry = mEntries[static_cast<size_t>(index)];
        entry->mHolderCount -= given->mHolderCount;
        // Unlike in SubtractEntryArray, an own entry stays whatever its count, since the song was
        // removed from a list below and not from this one.
        if (entry->mFromSubList && entry->mHolderCount < 1) TakeOut(index);
    }
    Renumber();
}

void CArraySongList::PullInSubLists() {
    ForEachSubList([this](CSubSongList* sub) {
        auto* list = dynamic_cast<CArraySongList*>(sub);
        if (!list) return;
        // The sub-list fills itself first, so its entries already carry the counts of everything
        // beneath it and this list needs only its direct sub-lists. If a grandchild and a child
        // each hold a song once, the child's entry counts 2, and a parent without the song gets a
        // marked entry that counts 2.
        list->PullInSubLists();
        // Only this list's own count: the sub-list's ancestors above this one are told by this
        // list's own pull (or its parent's).
        const std::vector<CSongEntry*> entries = list->CopyEntries();
        CLockGuard guard(mArrayLock);
        for (CSongEntry* given : entries) TakeSubListEntry(given, false);
    });
    Renumber();
}

void CArraySongList::DropSubListEntries() {
    CLockGuard guard(mArrayLock);
    bool removed = false;
    for (int32_t i = static_cast<int32_t>(mEntries.size()) - 1; i >= 0; --i) {
        CSongEntry* entry = mEntries[static_cast<size_t>(i)];
        if (entry->mFromSubList) {
            TakeOut(i);
            removed = true;
        } else {
            // With the sub-lists' songs gone, this list is the one holder left.
            entry->mHolderCount = 1;
        }
    }
    if (removed) Renumber();
}

void CArraySongList::Renumber() {
    CLockGuard guard(mArrayLock);
    mModified = true;
    mRenumberPending = false;
    // Two passes over an unchanged array: own A, marked B, own C get the numbers 1, 3 and 2.
    int32_t position = 1;
    for (CSongEntry* entry : mEntries)
        if (!entry->mFromSubList) SetPosition(entry, position++);
    for (CSongEntry* entry : mEntries)
        if (entry->mFromSubList) SetPosition(entry, position++);
}

void CArraySongList::RenumberIfNeeded() {
    CLockGuard guard(mArrayLock);
    if (mRenumberPending) Renumber();
}

void CArraySongList::Reverse() {
    CLockGuard guard(mArrayLock);
    std::reverse(mEntries.begin(), mEntries.end());
    // Numbers follow the slots here, marked entries included, unlike in Renumber.
    for (size_t i = 0; i < mEntries.size(); ++i) SetPosition(mEntries[i], static_cast<int32_t>(i) + 1);
    mModified = true;
}

void CArraySongList::SetParentPointer(CSubSongList* parent) {
    const bool include = IncludesSubListSongs();
    // The old parent has to be told before the base call and the new one after it, because
    // ArrayParent reads the current pointer. For the same reason `changed` is worked out before
    // the pointer is replaced.
    if (include && parent != GetParent())
        if (CArraySongList* old = ArrayParent()) old->SubtractEntryArray(CopyEntries());
    const bool changed = parent != GetParent();
    CSubSongList::SetParentPointer(parent);
    if (include && changed)
        if (CArraySongList* added = ArrayParent()) added->AddEntryArray(CopyEntries());
}

std::vector<CSongEntry*> CArraySongList::Snapshot() {
    std::vector<CSongEntry*> result;
    std::unordered_set<CSongInfo*> seen;
    int32_t ownCount = 0;
    auto collect = [&](const std::vector<CSongEntry*>& entries) {
        for (CSongEntry* entry : entries) {
            CSongInfo* song = entry->GetSongInfo();
            // A song keeps the place where it is met first, so one of the list's own comes before
            // the same song in a sub-list.
            if (!song || !seen.insert(song).second) continue;
            auto* copy = new CSongEntry(song);
            copy->AddRef();
            const auto index = static_cast<int32_t>(result.size());
            // Stored, not set: a new entry changes nothing derived from the list's entries.
            const int32_t position = index + 1;
            copy->GetFieldStore().StoreField(kFieldRowNumber, &position, 0);
            copy->mFromSubList = index >= ownCount;
            result.push_back(copy);
        }
    };
    const std::vector<CSongEntry*> own = CopyEntries();
    ownCount = static_cast<int32_t>(own.size());
    collect(own);
    if (IncludesSubListSongs()) {
        std::vector<CSubSongList*> pending = GetSubLists();
        while (!pending.empty()) {
            CSubSongList* sub = pending.front();
            pending.erase(pending.begin());
            if (auto* list = dynamic_cast<CArraySongList*>(sub)) collect(list->CopyEntries());
            const std::vector<CSubSongList*> below = sub->GetSubLists();
            // Putting the lower lists at the front makes the walk depth first: with S1 holding
            // S1a, and S2 beside S1, the order is S1, S1a, S2.
            pending.insert(pending.begin(), below.begin(), below.end());
        }
    }
    return result;
}

void CArraySongList::FreeSnapshot(std::vector<CSongEntry*>& entries) {
    for (CSongEntry* entry : entries) entry->Release();
    entries.clear();
}

bool CArraySongList::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id != kParentCratesShowSubcrateContentsChanged) return CSubSongList::OnMessage(id, p, q);
    Lock();
    if (!GetSubLists().empty()) {
        // Each list gets the message itself, so each drops its own marked entries. Pulling in is
        // left to the top list, whose call recurses through the tree; if sub-lists pulled as well,
        // their songs would be counted more than once.
        if (p == 0)
            DropSubListEntries();
        else if (!GetParent())
            PullInSubLists();
    }
    Unlock();
    return true;
}
