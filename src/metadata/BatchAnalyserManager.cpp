#include "metadata/BatchAnalyserManager.h"

#include "media/SongInfo.h"

#include <algorithm>

CBatchAnalyserManager* gBatchAnalyserManager = nullptr;

CBatchAnalyserManager::~CBatchAnalyserManager() { ClearQueue(); }

void CBatchAnalyserManager::AddSong(CSongInfo* song) {
    if (!song) return;
    CLockGuard guard(mLock);
    if (std::find(mQueue.begin(), mQueue.end(), song) != mQueue.end()) return;
    song->AddRef();
    mQueue.push_back(song);
}

void CBatchAnalyserManager::ClearQueue() {
    std::vector<CSongInfo*> queue;
    {
        CLockGuard guard(mLock);
        queue.swap(mQueue);
    }
    for (CSongInfo* song : queue) song->Release();
}

bool CBatchAnalyserManager::IsQueued(const CSongInfo* song) {
    CLockGuard guard(mLock);
    return song && std::find(mQueue.begin(), mQueue.end(), song) != mQueue.end();
}
