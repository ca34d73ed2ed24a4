/*
 * Keeps the two change logs of a song list and, above them, the tree of lists with parents and
 * sub-lists. An entry goes into the added log with two references; taking it out moves one to the
 * removed log or has that log take its own, and clearing the logs pays back what is left. The tree
 * operations first change the list itself through the implementation's "Here" methods, then reach
 * into the sub-lists where a removal calls for it, and mark the ancestors modified. Sub-lists and
 * their count change under the list's own sub-list lock, while parent links and bus messages are
 * handled after it is released.
 */
#include "library/SongList.h"

#include "core/MessageBus.h"
#include "media/SongInfo.h"

#include <thread>
#include <unordered_set>
#include <vector>

// --- CSongList -----------------------------------------------------------------------------------

CSongList::CSongList() {
    // A library load logs every one of its songs.
    mAddedLog.SetDoublingGrowth();
    mRemovedLog.SetDoublingGrowth();
}

// ClearLogs works on the log members directly, not through the virtual getters, because the
// derived part of the list is already gone here.
CSongList::~CSongList() {
    mRebuildNeeded = true;
    ClearLogs();
}

// Count() - 1 is the last index, -1 for an empty log, so the entry is appended.
void CSongList::LogAdded(CSongEntry* entry) {
    if (!entry) return;
    entry->AddRef();
    entry->AddRef();
    mAddedLog.InsertAfter(entry, mAddedLog.Count() - 1);
}

// An entry added and removed between two looks of a view goes from two references in the added log
// to one in the removed log, which ClearLogs later releases.
void CSongList::LogRemoved(CSongEntry* entry) {
    if (!entry) return;
    const bool unseen = mAddedLog.IndexOf(entry) >= 0;
    mRemovedLog.InsertAfter(entry, mRemovedLog.Count() - 1);
    if (unseen) {
        // No view made a row of it: the removed log keeps one of the added log's two references.
        mAddedLog.Remove(entry);
        entry->Release();
    } else {
        // A view's row may hold the entry: the removed log takes its own reference.
        entry->AddRef();
    }
}

// From two entries on, sets replace the search of the added log that LogRemoved makes for each
// entry. That path dereferences every pointer, so the entries must not be null, and they must
// differ, since each one listed adds its own slot to the removed log.
void CSongList::LogRemovedAll(const std::vector<CSongEntry*>& entries) {
    if (entries.size() < 2) {
        for (CSongEntry* entry : entries) LogRemoved(entry);
        return;
    }
    const std::unordered_set<CSongEntry*> leaving(entries.begin(), entries.end());
    // The leaving entries no view made a row of: each leaves the added log at its first slot.
    std::unordered_set<CSongEntry*> unseen;
    std::vector<void*> kept;
    kept.reserve(static_cast<size_t>(mAddedLog.Count()));
    for (int32_t i = 0; i < mAddedLog.Count(); ++i) {
        auto* entry = static_cast<CSongEntry*>(mAddedLog.At(i));
        // Only the first slot of a leaving entry is dropped, because the second insert into unseen
        // fails. With A leaving, an added log of A, B, A, C keeps B, A, C.
        if (leaving.count(entry) != 0 && unseen.insert(entry).second) continue;
        kept.push_back(entry);
    }
    // When no leaving entry was in the added log, the log is already right and is not rebuilt.
    if (!unseen.empty()) {
        mAddedLog.Reset();
        for (void* entry : kept) mAddedLog.InsertAfter(entry, mAddedLog.Count() - 1);
    }
    for (CSongEntry* entry : entries) {
        mRemovedLog.InsertAfter(entry, mRemovedLog.Count() - 1);
        // The removed log keeps one of the added log's two references, or takes its own.
        if (unseen.count(entry) != 0)
            entry->Release();
        else
            entry->AddRef();
    }
}

void CSongList::ClearLogs() {
    mModified = true;
    // The removed log's own references: the rows of a view keep theirs until the view drops them.
    for (int32_t i = 0; i < mRemovedLog.Count(); ++i) static_cast<CSongEntry*>(mRemovedLog.At(i))->Release();
    mRemovedLog.Reset();
    // An entry still in the added log holds both of its references: no view made a row of it.
    for (int32_t i = 0; i < mAddedLog.Count(); ++i) {
        // Two releases match the two AddRef calls of LogAdded.
        auto* entry = static_cast<CSongEntry*>(mAddedLog.At(i));
        entry->Release();
        entry->Release();
    }
    mAddedLog.Reset();
}

