// CSongWriterManager: the background tag writer, global gSongWriterManager (null while it does not
// exist; then nothing is queued). It keeps queues of songs, each a CLinkedContainerList with its own
// lock. Only the queueing that the track object relies on is here so far; the writing itself joins
// later.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/Task.h"

class CSongInfo;

class CSongWriterManager : public CTask {
public:
    CSongWriterManager();
    // Releases the songs still queued.
    ~CSongWriterManager() override;

    // Adds the song to the queue unless it is there and takes a reference on it. The caller holds the
    // queue's lock, has tested the queue with Contains and has activated the writer.
    void AddToQueue(CLinkedContainerList& queue, CSongInfo* song);

    // Songs whose tags are all rewritten.
    CLinkedContainerList mFullRewriteQueue;
    CLinkedContainerList mTagQueue;
    CLinkedContainerList mMarkerQueue;
};

extern CSongWriterManager* gSongWriterManager;

// True when the writer holds the song in any of its queues. Asked only while the writer exists.
bool IsSongQueuedForWriting(CSongInfo* song);

// Adds the song to one of the writer's queues, activating the writer first, unless it is queued.
// Only while the writer exists.
void AddToWriterQueue(CLinkedContainerList& queue, CSongInfo* song);
