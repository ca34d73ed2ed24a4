/*
 * Keeps the smart crates up to date with the library from one background task. Messages put songs
 * into the queue or the list of changed songs, or start one crate's refresh, and mark work as
 * pending; DoWork then moves queued songs into a batch, lets each crate test it and applies the
 * results when nothing is left to test. mCratesLock is held through a whole pass, so holding it
 * means that no pass is running, and where mQueueLock or mChangedLock is needed too it is taken
 * first. Each listed song carries a reference that must be released when it leaves.
 */
#include "library/SmartCrateManager.h"

#include "core/LinkedContainerList.h"
#include "core/MessageBus.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SmartCrate.h"
#include "library/SongDatabase.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <unordered_set>

CSmartCrateManager* gSmartCrateManager = nullptr;

namespace {

constexpr int32_t kManagerMessages[] = {kRefreshAllSmartCrates, kChangedSongBpm, kImportFinished, kUpdatedSongInfo,
                                        kChangedSongInfo, kRefreshSmartCrateDelayed, kRemoveSongs, kRemoveAllSongs};

// The songs of the library, each with a reference; only those of the volume unless it is 0.
std::deque<CSongInfo*> LibrarySongs(uint16_t driveId) {
    std::deque<CSongInfo*> songs;
    if (!gDatabaseManager) return songs;
    gDatabaseManager->ForEachSong([&songs, driveId](CSongInfo* song) {
        if (driveId != 0 && song->GetDriveId() != driveId) return;
        song->AddRef();
        songs.push_back(song);
    });
    return songs;
}

}  // namespace

CSmartCrateManager::CSmartCrateManager() : CThreadedTask(StandardThreadProcedure) {
    for (int32_t id : kManagerMessages) SubscribeInternalMessage(id, this);
    StartThread();
}

CSmartCrateManager::~CSmartCrateManager() {
    // The order matters: with the thread stopped no pass can run, and with the messages
    // unsubscribed nothing refills the queues that are emptied next.
    StopThread();
    for (int32_t id : kManagerMessages) UnsubscribeInternalMessage(id, this);
    std::deque<CSongInfo*> released;
    {
        std::lock_guard<std::mutex> guard(mCratesLock);
        mSmartCrates.clear();
        TakeQueuedSongs(released, true);
    }
    ReleaseAll(released);
}

// The songs are appended with their references, which the caller then has to release. The two
// locks are taken one after the other, never together.
void CSmartCrateManager::TakeQueuedSongs(std::deque<CSongInfo*>& songs, bool changedToo) {
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        songs.insert(songs.end(), mQueue.begin(), mQueue.end());
        mQueue.clear();
        songs.insert(songs.end(), mBatch.begin(), mBatch.end());
        mBatch.clear();
    }
    if (!changedToo) return;
    std::lock_guard<std::mutex> guard(mChangedLock);
    songs.insert(songs.end(), mChangedSongs.begin(), mChangedSongs.end());
    mChangedSongs.clear();
}

void CSmartCrateManager::ReleaseAll(std::deque<CSongInfo*>& songs) {
    for (CSongInfo* song : songs)
        if (song) song->Release();
    songs.clear();
}

// --- Crates ---------------------------------------------------------------------------------------

void CSmartCrateManager::AddSmartCrate(CSmartCrate* crate) {
    if (!crate) return;
    std::lock_guard<std::mutex> guard(mCratesLock);
    if (std::find(mSmartCrates.begin(), mSmartCrates.end(), crate) == mSmartCrates.end()) mSmartCrates.push_back(crate);
}

void CSmartCrateManager::RemoveSmartCrate(CSmartCrate* crate) {
    // Blocks while a pass runs; a caller that already holds mCratesLock would deadlock.
    std::lock_guard<std::mutex> guard(mCratesLock);
    std::erase(mSmartCrates, crate);
}

std::vector<CSmartCrate*> CSmartCrateManager::GetSmartCrates() {
    std::lock_guard<std::mutex> guard(mCratesLock);
    return mSmartCrates;
}

bool CSmartCrateManager::HasCrates() {
    std::lock_guard<std::mutex> guard(mCratesLock);
    return !mSmartCrates.empty();
}