// --- CSubSongList --------------------------------------------------------------------------------

namespace {

// A temporary list of songs, each held by a reference until it is let go.
class HeldSongs {
public:
    ~HeldSongs() {
        for (CSongInfo* song : mSongs) song->Release();
    }
    // A song added twice is held twice and released twice, so the counts balance without a
    // duplicate check.
    void Add(CSongInfo* song) {
        if (!song) return;
        song->AddRef();
        mSongs.push_back(song);
    }
    const std::vector<CSongInfo*>& Songs() const { return mSongs; }

private:
    std::vector<CSongInfo*> mSongs;
};

}  // namespace

CSubSongList::CSubSongList() { SubscribeInternalMessage(kRefreshSongListContents, this); }

// The refresh subscription goes first, so no refresh reaches a list being taken apart. Posted
// messages are cancelled last because kSubSongListAdded carries this pointer and may still be
// waiting in the queue.
CSubSongList::~CSubSongList() {
    UnsubscribeInternalMessage(kRefreshSongListContents, this);
    if (mParent)
        mParent->RemoveSubList(this);
    SetDepth(0);
    DetachAllSubLists();
    CancelPostedMessagesAbout(this);
}

void CSubSongList::MarkModifiedChain(CSubSongList* list, bool downward) {
    if (!list) return;
    list->mModified = true;
    if (!downward) {
        for (CSubSongList* up = list->mParent; up; up = up->mParent) up->mModified = true;
        return;
    }
    list->ForEachSubList([](CSubSongList* sub) { MarkModifiedChain(sub, true); });
}

void CSubSongList::MarkChain() {
    mModified = true;
    if (mParent) MarkModifiedChain(mParent, false);
}

// A refused song leaves the modified flags as they were.
bool CSubSongList::AddSong(CSongInfo* song, bool journal) {
    const bool added = AddSongHere(song, journal);
    if (added) MarkChain();
    return added;
}

void CSubSongList::RemoveSong(CSongInfo* song, bool alsoFromSubLists) {
    RemoveSongHere(song, alsoFromSubLists);
    if (alsoFromSubLists) RemoveSongFromSubLists(song);
    MarkChain();
}

// The outermost flag is true for this list alone; the sub-lists get false from
// RemoveSongsFromSubLists.
void CSubSongList::RemoveSongs(CLinkedContainerList& songs, bool journal) {
    RemoveSongsHere(songs, journal, true);
    RemoveSongsFromSubLists(songs, journal);
    MarkChain();
}

void CSubSongList::RemoveEntry(CSongEntry* entry, bool journal) {
    if (!entry) return;
    CSongInfo* song = entry->GetSongInfo();
    // The removal may free the entry and with it the last hold on the song, so the song is fetched
    // and referenced beforehand.
    if (song) song->AddRef();
    RemoveEntryHere(entry, journal);
    MarkChain();
    if (song) song->Release();
}

// The songs are collected before the removal, since the entries may not outlive it. Each song then
// leaves the sub-lists with all its occurrences there, not just one per removed entry.
void CSubSongList::RemoveEntries(CLinkedContainerList& entries, bool journal) {
    HeldSongs songs;
    entries.Lock();
    for (void* item = entries.First(); item; item = entries.Next())
        songs.Add(static_cast<CSongEntry*>(item)->GetSongInfo());
    entries.Unlock();
    RemoveEntriesHere(entries, journal);
    for (CSongInfo* song : songs.Songs()) {
        RemoveSongFromSubLists(song);
        if (mParent) MarkChain();
    }
}

void CSubSongList::RemoveSongFromSubLists(CSongInfo* song) {
    if (!song) return;
    ForEachSubList([song](CSubSongList* sub) {
        if (sub->ContainsSong(song)) sub->RemoveSongHere(song, true);
    });
    // The descent also enters sub-lists that lack the song, as a list further down may still hold
    // it.
    ForEachSubList([song](CSubSongList* sub) { sub->RemoveSongFromSubLists(song); });
}

