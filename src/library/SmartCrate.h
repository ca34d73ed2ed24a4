// CSmartCrate: a crate whose songs are chosen by rules instead of by hand. It holds the songs of the
// library that pass every rule (match all) or at least one (match any); without rules it holds
// none. It is never journaled: its ".scrate" file (CSmartCrateJournal) holds its settings, its rules,
// its table's columns and its songs, and is written whole.
//
// Its songs are worked out again in the background by gSmartCrateManager: a refresh of this crate
// alone empties it and lists every song of the library as pending; the manager tests the pending
// songs (and the songs it queues for every crate) against the rules, at most 1000 a pass, into the
// matched and unmatched lists, and applies them in one locked step once nothing is left to test, so
// that the crate fills at once rather than song by song. While a refresh runs the crate counts as
// refreshing; kUpdateSmartCrateRefresh (1 or 0, crate) is posted when that changes.
//
// Threads: the rules have their own lock; the pending, matched and unmatched songs share one lock,
// each holding a reference to its song. The settings are atomic. The manager's thread tests and
// applies; the GUI thread starts refreshes and edits. Its songs as CCrate.
#pragma once

#include "library/Crate.h"
#include "library/SmartCrateRule.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CSongInfo;

class CSmartCrate : public CCrate {
public:
    // The most songs tested from the pending list in one pass.
    static constexpr size_t kPassSongs = 1000;

    explicit CSmartCrate(std::u16string fullName);
    // Leaves the manager (after a pass that may be reading it), then lets go of its rules, songs
    // and every song still to be tested or applied.
    ~CSmartCrate() override;

    bool IsSmartCrate() const override { return true; }
    // Leaves the manager, then as a crate (its files deleted, kRemoveCrate broadcast).
    void Delete() override;

    bool IsMatchAll() const { return mMatchAll.load(std::memory_order_acquire); }
    void SetMatchAll(bool matchAll) { mMatchAll.store(matchAll, std::memory_order_release); }
    bool IsLiveUpdate() const { return mLiveUpdate.load(std::memory_order_acquire); }
    void SetLiveUpdate(bool liveUpdate) { mLiveUpdate.store(liveUpdate, std::memory_order_release); }

    // False without rules; with match all whether every rule matches, else whether any does.
    bool Matches(CSongInfo* song);
    // Takes the rule, unless an equal one is there already (then it is deleted); false then.
    bool AddRule(std::unique_ptr<CSmartCrateRule> rule);
    void ClearRules();
    // The rules and then the songs.
    void ClearRulesAndSongs();
    int32_t GetRuleCount();
    // Calls `visit` with every rule in order, under the rules' lock.
    template <class Visit>
    void ForEachRule(Visit&& visit) {
        std::lock_guard<std::mutex> guard(mRulesLock);
        for (const std::unique_ptr<CSmartCrateRule>& rule : mRules) visit(*rule);
    }

    // A refresh of this crate: it is emptied and every song of the library waits to be tested.
    // Refreshing until the last of them has been applied.
    void StartRefresh();
    // Tests the given songs (the manager's batch) into the matched and unmatched lists.
    void TestSongs(const std::vector<CSongInfo*>& songs);
    // Tests up to kPassSongs pending songs; true when none is left pending (the refresh then stops
    // counting).
    bool ProcessPending();
    // Whether tested songs wait to be applied.
    bool HasResults();
    // Under the crate's lock: the unmatched songs leave the crate, the matched ones enter it.
    void ApplyResults();
    // Lets go of every song waiting to be tested or applied, and empties the crate.
    void DropPending();
    // Lets go of these songs wherever they wait to be tested or applied.
    void RemovePendingSongs(const std::vector<CSongInfo*>& songs);
    size_t GetPendingCount();

    bool IsRefreshing() const { return mRefreshStarted.load(std::memory_order_acquire) || mBatchRefreshing.load(std::memory_order_acquire); }
    // The manager's batch pass marks the crate while it tests the batch.
    void SetBatchRefreshing(bool refreshing);

private:
    void SetRefreshStarted(bool started);
    // Posts the refreshing state when `change` flips it.
    void ChangeRefreshing(const std::function<void()>& change);
    static void ReleaseAll(std::deque<CSongInfo*>& songs);

    std::atomic<bool> mMatchAll{true};
    std::atomic<bool> mLiveUpdate{true};
    std::mutex mRulesLock;
    std::vector<std::unique_ptr<CSmartCrateRule>> mRules;
    std::mutex mPendingLock;
    std::deque<CSongInfo*> mPendingSongs;
    std::deque<CSongInfo*> mMatchedSongs;
    std::deque<CSongInfo*> mUnmatchedSongs;
    std::mutex mRefreshLock;
    std::atomic<bool> mRefreshStarted{false};
    std::atomic<bool> mBatchRefreshing{false};
};
