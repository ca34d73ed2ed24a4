// CCrateManager: the crate tree of the library (global gCrateManager, made before the database
// manager and deleted after it). It owns every crate of every volume in one list kept in tree order
// (each crate directly followed by its sub-crates), finds crates by full name and makes them with
// the parents their "%%" names imply, names new crates "crate 1", "crate 2" and on, moves crates in
// the tree (never under their own sub-tree, never onto a name another crate has), applies the
// library-wide song removals and replacements to every crate, and makes crates from what is dropped
// on the "Add Crate Button". The "Track Stack" is its own crate, kept in no file and in no list; so
// are the two built-in smart crates "All Audio..." (every song of the library that is not a video
// file) and "All Videos..." (every video file), which the smart crate manager fills and keeps up to
// date like any smart crate. It counts the volumes still loading their library, the crates read from
// their files and the crates the user made.
//
// Threads: any. The crate list's lock and then the manager lock (LockCrates) guard the list; the
// drive threads make crates while they load.
//
// Lock order, one for the whole library; a thread that holds one of these takes only those below it:
//   0. a volume's crate order write (CDriveContainer::WriteCrateOrder; nothing calls it under 1-5);
//   1. the crate list's lock, then the manager lock (LockCrates);
//   2. a crate's lock (the lock of its whole tree, CCrate::Lock);
//   3. a crate's own small locks (its drives, columns, name), each taken alone;
//   4. a volume's crate-file flush lock (held while its thread appends, and to delete a journal),
//      its crate journal list (CDriveContainer::FindOrCreateCrateJournal and the other journal
//      lookups), then a journal's queue of changes;
//   5. the database manager's drive list (a crate finds a song's volume through it).
// Adding a song to a crate (step 2) queues it on the crate's journal (step 4); the save at exit
// therefore asks the crates about their songs only after letting go of the journal list, and the
// crate orders are written after letting go of the drive list.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CCrate;
class CSmartCrate;
class CSongInfo;
class CSongReviewSession;

// One item dropped on the "Add Crate Button": a song file (with the song the drag carried, if any),
// a folder, an M3U playlist or a history session.
struct CrateDropItem {
    enum Kind : int32_t { kFile = 0, kFolder = 1, kPlaylist = 2, kHistorySession = 3 };
    int32_t kind = kFile;
    std::u16string path;
    CSongInfo* song = nullptr;  // not owned; used when no song can be had from the path
    CSongReviewSession* session = nullptr;  // not owned; for kHistorySession
};

class CCrateManager : public CMessageReceiver {
public:
    CCrateManager();
    // Deletes every crate.
    ~CCrateManager() override;
    CCrateManager(const CCrateManager&) = delete;
    CCrateManager& operator=(const CCrateManager&) = delete;

