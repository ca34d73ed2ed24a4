/*
 * Sorts songs into those that pass a crate's rules and those that fail, and brings the crate's
 * content in line with the outcome. StartRefresh lists the library's songs as pending,
 * ProcessPending and TestSongs move songs into the matched or unmatched list, and ApplyResults
 * carries both lists over to the crate. A listed song brings one reference along, which moves with
 * it and goes back through ReleaseAll. Testing takes the rules' lock while the lists' lock is
 * held, so code that holds the rules' lock must not reach for the lists.
 */
#include "library/SmartCrate.h"

#include "core/MessageBus.h"
#include "library/DatabaseManager.h"
#include "library/SmartCrateManager.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <unordered_set>

CSmartCrate::CSmartCrate(std::u16string fullName) : CCrate(std::move(fullName)) { SetJournaled(false); }

CSmartCrate::~CSmartCrate() {
    // RemoveSmartCrate waits for the lock the manager holds through a whole pass, so once it
    // returns no pass can still be using the lists released below.
    if (gSmartCrateManager) gSmartCrateManager->RemoveSmartCrate(this);
    ClearRulesAndSongs();
    std::lock_guard<std::mutex> guard(mPendingLock);
    ReleaseAll(mPendingSongs);
    ReleaseAll(mMatchedSongs);
    ReleaseAll(mUnmatchedSongs);
}

void CSmartCrate::Delete() {
    if (gSmartCrateManager) gSmartCrateManager->RemoveSmartCrate(this);
    CCrate::Delete();
}

void CSmartCrate::ReleaseAll(std::deque<CSongInfo*>& songs) {
    for (CSongInfo* song : songs) song->Release();
    songs.clear();
}

// --- Rules ----------------------------------------------------------------------------------------

bool CSmartCrate::Matches(CSongInfo* song) {
    if (!song) return false;
    std::lock_guard<std::mutex> guard(mRulesLock);
    // Needed because all_of on an empty range is true: a match-all crate without rules would
    // otherwise take every song.
    if (mRules.empty()) return false;
    if (IsMatchAll())
        return std::all_of(mRules.begin(), mRules.end(), [song](const auto& rule) { return rule->Matches(song); });
    return std::any_of(mRules.begin(), mRules.end(), [song](const auto& rule) { return rule->Matches(song); });
}

bool CSmartCrate::AddRule(std::unique_ptr<CSmartCrateRule> rule) {
    if (!rule) return false;
    std::lock_guard<std::mutex> guard(mRulesLock);
    // The search and the insertion share one lock, so two threads adding equal rules cannot both
    // succeed.
    if (std::any_of(mRules.begin(), mRules.end(), [&rule](const auto& held) { return held->Equals(*rule); })) return false;
    mRules.push_back(std::move(rule));
    return true;
}

void CSmartCrate::ClearRules() {
    std::lock_guard<std::mutex> guard(mRulesLock);
    while (!mRules.empty()) mRules.pop_back();
}

void CSmartCrate::ClearRulesAndSongs() {
    ClearRules();
    Clear();
}

int32_t CSmartCrate::GetRuleCount() {
    std::lock_guard<std::mutex> guard(mRulesLock);
    return static_cast<int32_t>(mRules.size());
}

// --- Refreshing -----------------------------------------------------------------------------------

void CSmartCrate::ChangeRefreshing(const std::function<void()>& change) {
    // The lock keeps the two readings and the change together. With the batch flag still set,
    // clearing the started flag goes from true to true and posts nothing.
    std::lock_guard<std::mutex> guard(mRefreshLock);
    const bool before = IsRefreshing();
    change();
    const bool after = IsRefreshing();
    if (before != after) PostBusMessage(kUpdateSmartCrateRefresh, after ? 1 : 0, reinterpret_cast<intptr_t>(this));
}

void CSmartCrate::SetRefreshStarted(bool started) {
    ChangeRefreshing([this, started] { mRefreshStarted.store(started, std::memory_order_release); });
}

void CSmartCrate::SetBatchRefreshing(bool refreshing) {
    ChangeRefreshing([this, refreshing] { mBatchRefreshing.store(refreshing, std::memory_order_release); });
}

