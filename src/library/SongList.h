// Song lists: every collection of songs of the library (the song database of all songs, the crates
// and smart crates, the browser's lists). CSongList is their common interface: cursor iteration over
// the songs of the list's entries (CSongEntry, one per occurrence of a song), additions and removals,
// membership, a lock, a modified flag, and two change logs through which the track list views learn
// which entries came and went since they last looked. CSubSongList adds the tree of crates: a list
// may have a parent and sub-lists; a change marks the whole ancestor chain modified, removals reach
// into the sub-lists, and locking any list of a tree locks the whole tree from its root.
//
// Reference rules of the logs (entries are reference counted): LogAdded takes two references, one
// for the view's row and one that the view releases once it has made the row. The removed log holds
// a reference of its own for each of its entries, apart from any row's: LogRemoved takes one, or, for
// an entry still in the added log (no view saw it), drops it from there and keeps one of its two. A
// view releases one reference per removed entry, and the one of the entry's row when it drops it.
// So the list may empty its logs at any time (a clear, its end) without taking a row's reference.
//
// Threads: readers iterate only between Lock and Unlock (the cursor is the list's own, so two walks
// of one list never overlap). LockTree waits for the list's own sub-list lock only; the locks below
// it are tried, parents before children, and when one is busy every one taken is let go and tried
// again: a tree whose shape changes (a crate moved under another) can then never deadlock two
// threads that lock it. Walks of the sub-lists look at a copy of each list's sub-lists taken under
// its lock, so they hold no two locks at once; they run while the tree is locked, or on the thread
// that changes its shape. The logs are read and emptied by the views on the GUI thread. Lists are
// deleted on the GUI thread: their destructor cancels the bus messages posted about them.
#pragma once

#include "core/ArrayContainerList.h"
#include "core/LinkedContainerList.h"
#include "core/MessageReceiver.h"

#include <cstdint>
#include <vector>

class CSongEntry;
class CSongInfo;

class CSongList {
public:
    CSongList();
    // Sets the rebuild flag, releases what the logs hold and deletes them.
    virtual ~CSongList();
    CSongList(const CSongList&) = delete;
    CSongList& operator=(const CSongList&) = delete;

    // The song of the first entry (the cursor on it); null when empty.
    virtual CSongInfo* First() = 0;
    // The song of the entry after the cursor; null past the end.
    virtual CSongInfo* Next() = 0;
    // The song at the 0-based position; null past the end.
    virtual CSongInfo* SeekTo(int32_t position) = 0;
    virtual int32_t GetCount() = 0;
    // Removes every entry of the song; with `alsoFromSubLists` also from every sub-list, at every depth.
    virtual void RemoveSong(CSongInfo* song, bool alsoFromSubLists) = 0;
    // Removes every entry of each song of the list (of CSongInfo*); the journal flag asks a crate to
    // record the change in its crate files.
    virtual void RemoveSongs(CLinkedContainerList& songs, bool journal) = 0;
    virtual void RemoveEntry(CSongEntry* entry, bool journal) = 0;
    // The list holds CSongEntry*.
    virtual void RemoveEntries(CLinkedContainerList& entries, bool journal) = 0;
    // Appends an entry of the song; false when refused (a song already held by a list without
    // duplicates).
    virtual bool AddSong(CSongInfo* song, bool journal) = 0;
    // Moves the entry next to the anchor.
    virtual bool MoveEntry(CSongEntry* entry, CSongEntry* anchor) = 0;
    // Puts the new song in the old one's place, in the sub-lists first.
    virtual bool ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong) = 0;
    virtual bool ContainsEntry(CSongEntry* entry) = 0;
    virtual bool ContainsSong(CSongInfo* song) = 0;
    // How many entries hold the song.
    virtual int32_t GetSongCount(CSongInfo* song) = 0;
    virtual CSongEntry* FindEntry(CSongInfo* song) = 0;
    // Reverses the order; nothing in this base.
    virtual void Reverse() {}
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
    virtual bool IsLocked() = 0;
    virtual bool IsModified() { return mModified; }
    virtual void ClearModified() { mModified = false; }
    // A crate marks itself for saving; nothing in this base.
    virtual void MarkForSaving() {}
    // Renumbers the entries when an earlier change asked for it; nothing in this base.
    virtual void RenumberIfNeeded() {}
    // The logs, of CSongEntry*; the views empty them.
    virtual CArrayContainerList& GetAddedLog() { return mAddedLog; }
    virtual CArrayContainerList& GetRemovedLog() { return mRemovedLog; }
    virtual void LogAdded(CSongEntry* entry);
    virtual void LogRemoved(CSongEntry* entry);
    // LogRemoved for each of many different entries, in one pass over the added log: a volume may
    // take 100 000 songs with it.
    void LogRemovedAll(const std::vector<CSongEntry*>& entries);

    bool IsRebuildNeeded() const { return mRebuildNeeded; }
    void ClearRebuildNeeded() { mRebuildNeeded = false; }

