// CSmartCrateManager: works out the smart crates' songs again in the background (global
// gSmartCrateManager, made before the crate manager and deleted before the database manager). Its
// worker thread runs one pass every 100 ms while there is work, else once a second; a pass tests at
// most 1000 songs, so a large library never holds the GUI thread.
//
// Work comes three ways. A refresh of one crate (kRefreshSmartCrateDelayed, crate) empties it and
// tests every song of the library against its rules, pending in the crate. A refresh of all crates
// (kRefreshAllSmartCrates, or kImportFinished naming no volume) empties every crate and queues every
// song of the library; an import of one volume (kImportFinished, container) queues that volume's
// songs and empties nothing. Each pass moves up to 1000 queued songs into the batch and tests each
// against every crate's rules; once the queue is drained and a crate has nothing left pending, the
// crate takes its results in one step (songs that match enter, songs that do not leave). And a song
// whose information or tempo changed (kUpdatedSongInfo, kChangedSongInfo, kChangedSongBpm) is tested
// again for every crate with live update on, entering or leaving it at once.
//
// Songs that leave the library (kRemoveSongs, kRemoveAllSongs) leave the queue, the batch, the
// changed songs and every crate's pending and tested songs before they are released.
//
// Threads: messages arrive on any thread; the worker tests and applies. The crate list lock is held
// for a whole pass, so a crate that leaves the manager (RemoveSmartCrate, from its destructor) waits
// for the pass and is never read afterwards. Lock order: crate list, then queue (with the batch),
// then a crate's own locks; the changed songs have a lock of their own, taken alone. Every queued,
// batched or changed song holds a reference until it is released here.
#pragma once

#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class CSmartCrate;
class CSongInfo;

class CSmartCrateManager : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr size_t kBatchSongs = 1000;
    static constexpr uint32_t kBusyWaitMs = 100;
    static constexpr uint32_t kIdleWaitMs = 1000;

    // Subscribes to its messages and starts its worker thread.
    CSmartCrateManager();
    // Stops the thread, leaves the bus and lets go of every song it holds; the crates stay.
    ~CSmartCrateManager() override;

    void AddSmartCrate(CSmartCrate* crate);
    // Waits for a pass that is running.
    void RemoveSmartCrate(CSmartCrate* crate);
    std::vector<CSmartCrate*> GetSmartCrates();

    // Every crate emptied and every song of the library queued.
    void QueueAllSongs();
    // The songs of the volume queued; nothing without crates.
    void QueueSongsOfDrive(uint16_t driveId);
    // The songs leave every queue and every crate's pending and tested songs.
    void RemoveSongsFromQueues(const std::vector<CSongInfo*>& songs);
    // The queue and batch emptied and every crate emptied.
    void ClearAllQueues();
    // The song is tested again for the crates with live update on; nothing without crates.
    void QueueChangedSong(CSongInfo* song);

    bool IsWorkPending() const { return mWorkPending.load(std::memory_order_acquire); }
    size_t GetQueuedCount();

    uint32_t GetWaitTimeout() override { return IsWorkPending() ? kBusyWaitMs : kIdleWaitMs; }
    // One pass (see above).
    void DoWork() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    void SetWorkPending() {
        mWorkPending.store(true, std::memory_order_release);
        Wake();
    }
    bool HasCrates();
    // Tests the changed songs for the crates with live update on. Under the crate list lock.
    void ApplyChangedSongs();
    // Moves the queued and batched songs, and with `changedToo` the changed ones, to the end of
    // `songs` with their references. Under the crate list lock.
    void TakeQueuedSongs(std::deque<CSongInfo*>& songs, bool changedToo);
    static void ReleaseAll(std::deque<CSongInfo*>& songs);

    std::mutex mCratesLock;
    std::vector<CSmartCrate*> mSmartCrates;  // not owned
    std::mutex mQueueLock;
    std::deque<CSongInfo*> mQueue;
    std::vector<CSongInfo*> mBatch;  // under the crate list lock and the queue lock
    std::mutex mChangedLock;
    std::deque<CSongInfo*> mChangedSongs;
    std::atomic<bool> mWorkPending{false};
};

extern CSmartCrateManager* gSmartCrateManager;