// --- Queues ---------------------------------------------------------------------------------------

void CSmartCrateManager::QueueAllSongs() {
    std::deque<CSongInfo*> dropped;
    std::lock_guard<std::mutex> crates(mCratesLock);
    // Changed songs stay listed, since ApplyChangedSongs tests them separately. The lock stays
    // held until the new queue is filled, so no pass sees the crates emptied but the queue not yet
    // filled.
    TakeQueuedSongs(dropped, false);
    ReleaseAll(dropped);
    if (mSmartCrates.empty()) return;
    for (CSmartCrate* crate : mSmartCrates) crate->DropPending();
    std::deque<CSongInfo*> songs = LibrarySongs(0);
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        mQueue.insert(mQueue.end(), songs.begin(), songs.end());
    }
    SetWorkPending();
}

void CSmartCrateManager::QueueSongsOfDrive(uint16_t driveId) {
    // Volume 0 would make LibrarySongs return the whole library. Unlike QueueAllSongs this leaves
    // the crates' contents and the queue as they are and only adds songs to test.
    if (!HasCrates() || driveId == 0) return;
    std::deque<CSongInfo*> songs = LibrarySongs(driveId);
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        mQueue.insert(mQueue.end(), songs.begin(), songs.end());
    }
    SetWorkPending();
}

void CSmartCrateManager::RemoveSongsFromQueues(const std::vector<CSongInfo*>& songs) {
    if (songs.empty()) return;
    const std::unordered_set<CSongInfo*> leaving(songs.begin(), songs.end());
    std::deque<CSongInfo*> dropped;
    auto take = [&](CSongInfo* song) {
        if (!song || !leaving.contains(song)) return false;
        dropped.push_back(song);
        return true;
    };
    // After a pass that is running: its results are in the crates' lists, from which they go too.
    std::lock_guard<std::mutex> crates(mCratesLock);
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        std::erase_if(mQueue, take);
        std::erase_if(mBatch, take);
    }
    {
        std::lock_guard<std::mutex> guard(mChangedLock);
        std::erase_if(mChangedSongs, take);
    }
    for (CSmartCrate* crate : mSmartCrates) crate->RemovePendingSongs(songs);
    ReleaseAll(dropped);
}

void CSmartCrateManager::ClearAllQueues() {
    std::deque<CSongInfo*> dropped;
    std::lock_guard<std::mutex> crates(mCratesLock);
    TakeQueuedSongs(dropped, true);
    for (CSmartCrate* crate : mSmartCrates) crate->DropPending();
    ReleaseAll(dropped);
}

void CSmartCrateManager::QueueChangedSong(CSongInfo* song) {
    if (!song || !HasCrates()) return;
    // Taken before the song is listed, because a pass may pick it up and release it as soon as the
    // lock is free.
    song->AddRef();
    {
        std::lock_guard<std::mutex> guard(mChangedLock);
        mChangedSongs.push_back(song);
    }
    SetWorkPending();
}

size_t CSmartCrateManager::GetQueuedCount() {
    std::lock_guard<std::mutex> guard(mQueueLock);
    return mQueue.size();
}

// --- The pass -------------------------------------------------------------------------------------

void CSmartCrateManager::ApplyChangedSongs() {
    // The caller holds mCratesLock, so the crates are walked without locking here. Swapping the
    // list out lets messages add more songs meanwhile.
    std::deque<CSongInfo*> changed;
    {
        std::lock_guard<std::mutex> guard(mChangedLock);
        changed.swap(mChangedSongs);
    }
    CDatabase* database = gDatabaseManager ? gDatabaseManager->GetSongDatabase() : nullptr;
    for (CSmartCrate* crate : mSmartCrates) {
        if (!crate->IsLiveUpdate()) continue;
        for (CSongInfo* song : changed) {
            // Only songs of the library enter: a file played from elsewhere stays out.
            const bool matches = database && database->IsHeld(song) && crate->Matches(song);
            crate->Lock();
            const bool held = crate->ContainsSong(song);
            if (held && !matches)
                crate->RemoveSong(song, false);
            else if (!held && matches)
                crate->AddSong(song, true);
            crate->Unlock();
        }
    }
    ReleaseAll(changed);
}