protected:
    // After the list was emptied as a whole, and at its end: sets the modified flag and releases what
    // the logs hold.
    void ClearLogs();
    void SetRebuildNeeded() { mRebuildNeeded = true; }

    bool mModified = false;

private:
    bool mRebuildNeeded = false;
    CArrayContainerList mAddedLog{100, 100};
    CArrayContainerList mRemovedLog{100, 100};
};

class CSubSongList : public CSongList, public CMessageReceiver {
public:
    CSubSongList();
    // Leaves its parent, gives up its sub-lists (they are not deleted) and its bus subscriptions.
    ~CSubSongList() override;

    // The implementation's own changes of this list alone; CSongList's operations are built on them.
    virtual void RemoveSongHere(CSongInfo* song, bool journal) = 0;
    virtual void RemoveSongsHere(CLinkedContainerList& songs, bool journal, bool outermost) = 0;
    virtual void RemoveEntryHere(CSongEntry* entry, bool journal) = 0;
    virtual void RemoveEntriesHere(CLinkedContainerList& entries, bool journal) = 0;
    virtual bool AddSongHere(CSongInfo* song, bool journal) = 0;
    virtual bool InsertSongHere(CSongInfo* song, int32_t position) = 0;

    // Whether the list is a direct sub-list.
    virtual bool HasSubList(CSubSongList* list);
    // Moves the list under the new parent (null: none). Refused, nothing changed, when the new
    // parent is this list or lies in its sub-tree.
    virtual bool SetParent(CSubSongList* newParent);
    virtual int32_t GetDepth() { return mDepth; }
    // Sets the depth and gives every sub-list, recursively, the depth below.
    virtual void SetDepth(int32_t depth);
    // Sets the parent link alone; a list that gains a parent joins the two removal messages, one
    // that loses it leaves them.
    virtual void SetParentPointer(CSubSongList* list);
    // Appends the list as a sub-list (once), posts kSubSongListAdded and marks the chain.
    virtual void AddSubList(CSubSongList* list);
    // Takes the sub-list out, marks the chain and broadcasts kSubSongListRemoved.
    virtual void RemoveSubList(CSubSongList* list);

    // CSongList operations on top of the implementation's.
    void RemoveSong(CSongInfo* song, bool alsoFromSubLists) override;
    void RemoveSongs(CLinkedContainerList& songs, bool journal) override;
    void RemoveEntry(CSongEntry* entry, bool journal) override;
    void RemoveEntries(CLinkedContainerList& entries, bool journal) override;
    bool AddSong(CSongInfo* song, bool journal) override;

    // kRefreshSongListContents (list, forward): a refresh of this list with the forward flag is
    // posted on to its parent, so that it climbs to the root one level per delivery.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    CSubSongList* GetParent() const { return mParent; }
    // Whether the list lies below this one (false for this list itself).
    bool IsInSubTree(CSubSongList* list);
    // Sets the modified flag of the list and of every ancestor, or with `downward` of every
    // descendant.
    static void MarkModifiedChain(CSubSongList* list, bool downward);
    void RemoveSongFromSubLists(CSongInfo* song);
    void RemoveSongsFromSubLists(CLinkedContainerList& songs, bool journal);
    // Lets go of every sub-list.
    void DetachAllSubLists();
    // The number of lists below this one, at every depth.
    int32_t CountSubListsInTree();
    int32_t CountSubListsInTreeLocked();
    // Takes the sub-list locks of the whole tree below and including this list, parent before child;
    // UnlockTree lets them go, child before parent. The same thread may lock a tree again.
    void LockTree();
    void UnlockTree();
    // LockTree without waiting: false, no lock held, when another thread holds one of them.
    bool TryLockTree();
    // The lists below this one whose locks the last LockTree of this thread took, parents first.
    // While the tree is locked.
    const std::vector<CSubSongList*>& GetLockedTree() const;
    // The direct sub-lists, as they are now.
    std::vector<CSubSongList*> GetSubLists();
    // Calls `visit` with every direct sub-list, from a copy of the sub-lists.
    template <class Visit>
    void ForEachSubList(Visit&& visit) {
        for (CSubSongList* sub : GetSubLists()) visit(sub);
    }

protected:
    // This list and its ancestors become modified.
    void MarkChain();

private:
    // Tries the locks of the lists below, parents first, adding each one taken; false at the first
    // busy one.
    bool TryLockBelow(std::vector<CSubSongList*>& taken);

    CLinkedContainerList mSubLists;  // CSubSongList*, direct sub-lists, duplicates refused
    // Per LockTree still held (by the thread that holds this list's lock), the lists it took below.
    std::vector<std::vector<CSubSongList*>> mTreeHolds;
    CSubSongList* mParent = nullptr;
    int32_t mDepth = 0;
    int32_t mSubListCount = 0;
};
