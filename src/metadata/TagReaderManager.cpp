#include "metadata/TagReaderManager.h"

#include "core/Folders.h"
#include "core/MessageBus.h"
#include "library/DatabaseManager.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"

#include <algorithm>

class CTagReaderManager::Worker : public CThreadedTask {
public:
    explicit Worker(CTagReaderManager& manager) : CThreadedTask(&CThreadedTask::StandardThreadProcedure), mManager(manager) {}
    ~Worker() override { StopThread(); }
    void OnThreadStart() override {
        platform::SetCurrentThreadName("velmar-tags");
        // Batch-scheduled: the window's thread wakes it for each new song of a folder scan, and the
        // woken reader must not take the processor from the frame tick that woke it.
        platform::SetCurrentThreadPriority(platform::ThreadPriority::Batch);
    }
    void DoWork() override {
        while (!IsStopped() && mManager.ReadNextSong()) {
        }
    }

private:
    CTagReaderManager& mManager;
};

CTagReaderManager::CTagReaderManager() : mWorker(std::make_unique<Worker>(*this)) {
    SubscribeInternalMessage(kReadSongInfo, this);
    mWorker->StartThread();
}

CTagReaderManager::~CTagReaderManager() {
    UnsubscribeInternalMessage(kReadSongInfo, this);
    mWorker.reset();
    std::lock_guard<std::mutex> guard(mLock);
    for (CSongInfo* song : mQueue) song->Release();
    mQueue.clear();
    CountQueueLocked();
    mQueued.clear();
    mTagsRead.clear();
}

void CTagReaderManager::StopWorker() { mWorker->StopThread(); }

void CTagReaderManager::AddSong(CSongInfo* song, bool tagsRead) {
    if (!song) return;
    std::unique_lock<std::mutex> lock(mLock);
    QueueLocked(song, tagsRead, lock);
}

bool CTagReaderManager::TryAddSong(CSongInfo* song, bool tagsRead) {
    if (!song) return true;
    std::unique_lock<std::mutex> lock(mLock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    QueueLocked(song, tagsRead, lock);
    return true;
}

void CTagReaderManager::QueueLocked(CSongInfo* song, bool tagsRead, std::unique_lock<std::mutex>& lock) {
    if (!mQueued.insert(song).second) {
        // Asked again to be read: its turn reads it.
        if (!tagsRead) mTagsRead.erase(song);
        return;
    }
    if (tagsRead) mTagsRead.insert(song);
    song->AddRef();
    const bool idle = mQueue.empty();
    mQueue.push_back(song);
    CountQueueLocked();
    lock.unlock();
    // A worker with songs queued reads on until the queue is empty; one without is woken (once, at
    // the end of the calling thread's wake batch, when one is open).
    if (idle) mWorker->WakeInBatch();
}

bool CTagReaderManager::Reserve(size_t count, bool wait) {
    std::unique_lock<std::mutex> lock(mLock, std::defer_lock);
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return false;
    // Sets never give back their buckets as songs leave: each grows a few times in a scan.
    const size_t wanted = mQueued.size() + count;
    for (std::unordered_set<const CSongInfo*>* set : {&mQueued, &mTagsRead})
        if (wanted > set->bucket_count() * set->max_load_factor()) set->reserve(std::max<size_t>(wanted, set->bucket_count() * 2));
    return true;
}

bool CTagReaderManager::IsQueued(CSongInfo* song) {
    std::lock_guard<std::mutex> guard(mLock);
    return mQueued.count(song) != 0;
}

void CTagReaderManager::RemoveSong(CSongInfo* song) {
    CSongInfo* removed = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mQueued.erase(song) == 0) return;
        mTagsRead.erase(song);
        const auto it = std::find(mQueue.begin(), mQueue.end(), song);
        removed = *it;
        mQueue.erase(it);
        CountQueueLocked();
    }
    removed->Release();
}