void CSmartCrate::StartRefresh() {
    SetRefreshStarted(true);
    Clear();
    std::deque<CSongInfo*> songs;
    if (gDatabaseManager) {
        gDatabaseManager->ForEachSong([&songs](CSongInfo* song) {
            song->AddRef();
            songs.push_back(song);
        });
    }
    // The old references are gathered here and released after the lock is gone, so that whatever a
    // last Release sets off does not run under mPendingLock.
    std::deque<CSongInfo*> dropped;
    {
        std::lock_guard<std::mutex> guard(mPendingLock);
        // Songs tested under the rules the refresh replaces are tested again.
        for (std::deque<CSongInfo*>* list : {&mPendingSongs, &mMatchedSongs, &mUnmatchedSongs}) {
            dropped.insert(dropped.end(), list->begin(), list->end());
            list->clear();
        }
        mPendingSongs.swap(songs);
    }
    ReleaseAll(dropped);
    if (!gDatabaseManager) SetRefreshStarted(false);
}

void CSmartCrate::TestSongs(const std::vector<CSongInfo*>& songs) {
    std::lock_guard<std::mutex> guard(mPendingLock);
    for (CSongInfo* song : songs) {
        if (!song) continue;
        // The manager hands the same batch to each crate and releases its own references
        // afterwards, so the lists need one of their own.
        song->AddRef();
        (Matches(song) ? mMatchedSongs : mUnmatchedSongs).push_back(song);
    }
}

bool CSmartCrate::ProcessPending() {
    bool empty = false;
    {
        std::lock_guard<std::mutex> guard(mPendingLock);
        // With 2500 songs pending, three passes test 1000, 1000 and 500; the first two answer
        // false, the third true.
        for (size_t n = 0; n < kPassSongs && !mPendingSongs.empty(); ++n) {
            CSongInfo* song = mPendingSongs.front();
            mPendingSongs.pop_front();
            // The reference moves with the song.
            (Matches(song) ? mMatchedSongs : mUnmatchedSongs).push_back(song);
        }
        empty = mPendingSongs.empty();
    }
    if (empty && mRefreshStarted.load(std::memory_order_acquire)) SetRefreshStarted(false);
    return empty;
}

bool CSmartCrate::HasResults() {
    std::lock_guard<std::mutex> guard(mPendingLock);
    return !mMatchedSongs.empty() || !mUnmatchedSongs.empty();
}

void CSmartCrate::ApplyResults() {
    std::deque<CSongInfo*> matched, unmatched;
    {
        // Swapping the lists out keeps mPendingLock from being held while the crate's own lock is
        // taken.
        std::lock_guard<std::mutex> guard(mPendingLock);
        matched.swap(mMatchedSongs);
        unmatched.swap(mUnmatchedSongs);
    }
    if (matched.empty() && unmatched.empty()) return;
    Lock();
    // Removal comes first, so a song that was tested twice with different outcomes, and so is in
    // both lists, ends up in the crate.
    if (!unmatched.empty()) {
        CLinkedContainerList list;
        list.SetRefuseDuplicates(false);
        for (CSongInfo* song : unmatched) list.PushBack(song);
        RemoveSongs(list, false);
    }
    // A song the crate holds already is refused.
    for (CSongInfo* song : matched) AddSong(song, true);
    Unlock();
    ReleaseAll(unmatched);
    ReleaseAll(matched);
}

void CSmartCrate::DropPending() {
    std::deque<CSongInfo*> dropped;
    {
        std::lock_guard<std::mutex> guard(mPendingLock);
        for (std::deque<CSongInfo*>* list : {&mPendingSongs, &mMatchedSongs, &mUnmatchedSongs}) {
            dropped.insert(dropped.end(), list->begin(), list->end());
            list->clear();
        }
    }
    ReleaseAll(dropped);
    Clear();
}

void CSmartCrate::RemovePendingSongs(const std::vector<CSongInfo*>& songs) {
    if (songs.empty()) return;
    const std::unordered_set<CSongInfo*> leaving(songs.begin(), songs.end());
    std::deque<CSongInfo*> dropped;
    {
        std::lock_guard<std::mutex> guard(mPendingLock);
        for (std::deque<CSongInfo*>* list : {&mPendingSongs, &mMatchedSongs, &mUnmatchedSongs}) {
            std::erase_if(*list, [&](CSongInfo* song) {
                if (!leaving.contains(song)) return false;
                // A song listed several times is collected as often, so that each of its
                // references is released.
                dropped.push_back(song);
                return true;
            });
        }
    }
    ReleaseAll(dropped);
}

size_t CSmartCrate::GetPendingCount() {
    std::lock_guard<std::mutex> guard(mPendingLock);
    return mPendingSongs.size();
}