void CSubSongList::RemoveSongsFromSubLists(CLinkedContainerList& songs, bool journal) {
    ForEachSubList([&songs, journal](CSubSongList* sub) {
        CLinkedContainerList held;
        held.SetRefuseDuplicates(false);
        songs.Lock();
        for (void* item = songs.First(); item; item = songs.Next())
            if (sub->ContainsSong(static_cast<CSongInfo*>(item))) held.PushBack(item);
        songs.Unlock();
        // The lock of songs is released by now, so the removal runs without it, and a sub-list
        // that holds none of the songs is not called.
        if (!held.IsEmpty()) sub->RemoveSongsHere(held, journal, false);
        // The full list goes down, not the filtered one. With songs A and B, a sub-list holding A
        // and its child holding B, the sub-list removes A and the child still gets B.
        sub->RemoveSongsFromSubLists(songs, journal);
    });
}

bool CSubSongList::HasSubList(CSubSongList* list) {
    mSubLists.Lock();
    const bool has = list && mSubLists.Contains(list);
    mSubLists.Unlock();
    return has;
}

bool CSubSongList::IsInSubTree(CSubSongList* list) {
    if (!list || list == this) return false;
    bool found = false;
    ForEachSubList([&found, list](CSubSongList* sub) {
        // The walk cannot be stopped early, so once found is set the remaining sub-lists are
        // passed over without a search.
        if (!found && (sub == list || sub->IsInSubTree(list))) found = true;
    });
    return found;
}

bool CSubSongList::SetParent(CSubSongList* newParent) {
    // Under one of its own sub-lists the list would be its own ancestor.
    if (newParent == this || IsInSubTree(newParent)) return false;
    // The old link is cut before the new one is made, so the list is never in two parents. Setting
    // the same parent again moves the list to the end of its sub-lists.
    if (mParent) mParent->RemoveSubList(this);
    if (newParent) newParent->AddSubList(this);
    // Under a parent of depth 2 the list gets 3 and its own sub-lists 4. AddSubList does not touch
    // the depth, so it is set here.
    SetDepth(newParent ? newParent->GetDepth() + 1 : 0);
    return true;
}

void CSubSongList::SetDepth(int32_t depth) {
    mDepth = depth;
    ForEachSubList([depth](CSubSongList* sub) { sub->SetDepth(depth + 1); });
}

// The old mParent decides whether to subscribe, so it is overwritten last. Going from one parent
// straight to another keeps the subscriptions, and null to null does nothing.
void CSubSongList::SetParentPointer(CSubSongList* list) {
    if (list == this) return;
    if (list && !mParent) {
        SubscribeInternalMessage(kRemovedSongFromSongList, this);
        SubscribeInternalMessage(kRemovedSongsFromSongList, this);
    } else if (!list && mParent) {
        UnsubscribeInternalMessage(kRemovedSongFromSongList, this);
        UnsubscribeInternalMessage(kRemovedSongsFromSongList, this);
    }
    mParent = list;
}

void CSubSongList::AddSubList(CSubSongList* list) {
    if (!list || list == this) return;
    mSubLists.Lock();
    const bool added = !mSubLists.Contains(list) && mSubLists.PushBack(list);
    if (added) ++mSubListCount;
    mSubLists.Unlock();
    if (!added) return;
    // The bus subscriptions of the new link are made outside the lock: leaving a bus list waits for
    // the calls in flight on other threads.
    list->SetParentPointer(this);
    PostBusMessage(kSubSongListAdded, reinterpret_cast<intptr_t>(list), reinterpret_cast<intptr_t>(this));
    MarkChain();
}

void CSubSongList::RemoveSubList(CSubSongList* list) {
    if (!list || list == this) return;
    mSubLists.Lock();
    const bool held = mSubLists.Contains(list) != nullptr;
    if (held) {
        mSubLists.Remove(list);
        --mSubListCount;
    }
    mSubLists.Unlock();
    if (!held) return;
    list->SetParentPointer(nullptr);
    MarkChain();
    // Sent once the link is cut and the chain marked, so listeners find the tree in its new shape.
    BroadcastMessage(kSubSongListRemoved, reinterpret_cast<intptr_t>(list), reinterpret_cast<intptr_t>(this));
}

