// CCrateManager: the crate tree of the library (global gCrateManager, made before the database
// manager and deleted after it). It owns every crate of every volume in one list kept in tree order
// (each crate directly followed by its sub-crates), finds crates by full name and makes them with
// the parents their "%%" names imply, and counts the volumes still loading their library and the
// crates read from their files.
//
// So far: the list with its two locks, look-up and creation by name, moving a crate in the list,
// sorting into tree order (kSortCrates, kReorderedCrates), and the two counters. The built-in lists,
// new and deleted crates, drops and the library-wide song changes come with the crate work.
//
// Threads: any. The crate list's lock and then the manager lock (LockCrates) guard the list; the
// drive threads make crates while they load.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CCrate;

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
    // Appends every crate, in tree order, to the list (its refusal of duplicates is suspended
    // meanwhile). Callers hold LockCrates.
    void CollectCrates(CLinkedContainerList& list);
    // The crate of exactly that full name (case counts), or null.
    CCrate* FindCrateByName(std::u16string_view fullName);
    bool CrateExists(std::u16string_view fullName) { return FindCrateByName(fullName) != nullptr; }
    // The crate of that full name, made when missing together with the parents its "%%" parts name
    // (each posted with kAddedCrate); null for an empty name.
    CCrate* FindOrCreateCrate(std::u16string_view fullName);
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

    // kSortCrates, kReorderedCrates: SortCrates.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    CCrate* FindLocked(std::u16string_view fullName);

    CLinkedContainerList mCrates;  // CCrate*, owned, tree order
    CLock mManagerLock;
    CLock mReorderLock;
    std::atomic<bool> mShowSubListSongs{false};
    std::atomic<int32_t> mLoadingDrives{0};
    std::atomic<int32_t> mCratesRead{0};
};

// Null until the global managers are made.
extern CCrateManager* gCrateManager;