void CSmartCrateManager::DoWork() {
    // Cleared before the queues are looked at: a song queued during the pass sets the mark again
    // and so gets another pass.
    if (!mWorkPending.exchange(false, std::memory_order_acq_rel)) return;
    std::lock_guard<std::mutex> crates(mCratesLock);
    bool drained = true;
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        // With kBatchSongs + 1 songs queued, the first pass takes kBatchSongs and leaves drained
        // false; the second takes the last one and finds the queue drained.
        while (!mQueue.empty() && mBatch.size() < kBatchSongs) {
            mBatch.push_back(mQueue.front());  // the reference moves with the song
            mQueue.pop_front();
        }
        drained = mQueue.empty();
    }
    bool more = !drained;
    for (CSmartCrate* crate : mSmartCrates) {
        const bool batched = !mBatch.empty();
        if (batched) {
            crate->SetBatchRefreshing(true);
            // mBatch is read without mQueueLock; code that changes it holds mCratesLock as well,
            // which this pass has.
            crate->TestSongs(mBatch);
        }
        if (!crate->ProcessPending()) {
            more = true;
        } else if (drained) {
            // Results pile up in the crate until both the shared queue and its own pending list
            // are empty, and the batch mark stays set until then.
            crate->ApplyResults();
            crate->SetBatchRefreshing(false);
        }
    }
    // Comes after the results, so that in a crate filled by this pass a changed song is judged by
    // its latest test.
    ApplyChangedSongs();
    std::vector<CSongInfo*> batch;
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        batch.swap(mBatch);
    }
    for (CSongInfo* song : batch) song->Release();
    // Only ever set here, never cleared, since a message may have marked new work during the pass.
    if (more) mWorkPending.store(true, std::memory_order_release);
}

// --- Messages -------------------------------------------------------------------------------------

bool CSmartCrateManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kUpdatedSongInfo:
        case kChangedSongInfo:
        case kChangedSongBpm:
            QueueChangedSong(reinterpret_cast<CSongInfo*>(p));
            return true;
        case kImportFinished: {
            uint16_t driveId = 0;
            if (q && gDatabaseManager && gDatabaseManager->LockDriveList()) {
                CLinkedContainerList& drives = gDatabaseManager->GetDriveList();
                // The pointer in q is compared with the drives held in the list and read only
                // through a match, so a drive already gone is not touched; the id then stays 0 and
                // the whole library is queued.
                for (void* item = drives.First(); item; item = drives.Next())
                    if (item == reinterpret_cast<void*>(q)) driveId = static_cast<CDriveContainer*>(item)->GetDriveId();
                gDatabaseManager->UnlockDriveList();
            }
            if (driveId != 0)
                QueueSongsOfDrive(driveId);
            else
                QueueAllSongs();
            return true;
        }
        case kRefreshAllSmartCrates:
            QueueAllSongs();
            return true;
        case kRefreshSmartCrateDelayed: {
            auto* crate = reinterpret_cast<CSmartCrate*>(p);
            if (!crate) return false;
            {
                std::lock_guard<std::mutex> guard(mCratesLock);
                // The pointer may outlive its crate, so it is looked up before use. The lock is
                // kept through StartRefresh, because a crate being destroyed waits for it in
                // RemoveSmartCrate.
                if (std::find(mSmartCrates.begin(), mSmartCrates.end(), crate) == mSmartCrates.end()) return false;
                crate->StartRefresh();
            }
            SetWorkPending();
            return true;
        }
        case kRemoveSongs:
            if (p) {
                std::vector<CSongInfo*> songs;
                auto* list = reinterpret_cast<CLinkedContainerList*>(p);
                for (void* item = list->First(); item; item = list->Next()) songs.push_back(static_cast<CSongInfo*>(item));
                RemoveSongsFromQueues(songs);
            }
            return false;
        case kRemoveAllSongs:
            ClearAllQueues();
            return false;
        default:
            return false;
    }
}