// The pointers are copied and the list emptied under the lock, but the parent links are cleared
// after it, since that leaves bus lists and may wait for other threads. No message is sent and
// nothing is marked modified.
void CSubSongList::DetachAllSubLists() {
    std::vector<CSubSongList*> detached;
    mSubLists.Lock();
    for (void* item = mSubLists.First(); item; item = mSubLists.Next()) detached.push_back(static_cast<CSubSongList*>(item));
    mSubLists.RemoveAll();
    mSubListCount = 0;
    mSubLists.Unlock();
    for (CSubSongList* sub : detached) sub->SetParentPointer(nullptr);
}

// Two sub-lists, one of which has three of its own, give 2 + 3 = 5.
int32_t CSubSongList::CountSubListsInTree() {
    int32_t count = mSubListCount;
    ForEachSubList([&count](CSubSongList* sub) { count += sub->CountSubListsInTree(); });
    return count;
}

int32_t CSubSongList::CountSubListsInTreeLocked() {
    LockTree();
    const int32_t count = CountSubListsInTree();
    UnlockTree();
    return count;
}

std::vector<CSubSongList*> CSubSongList::GetSubLists() {
    std::vector<CSubSongList*> subs;
    mSubLists.Lock();
    subs.reserve(static_cast<size_t>(mSubLists.Count()));
    mSubLists.FindItem([&subs](void* item) {
        subs.push_back(static_cast<CSubSongList*>(item));
        return false;
    });
    mSubLists.Unlock();
    return subs;
}

// On failure the locks already taken stay in taken, and the caller must release them.
bool CSubSongList::TryLockBelow(std::vector<CSubSongList*>& taken) {
    // The parent's lock is held: its sub-lists cannot leave it meanwhile.
    bool all = true;
    mSubLists.FindItem([&taken, &all](void* item) {
        auto* sub = static_cast<CSubSongList*>(item);
        if (!sub->mSubLists.TryLock()) {
            all = false;
            return true;
        }
        // Recorded before the descent, so the caller also releases this lock when one further down
        // is busy. For sub-lists A (with child A1) and B the order is A, A1, B.
        taken.push_back(sub);
        if (!sub->TryLockBelow(taken)) {
            all = false;
            return true;
        }
        return false;
    });
    return all;
}

void CSubSongList::LockTree() {
    mSubLists.Lock();
    std::vector<CSubSongList*> taken;
    while (!TryLockBelow(taken)) {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->mSubLists.Unlock();
        taken.clear();
        // Whoever holds a lock below lets it go soon: it never waits for this tree while holding it.
        std::this_thread::yield();
    }
    // Stored while this list's own lock is held, which guards mTreeHolds. Each nested LockTree
    // pushes its own record, so UnlockTree releases exactly what the matching call took, even if
    // the tree has changed shape since.
    mTreeHolds.push_back(std::move(taken));
}

bool CSubSongList::TryLockTree() {
    if (!mSubLists.TryLock()) return false;
    std::vector<CSubSongList*> taken;
    if (!TryLockBelow(taken)) {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->mSubLists.Unlock();
        mSubLists.Unlock();
        return false;
    }
    mTreeHolds.push_back(std::move(taken));
    return true;
}

void CSubSongList::UnlockTree() {
    if (!mTreeHolds.empty()) {
        // The record is taken out before the own lock is released, as another thread may push its
        // own right after.
        const std::vector<CSubSongList*> taken = std::move(mTreeHolds.back());
        mTreeHolds.pop_back();
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->mSubLists.Unlock();
    }
    mSubLists.Unlock();
}

// The reference points into mTreeHolds, so it must not be used after a further LockTree or an
// UnlockTree of this list.
const std::vector<CSubSongList*>& CSubSongList::GetLockedTree() const {
    static const std::vector<CSubSongList*> kNone;
    return mTreeHolds.empty() ? kNone : mTreeHolds.back();
}

bool CSubSongList::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id != kRefreshSongListContents) return false;
    // The forwarded message carries this pointer as its flag, which is never zero, so the parent
    // forwards it too, until a list without a parent ends the climb. From depth 2 that takes two
    // posts.
    if (q != 0 && p == reinterpret_cast<intptr_t>(this) && mParent)
        PostBusMessage(kRefreshSongListContents, reinterpret_cast<intptr_t>(mParent), reinterpret_cast<intptr_t>(this));
    return true;
}
