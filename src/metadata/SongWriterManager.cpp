#include "metadata/SongWriterManager.h"

#include "media/SongInfo.h"

CSongWriterManager* gSongWriterManager = nullptr;

CSongWriterManager::CSongWriterManager() = default;

CSongWriterManager::~CSongWriterManager() {
    Deactivate();
    for (CLinkedContainerList* queue : {&mFullRewriteQueue, &mTagQueue, &mMarkerQueue}) {
        queue->Lock();
        while (void* item = queue->PeekFirst()) {
            queue->Remove(item);
            static_cast<CSongInfo*>(item)->Release();
        }
        queue->Unlock();
    }
}

void CSongWriterManager::AddToQueue(CLinkedContainerList& queue, CSongInfo* song) {
    if (!song || queue.Contains(song)) return;
    song->AddRef();
    if (!queue.PushBack(song)) song->Release();
}

bool IsSongQueuedForWriting(CSongInfo* song) {
    if (!gSongWriterManager || !song) return false;
    bool queued = false;
    CLinkedContainerList* queues[] = {&gSongWriterManager->mFullRewriteQueue, &gSongWriterManager->mTagQueue,
                                      &gSongWriterManager->mMarkerQueue};
    for (CLinkedContainerList* queue : queues) queue->Lock();
    for (CLinkedContainerList* queue : queues) queued = queued || queue->Contains(song);
    for (int i = 2; i >= 0; --i) queues[i]->Unlock();
    return queued;
}

void AddToWriterQueue(CLinkedContainerList& queue, CSongInfo* song) {
    CLockGuard guard(queue.GetLock());
    if (queue.Contains(song)) return;
    gSongWriterManager->Activate();
    gSongWriterManager->AddToQueue(queue, song);
}