void CTagReaderManager::CancelAll() {
    std::deque<CSongInfo*> cancelled;
    {
        std::lock_guard<std::mutex> guard(mLock);
        cancelled.swap(mQueue);
        CountQueueLocked();
        mQueued.clear();
        mTagsRead.clear();
    }
    if (cancelled.empty()) return;
    for (CSongInfo* song : cancelled) {
        song->mTagsRead = true;
        song->Release();
    }
    PostBusMessage(kImportFinished, 0, 0);
}

bool CTagReaderManager::ReadNextSong() {
    CSongInfo* song = nullptr;
    bool tagsRead = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mQueue.empty()) return false;
        song = mQueue.front();
        song->AddRef();
        tagsRead = mTagsRead.count(song) != 0;
    }
    const uint32_t start = platform::MillisecondClock();
    // Only a file that is not there is missing. A folder, a pipe or a file that cannot be read is
    // there: its read (here or a deck's) refuses it with its own reason, which "missing" would hide.
    platform::OpenFailure failure = platform::OpenFailure::None;
    if (std::FILE* file = platform::OpenFile(song->GetPath(), "rb", &failure)) std::fclose(file);
    song->SetMissing(failure == platform::OpenFailure::Missing);
    // A file that cannot be written (or looked at) is read-only.
    song->CheckWritable();
    bool read = false;
    {
        // Idle is decided under the song's info lock, which a deck's load holds from its own
        // decision until it marks the song as loading: the song is read here or there, never both.
        CLockGuard info(song->InfoLock());
        read = IsSongIdle(song);
        if (read && !tagsRead) song->ReadInfo();
    }
    if (read) {
        if (gDatabaseManager) QueueSongDatabaseWrite(song);
        mLastReadMs.store(platform::MillisecondClock() - start, std::memory_order_release);
    }
    bool empty = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Still queued unless someone took it out meanwhile; it was the first, so the look is short.
        if (mQueued.erase(song) != 0) {
            mTagsRead.erase(song);
            const auto it = std::find(mQueue.begin(), mQueue.end(), song);
            (*it)->Release();
            mQueue.erase(it);
            CountQueueLocked();
        }
        empty = mQueue.empty();
    }
    if (read && (mReadCount.fetch_add(1, std::memory_order_acq_rel) + 1) % 100 == 0)
        PostBusMessage(kUpdateVisiblePlaylists, 0, reinterpret_cast<intptr_t>(this));
    if (empty) {
        PostBusMessage(kImportFinished, 0, 0);
        PostBusMessage(kFinishedRescanningTags, 0, reinterpret_cast<intptr_t>(this));
    }
    song->Release();
    return true;
}

float CTagReaderManager::GetUrgency(uint32_t) {
    if (GetQueuedCount() > 0) return 1.0f;
    ResetReadCount();
    return 0.0f;
}

// Woken once the tick's background steps are over (the folder scan's import slice after it).
void CTagReaderManager::Run() { mWorker->WakeInBatch(); }

const char16_t* CTagReaderManager::GetName() const {
    CSongInfo* first = nullptr;
    {
        std::unique_lock<std::mutex> lock(mLock, std::try_to_lock);
        if (!lock.owns_lock()) return mName.empty() ? nullptr : mName.c_str();
        first = mQueue.empty() ? nullptr : mQueue.front();
        if (!first || first == mNamedSong) {
            mNamedSong = first;
            if (!first) mName.clear();
            return first ? mName.c_str() : nullptr;
        }
        // The name is made after the lock is let go (it allocates): the reference keeps the song.
        first->AddRef();
    }
    mNamedSong = first;
    mName = u"Reading Tags: " + first->GetPath();
    first->Release();
    return mName.c_str();
}

void* CTagReaderManager::GetCurrentItem() {
    std::unique_lock<std::mutex> lock(mLock, std::try_to_lock);
    if (lock.owns_lock()) mShownItem = mQueue.empty() ? nullptr : mQueue.front();
    return mShownItem;
}

int32_t CTagReaderManager::GetQueuedCount() { return mQueuedCount.load(std::memory_order_acquire); }

bool CTagReaderManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kReadSongInfo) return false;
    RemoveSong(reinterpret_cast<CSongInfo*>(p));
    return true;
}
