// CBatchAnalyserManager: the batch analysis of library songs (overview, gain, BPM) in the
// background, global gBatchAnalyserManager, made by the central controller. So far its queue of
// songs waiting for analysis, which a deck load consults: a queued song is not loaded.
//
// Threads: the queue is guarded by its own lock; the GUI thread adds, clears and asks.
#pragma once

#include "core/Lock.h"

#include <vector>

class CSongInfo;

class CBatchAnalyserManager {
public:
    CBatchAnalyserManager() = default;
    // Releases the queued songs.
    ~CBatchAnalyserManager();
    CBatchAnalyserManager(const CBatchAnalyserManager&) = delete;
    CBatchAnalyserManager& operator=(const CBatchAnalyserManager&) = delete;

    // Queues the song (a reference is kept) unless it is queued already; nothing for null.
    void AddSong(CSongInfo* song);
    void ClearQueue();
    bool IsQueued(const CSongInfo* song);

private:
    CLock mLock;
    std::vector<CSongInfo*> mQueue;
};

// Not null while the manager exists.
extern CBatchAnalyserManager* gBatchAnalyserManager;
