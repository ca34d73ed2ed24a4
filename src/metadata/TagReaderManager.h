// CTagReaderManager: reads the tags of library songs again in the background - the songs new to the
// library and those whose tags the user asks to be rescanned. The song database queues them; each
// song is read once, one after the other, on the manager's own worker thread (a file may take long
// to open, and the window must not wait for it). Before a song is read its file is tested: missing
// (nothing of that name; a folder, pipe or unreadable file is there) or not, writable or read-only.
// A song that a deck, a sample-player slot or the tag writer holds is only tested, not read. Each
// song read has its library record queued. A song queued with its tags just read is not read
// again, but otherwise taken as one read (tested, its record queued, counted).
//
// As a background task it shows "Reading Tags: <path of the first queued song>" while songs wait.
// At every 100 songs read kUpdateVisiblePlaylists (0, manager) is posted; when the queue runs empty
// kImportFinished (0, 0) and kFinishedRescanningTags (0, manager) are posted. kReadSongInfo (song)
// takes a song that someone else has just read out of the queue.
//
// Threads: AddSong, RemoveSong, IsQueued and CancelAll from any thread, under the queue's lock; the
// reads on the worker thread, outside the lock, with the song referenced; the task's name and
// urgency on the GUI thread. The owner deletes the manager after it has left the background-task
// manager; the destructor stops the worker.
#pragma once

#include "core/BackgroundTask.h"
#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

class CSongInfo;

class CTagReaderManager : public CBackgroundTask, public CMessageReceiver {
public:
    CTagReaderManager();
    ~CTagReaderManager() override;

    // Queues the song once, with a reference, and wakes the worker when it was idle. `tagsRead`: the
    // song's tags were read just now (a folder scan reads the songs it finds before they enter the
    // library), so its turn only tests its file and queues its record; a song queued again without
    // it is read in full.
    void AddSong(CSongInfo* song, bool tagsRead = false);
    // As AddSong, without waiting: false, and nothing done, when another thread holds the queue.
    bool TryAddSong(CSongInfo* song, bool tagsRead);
    bool IsQueued(CSongInfo* song);
    // Makes room for that many more queued songs, so that queueing them never rebuilds the queue's
    // sets (a folder scan's lister asks ahead of the frame tick that queues its songs). Without
    // `wait` the queue's lock is only tried: false, and nothing done, when another thread holds it.
    bool Reserve(size_t count, bool wait);
    // Takes the song out of the queue when it is there.
    void RemoveSong(CSongInfo* song);
    // Empties the queue, each song marked as read; kImportFinished (0, 0) is posted when any was
    // queued.
    void CancelAll();
    // Reads the first queued song (see above); false when none was queued. The worker's step.
    bool ReadNextSong();
    // Stops the worker at the program's exit, before the decks and sample players that a read
    // looks at are deleted; what is queued then stays unread.
    void StopWorker();

    // Task part: due (1) while songs are queued; the read count starts again once the queue is empty.
    // The task's name and current item are only tried: while another thread holds the queue, those
    // last answered stay for another tick.
    float GetUrgency(uint32_t now) override;
    // Wakes the worker (at the end of the calling thread's wake batch, when one is open).
    void Run() override;
    bool StepOnlyWakes() const override { return true; }
    const char16_t* GetName() const override;
    void* GetCurrentItem() override;
    int32_t GetQueuedCount() override;
    int32_t GetReadCount() override { return mReadCount.load(std::memory_order_acquire); }
    void ResetReadCount() override { mReadCount.store(0, std::memory_order_release); }
    // How long the last read took, in milliseconds.
    uint32_t GetLastReadMs() const { return mLastReadMs.load(std::memory_order_acquire); }

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    class Worker;

    // AddSong's part under the queue's lock, which it lets go before waking the worker.
    void QueueLocked(CSongInfo* song, bool tagsRead, std::unique_lock<std::mutex>& lock);
    // Publishes the queue's length after it changed (under the lock).
    void CountQueueLocked() { mQueuedCount.store(static_cast<int32_t>(mQueue.size()), std::memory_order_release); }
    mutable std::mutex mLock;
    std::deque<CSongInfo*> mQueue;  // one reference each
    // mQueue's length, read without the lock: the frame tick asks it of every task, and must not
    // wait for a reader switched out while it holds the queue.
    std::atomic<int32_t> mQueuedCount{0};
    // What GetCurrentItem last answered, answered again while another thread holds the queue.
    void* mShownItem = nullptr;
    std::unordered_set<const CSongInfo*> mQueued;  // the songs of mQueue, so that a song is queued once at any length
    std::unordered_set<const CSongInfo*> mTagsRead;  // the queued songs whose tags were read when they were queued
    mutable CSongInfo* mNamedSong = nullptr;
    mutable std::u16string mName;
    std::atomic<int32_t> mReadCount{0};
    std::atomic<uint32_t> mLastReadMs{0};
    std::unique_ptr<Worker> mWorker;
};
