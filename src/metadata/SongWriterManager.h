// CSongWriterManager: the one background worker through which every change of a song's tags and
// per-track data reaches its file, global gSongWriterManager (null while it does not exist; then
// nothing is queued). Producers drop a song into one of five queues: the tags queue (a full
// rewrite: in place when the new tag fits, else step by step through a temporary file), the gain,
// overview and markers queues (a single update of that payload inside the existing tag) and the art
// queue (the cover). A single update that cannot be made moves the song to the tags queue, whose
// rewrite carries the change.
//
// The worker never writes a song that is busy: open for reading (its open count above 0) or loaded
// on a deck. A busy song keeps its place and is tried again on a later pass; a song that becomes
// busy during a step-wise rewrite is abandoned between two steps (its temporary file deleted, the
// song's file untouched) and goes back to the tail of the tags queue, its pending cover path kept.
// A rewrite that fails (a read or write error, a full disk, a file that changed meanwhile) leaves
// the song's file as it was, is reported (a status text and a line in "SongWriter.log") and stays
// queued: it is tried again after a delay that grows with each failure. A file that may not be
// written (read-only, missing) is left alone and marked read-only; the change leaves the queue.
//
// Threads: producers on any thread take one queue's lock (AddToWriterQueue). The GUI thread's run of
// the task starts the worker while songs wait; the worker runs a pass every 20 ms and asks to be
// stopped once all queues are empty, which the next run carries out. Lock order: a single-item queue before the tags queue, the tags
// queue before the in-progress list; the progress of the write is read under its own lock. Every
// queue membership holds a reference on the song and on its overview and frame index when it has
// them; a notice of a finished write is posted with a reference to the song.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

class CSongInfo;
class CSongFrameIndex;
class CSongOverview;
class CTagWriter;

class CSongWriterManager : public CThreadedTask {
public:
    static constexpr uint32_t kPassIntervalMs = 20;
    // The delay before a failed write is tried again, doubled after each further failure up to the
    // longest.
    static constexpr uint32_t kFirstRetryDelayMs = 1000;
    static constexpr uint32_t kLongestRetryDelayMs = 60000;
    static constexpr const char16_t* kLogName = u"SongWriter.log";

    CSongWriterManager();
    // Stops the worker and releases the songs still queued.
    ~CSongWriterManager() override;

    // Asked on every tick, so that a requested stop is carried out at once.
    float GetUrgency(uint32_t) override { return 1.0f; }
    // GUI thread: carries out a stop the worker asked for, unless songs arrived meanwhile; starts the
    // worker again when songs wait and none runs.
    void Run() override;
    // Any thread: clears a stop request and registers the task; its next run starts the worker.
    bool Activate() override;
    // Only asks for the stop, which Run carries out.
    bool Deactivate(uint32_t argument = 0) override;
    // The path of the song being written, else the task's name. GUI thread.
    const char16_t* GetName() const override;
    uint32_t GetWaitTimeout() override { return kPassIntervalMs; }
    // One pass: the single-item queues, then one song of the tags queue.
    void DoWork() override;

    // False for a null list or song, or when the list holds the song; else appends it and takes the
    // references. The caller holds the list's lock.
    bool AddToQueue(CLinkedContainerList& queue, CSongInfo* song);
    // Unlinks the song and releases its references. The caller holds the list's lock.
    void RemoveFromQueue(CLinkedContainerList& queue, CSongInfo* song);
    // Empties the list. The caller holds the list's lock.
    void ClearQueue(CLinkedContainerList& queue);
    // The songs held by the five queues.
    int32_t CountPending();
    // The song whose full rewrite ran last (kept until the next pass looks for one), or null.
    CSongInfo* GetCurrentSong() const { return mCurrentSong.load(std::memory_order_acquire); }
    // The progress (0 to 1) of the full rewrite of the song when it is being written, else -1.
    float GetWriteProgress(const CSongInfo* song);
    // Called between two steps of a full rewrite, on the worker thread, before the busy test; for
    // tests that make a song busy in the middle of a rewrite.
    void SetStepObserver(std::function<void(CSongInfo*)> observer) { mStepObserver = std::move(observer); }

    CLinkedContainerList mTagsQueue;
    CLinkedContainerList mGainQueue;
    CLinkedContainerList mOverviewQueue;
    CLinkedContainerList mMarkersQueue;
    CLinkedContainerList mArtQueue;
    // The song under a full rewrite.
    CLinkedContainerList mInProgress;

private:
    enum class SingleItem { kGain, kOverview, kMarkers, kArt };
    void ProcessSingleQueue(CLinkedContainerList& queue, SingleItem what);
    // The full write of one song taken from the tags queue.
    void WriteSong(CSongInfo* song);
    // Back to the tail of the tags queue; after a failure not before the retry delay.
    void Requeue(CSongInfo* song, bool failed);
    void MoveToTagsQueue(CSongInfo* song);
    void Report(CSongInfo* song, const CTagWriter& writer);
    void ShowWritingStatus(CSongInfo* song);
    bool IsDue(CSongInfo* song, uint32_t now);

    std::atomic<CSongInfo*> mCurrentSong{nullptr};
    std::atomic<bool> mDeactivateRequested{false};
    // The path of the song being written and its writer, under the lock.
    CLock mStatusLock;
    std::u16string mCurrentPath;
    CTagWriter* mCurrentWriter = nullptr;
    const CSongInfo* mWritingSong = nullptr;
    // GUI thread: the copy GetName answers with.
    mutable std::u16string mNameCopy;
    // Per song whose write failed: when it may be tried again and the delay after the next failure.
    // Under the tags queue's lock.
    struct Retry {
        uint32_t due = 0;
        uint32_t delay = kFirstRetryDelayMs;
    };
    std::unordered_map<const CSongInfo*, Retry> mRetries;
    std::function<void(CSongInfo*)> mStepObserver;
    // The overview and frame index each queue membership holds a reference on.
    struct Held {
        CSongOverview* overview = nullptr;
        CSongFrameIndex* index = nullptr;
    };
    CLock mHeldLock;
    std::map<std::pair<const CLinkedContainerList*, const CSongInfo*>, Held> mHeld;
};

extern CSongWriterManager* gSongWriterManager;

// True when the writer holds the song in any of its queues or the song's write ran last.
bool IsSongQueuedForWriting(CSongInfo* song);

// Adds the song to one of the writer's queues, activating the writer first, unless it is queued.
// Only while the writer exists.
void AddToWriterQueue(CLinkedContainerList& queue, CSongInfo* song);

// Takes the song out of the five queues (library removals). Only while the writer exists.
void RemoveSongFromWriterQueues(CSongInfo* song);
// Empties the five queues. Only while the writer exists.
void ClearSongWriterQueues();