    // The crate list's lock, then the manager lock; let go in the same order.
    void LockCrates();
    void UnlockCrates();
    // LockCrates without waiting: false, holding neither lock, when either is busy.
    bool TryLockCrates();
    // Appends every crate, in tree order, to the list (its refusal of duplicates is suspended
    // meanwhile). Callers hold LockCrates.
    void CollectCrates(CLinkedContainerList& list);
    // The crate of exactly that full name (case counts), or null.
    CCrate* FindCrateByName(std::u16string_view fullName);
    bool CrateExists(std::u16string_view fullName) { return FindCrateByName(fullName) != nullptr; }
    // The crate of that full name, made when missing together with the parents its "%%" parts name
    // (each posted with kAddedCrate); null for an empty name.
    CCrate* FindOrCreateCrate(std::u16string_view fullName);
    // The smart crate of that full name, made when missing (posted with kAddedCrate and handed to
    // the smart crate manager); smart crates have no parents. Null for an empty name or a name that a
    // plain crate has.
    CCrate* FindOrCreateSmartCrate(std::u16string_view fullName);
    // The name itself when no crate has it, else the name followed by " 1", " 2", ... until it is free.
    std::u16string MakeUniqueCrateName(const std::u16string& base);
    // A new crate "crate N", N the lowest free number from 1 to 999 (null when all are taken), posted
    // with kAddedCrate, kFocusOnCrate and kWriteCrateProperties; with `announceOrder` kReorderedCrates
    // too. Counted.
    CCrate* NewCrate(bool announceOrder);
    // Takes the crate out of the list, deletes it with its sub-crates and files, and destroys it.
    void DeleteCrate(CCrate* crate);
    // Whether the crate may go under the new parent (null: the top level); a refusal is told on the
    // status bar ("You can't drop the crate here because a crate with the same name already exists",
    // "You can't move the crate to be a subcrate of itself").
    bool CanMoveCrate(CCrate* crate, CCrate* newParent);
    // Moves the crate under the new parent when CanMoveCrate allows it; its full name, its sub-crates'
    // and their files follow.
    bool MoveCrate(CCrate* crate, CCrate* newParent);
    // The manager's own crate "Track Stack", in no file.
    CCrate* GetTrackStack() { return mTrackStack; }
    // The built-in smart crates "All Audio..." and "All Videos...", in no file and in no list.
    CSmartCrate* GetAllAudio() { return mAllAudio; }
    CSmartCrate* GetAllVideos() { return mAllVideos; }
    // Whether the list is "All Audio..." or "All Videos...".
    bool IsBuiltInSmartCrate(const CCrate* list) const;
    // At the start of the exit: the two built-in smart crates stop following the library and drop
    // their rules, so that the songs leaving the library meanwhile are not tested again.
    void StopBuiltInSmartCrates();
    // Whether the "Track Stack" or any crate holds the song. Callers hold LockCrates.
    bool IsSongInAnyCrate(CSongInfo* song);
    // The number of entries of the song's path in all crates and the "Track Stack".
    int32_t CountSongInCrates(CSongInfo* song);
    // kRemoveSongs: every top-level crate (and through it its sub-crates), then the "Track Stack",
    // "All Audio..." and "All Videos...", removes the songs.
    void RemoveSongsEverywhere(CLinkedContainerList& songs, bool journal);
    // kRemoveAllSongs: "All Audio...", "All Videos...", every top-level crate and the "Track Stack"
    // are emptied; sub-crates keep their entries.
    void ClearAllCrates();
    // kRecycleSongs: every crate that holds the song, then the "Track Stack" and the two built-in
    // smart crates, removes it.
    void RemoveSongEverywhere(CSongInfo* song);
    // Every crate that holds the old song, then the "Track Stack" and the two built-in smart crates,
    // puts the new one in its place.
    void ReplaceSongEverywhere(CSongInfo* oldSong, CSongInfo* newSong);
    // Adds the song to the crate "Recorded", made when missing (kAddedCrate, kChangedCrates).
    void AddToRecordedCrate(CSongInfo* song);
    bool IsInRecordedCrate(CSongInfo* song);
    // A crate named after the history session (its file-safe name, made unique) holding the songs of
    // its entries: only those that passed the play threshold while the history hides unplayed
    // tracks. Posts kReorderedCrates with the crate. Nothing for a session without a name. The
    // caller holds the history manager's table lock (the entries are walked with the session's
    // cursor).
    bool CreateCrateFromSession(CSongReviewSession* session);
    // A drop on the "Add Crate Button". Sessions dragged from the history (a drop whose first item is
    // a session is a drop of sessions) each make their crate, under the history's table lock and
    // holding a use of their entries meanwhile; kChangedCrates follows. Otherwise the files make one
    // new crate together; each folder and each playlist fills a crate named after it (its name
    // without the extension for a playlist), a new numbered one when that name is taken.
    // kChangedCrates and kReorderedCrates (the crate made for the files, or null) follow.
    void CreateCratesFromDrop(const std::vector<CrateDropItem>& items);
    // The crates the user made, less those deleted.
    int32_t GetCrateCount() const { return mCrateCount.load(std::memory_order_acquire); }

    // Moves the crate directly after the anchor in the list (to the front for no anchor); false when
    // the crate or the anchor is not in the list.
    bool MoveCrateAfter(CCrate* crate, CCrate* anchor);
    // Puts the list in tree order: each crate directly followed by its sub-tree, siblings keeping
    // their order.
    void SortCrates();

    // Whether crates also hold the tracks of their sub-crates; a change is broadcast with
    // kParentCratesShowSubcrateContentsChanged (the new state) so that every crate follows.
    bool IsShowingSubListSongs() const { return mShowSubListSongs.load(std::memory_order_acquire); }
    void SetShowingSubListSongs(bool show);

    // Volumes whose drive thread is loading their library.
    void BeginDriveLoad() { mLoadingDrives.fetch_add(1, std::memory_order_acq_rel); }
    void EndDriveLoad();
    int32_t GetLoadingDriveCount() const { return mLoadingDrives.load(std::memory_order_acquire); }
    // Crates read from their files.
    void CountCrateRead() { mCratesRead.fetch_add(1, std::memory_order_acq_rel); }
    // Lowers the count when it is above 0.
    void UncountCrateRead();
    int32_t GetCratesReadCount() const { return mCratesRead.load(std::memory_order_acquire); }

    // kSortCrates, kReorderedCrates: SortCrates (for kReorderedCrates every volume's thread then
    // writes its crate order); kRemoveCrate: the crate leaves the list; kReplaceSong: ReplaceSongEverywhere.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    CCrate* FindLocked(std::u16string_view fullName);
    // The crates of the list, in order, taken under LockCrates.
    std::vector<CCrate*> CopyCrates();
    // The lists outside the crate list: the "Track Stack" and the two built-in smart crates.
    std::vector<CCrate*> BuiltInLists();
    // A crate named after a dropped folder or playlist: a new numbered one when the name is empty or
    // taken.
    CCrate* CrateForDrop(const std::u16string& name);

    CLinkedContainerList mCrates;  // CCrate*, owned, tree order
    CCrate* mTrackStack = nullptr;  // owned
    CSmartCrate* mAllAudio = nullptr;  // owned
    CSmartCrate* mAllVideos = nullptr;  // owned
    CLock mManagerLock;
    CLock mReorderLock;
    std::atomic<bool> mShowSubListSongs{false};
    std::atomic<int32_t> mLoadingDrives{0};
    std::atomic<int32_t> mCratesRead{0};
    std::atomic<int32_t> mCrateCount{0};
};

// Null until the global managers are made.
extern CCrateManager* gCrateManager;
