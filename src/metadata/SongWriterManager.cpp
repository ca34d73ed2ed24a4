/*
 * Writes changed songs to disk in the background, from four queues of single items and one of full
 * rewrites. Each pass of DoWork goes through the single queues first, then takes at most one song
 * from the tags queue and steps its writer to the end. Failed single writes move to the tags
 * queue, and failed or abandoned rewrites return to it. Run, on the GUI thread, starts and stops
 * the worker. Callers of AddToQueue, RemoveFromQueue and ClearQueue hold the lock of the queue
 * concerned; the tags queue's lock also guards mRetries.
 */
#include "metadata/SongWriterManager.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "media/SongFrameIndex.h"
#include "media/SongInfo.h"
#include "metadata/SongOverview.h"
#include "metadata/TagWriter.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstring>
#include <vector>

CSongWriterManager* gSongWriterManager = nullptr;

namespace {

constexpr uint32_t kStatusMs = 3000;

// Open for reading, or loaded on a deck: the file is not to be written now. Takes the decks' locks,
// so it runs without any queue lock held (a deck may queue a song while it holds its own lock).
bool IsSongBusy(CSongInfo* song) {
    // Asked first, as it needs no lock; the deck manager is asked only when the file is not open.
    if (song->mOpenFileCount.load(std::memory_order_acquire) > 0) return true;
    return gDeckManager && gDeckManager->IsSongLoadedOnAnyDeck(song);
}

// The queue's songs, each with a reference the caller releases.
std::vector<CSongInfo*> Snapshot(CLinkedContainerList& queue) {
    // The copy lets the caller work through the songs without the queue's lock. A song can leave
    // the queue meanwhile, so callers ask Contains again before they act on it.
    std::vector<CSongInfo*> songs;
    CLockGuard guard(queue.GetLock());
    songs.reserve(static_cast<size_t>(queue.Count()));
    queue.FindItem([&](void* item) {
        auto* song = static_cast<CSongInfo*>(item);
        song->AddRef();
        songs.push_back(song);
        // False keeps the search going, so that it visits every song.
        return false;
    });
    return songs;
}

void ReleaseAll(std::vector<CSongInfo*>& songs) {
    for (CSongInfo* song : songs) song->Release();
    songs.clear();
}

}  // namespace

CSongWriterManager::CSongWriterManager() : CThreadedTask(&CThreadedTask::StandardThreadProcedure) {
    SetName(u"Song writer");
    mCountsForExitProgress.store(true, std::memory_order_release);
}

CSongWriterManager::~CSongWriterManager() {
    // The worker has to be stopped before the queues are emptied, or it could still be writing a
    // song whose references are released here.
    CTask::Deactivate();
    StopThread();
    for (CLinkedContainerList* queue : {&mGainQueue, &mOverviewQueue, &mMarkersQueue, &mArtQueue, &mTagsQueue, &mInProgress}) {
        CLockGuard guard(queue->GetLock());
        ClearQueue(*queue);
    }
}

// ---------------------------------------------------------------------------------------------------
// Task

bool CSongWriterManager::Activate() {
    // Withdraws a stop that was requested but not yet carried out by Run.
    mDeactivateRequested.store(false, std::memory_order_release);
    // The worker starts on the GUI thread's next run of the task.
    CTask::Activate();
    return true;
}

bool CSongWriterManager::Deactivate(uint32_t) {
    // Only notes the wish. DoWork calls this on the worker itself, so the thread is stopped later,
    // from Run.
    mDeactivateRequested.store(true, std::memory_order_release);
    return true;
}

void CSongWriterManager::Run() {
    // The queues are counted before mInProgress because DoWork adds a song there before taking it
    // out of the tags queue: a song on that way is seen in at least one of the two.
    int32_t held = CountPending();
    {
        CLockGuard guard(mInProgress.GetLock());
        held += mInProgress.Count();
    }
    // The exchange uses up the request. If songs are still held it is dropped, and DoWork asks
    // again once it finds nothing to do.
    if (mDeactivateRequested.exchange(false, std::memory_order_acq_rel)) {
        // A song queued after the worker asked to stop keeps it running.
        if (held == 0) {
            CTask::Deactivate();
            StopThread();
            return;
        }
    }
    if (held > 0 && !HasThread()) StartThread();
}

const char16_t* CSongWriterManager::GetName() const {
    {
        CLockGuard guard(const_cast<CLock&>(mStatusLock));
        // The caller gets a pointer into this copy, as the worker changes mCurrentPath at any
        // time. It holds until the next call.
        mNameCopy = mCurrentPath;
    }
    return mNameCopy.empty() ? CTask::GetName() : mNameCopy.c_str();
}

// ---------------------------------------------------------------------------------------------------
// Queues

bool CSongWriterManager::AddToQueue(CLinkedContainerList& queue, CSongInfo* song) {
    // A song stands in a queue once at most; a second add answers false and takes no references.
    if (!song || queue.Contains(song)) return false;
    if (!queue.PushBack(song)) return false;
    song->AddRef();
    // The overview and frame index a deck or an analysis made must live until they are written.
    Held held{song->HoldOverview(), song->HoldFrameIndex()};
    {
        CLockGuard guard(mHeldLock);
        // Keyed by queue and song, since one song can wait in several queues, each with its own
        // references to the overview and frame index of that time.
        mHeld[{&queue, song}] = held;
    }
    mProgressWeight.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void CSongWriterManager::RemoveFromQueue(CLinkedContainerList& queue, CSongInfo* song) {
    if (!song || !queue.Contains(song)) return;
    queue.Remove(song);
    mProgressWeight.fetch_sub(1, std::memory_order_acq_rel);
    // Leaving the tags queue also forgets the song's retry state; DoWork, which must keep it,
    // saves it around this call.
    if (&queue == &mTagsQueue) mRetries.erase(song);
    Held held;
    {
        CLockGuard guard(mHeldLock);
        const auto found = mHeld.find({&queue, song});
        // The references are taken out under mHeldLock but released after it, so that no final
        // release runs with the lock held.
        if (found != mHeld.end()) {
            held = found->second;
            mHeld.erase(found);
        }
    }
    if (held.overview) held.overview->Release();
    if (held.index) held.index->Release();
    // Released last: the final release of an overview calls back into its song, which must still
    // exist then.
    song->Release();
}

void CSongWriterManager::ClearQueue(CLinkedContainerList& queue) {
    while (void* item = queue.PeekFirst()) RemoveFromQueue(queue, static_cast<CSongInfo*>(item));
}

int32_t CSongWriterManager::CountPending() {
    int32_t count = 0;
    // Songs in mInProgress are not part of the sum; Run adds them itself.
    for (CLinkedContainerList* queue : {&mTagsQueue, &mGainQueue, &mOverviewQueue, &mMarkersQueue, &mArtQueue}) {
        CLockGuard guard(queue->GetLock());
        count += queue->Count();
    }
    return count;
}

float CSongWriterManager::GetWriteProgress(const CSongInfo* song) {
    CLockGuard guard(mStatusLock);
    // Answers -1 for a song not being written. The lock also keeps the writer alive during the
    // call, since WriteSong clears mCurrentWriter under it before deleting the writer.
    if (!song || song != mWritingSong || !mCurrentWriter) return -1.0f;
    return mCurrentWriter->GetProgress();
}

// ---------------------------------------------------------------------------------------------------
// The worker's pass

void CSongWriterManager::DoWork() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_release);
    // The single items go first, so one that fails and moves to the tags queue can be written
    // whole in this same pass.
    ProcessSingleQueue(mGainQueue, SingleItem::kGain);
    ProcessSingleQueue(mOverviewQueue, SingleItem::kOverview);
    ProcessSingleQueue(mMarkersQueue, SingleItem::kMarkers);
    ProcessSingleQueue(mArtQueue, SingleItem::kArt);

    const uint32_t now = platform::MillisecondClock();
    std::vector<CSongInfo*> candidates = Snapshot(mTagsQueue);
    CSongInfo* taken = nullptr;
    for (CSongInfo* song : candidates) {
        {
            CLockGuard guard(mTagsQueue.GetLock());
            // A song whose retry time has not come is passed over, so it does not hold up the
            // songs behind it.
            if (!mTagsQueue.Contains(song) || !IsDue(song, now)) continue;
        }
        if (IsSongBusy(song)) continue;
        CLockGuard guard(mTagsQueue.GetLock());
        // The lock was let go for the busy check, so the song may have been removed in between.
        if (!mTagsQueue.Contains(song)) continue;
        {
            CLockGuard progress(mInProgress.GetLock());
            // Added here before it leaves the tags queue, so that Run does not take the worker for
            // idle in between.
            AddToQueue(mInProgress, song);
        }
        // The retry state stays with the song until its write succeeds.
        const auto retry = mRetries.find(song);
        // Copied now, because RemoveFromQueue erases the entry that the iterator points to.
        const Retry kept = retry != mRetries.end() ? retry->second : Retry();
        const bool hadRetry = retry != mRetries.end();
        RemoveFromQueue(mTagsQueue, song);
        if (hadRetry) mRetries[song] = kept;
        taken = song;
        break;
    }
    mCurrentSong.store(taken, std::memory_order_release);
    if (!taken) {
        ReleaseAll(candidates);
        bool waiting = false;
        {
            CLockGuard guard(mTagsQueue.GetLock());
            waiting = !mRetries.empty();
        }
        // Songs that are busy or waiting for a retry stay queued and so keep the worker running.
        if (CountPending() == 0 && !waiting) Deactivate();
        return;
    }
    WriteSong(taken);
    {
        // Comes after WriteSong, which may have put the song back into the tags queue, so the song
        // is held throughout.
        CLockGuard guard(mInProgress.GetLock());
        RemoveFromQueue(mInProgress, taken);
    }
    ReleaseAll(candidates);
}

bool CSongWriterManager::IsDue(CSongInfo* song, uint32_t now) {
    const auto retry = mRetries.find(song);
    // The signed difference survives the clock's wrap-around: with now = 0xFFFFFFF0 and due = 0x10
    // it is -32, so the song is not due yet, though now is the larger number.
    return retry == mRetries.end() || static_cast<int32_t>(now - retry->second.due) >= 0;
}

void CSongWriterManager::WriteSong(CSongInfo* song) {
    // Remembered before the write, so that a cover chosen while it runs is not cleared as if it
    // had been written.
    const std::u16string cover = song->GetPendingCoverPath();
    {
        CLockGuard guard(mStatusLock);
        mCurrentPath = song->GetPath();
    }
    CTagWriter* writer = song->CreateTagWriter();
    bool written = false;
    bool abandoned = false;
    bool failed = false;
    if (writer) {
        ShowWritingStatus(song);
        // The in-place write is tried first. When it answers false, a fresh writer does the
        // stepped rewrite, with nothing left over from the first attempt.
        written = writer->WriteInPlace();
        if (!written) {
            delete writer;
            writer = song->CreateTagWriter();
        }
    }
    if (writer && !written) {
        {
            CLockGuard guard(mStatusLock);
            // From here until it is cleared below, GetWriteProgress can reach the writer from
            // other threads.
            mCurrentWriter = writer;
            mWritingSong = song;
        }
        while (!writer->IsFinished()) {
            if (mStepObserver) mStepObserver(song);
            // A song loaded meanwhile, or the worker asked to end: the rest waits for a later pass.
            if (IsSongBusy(song) || (IsWorkerThread() && IsStopped())) {
                abandoned = true;
                break;
            }
            writer->WriteStep();
        }
        {
            CLockGuard guard(mStatusLock);
            mCurrentWriter = nullptr;
            mWritingSong = nullptr;
        }
        written = writer->Committed();
        failed = writer->Failed();
        // A refused write is reported but not queued again; only a failed one gets a new try.
        if (failed || writer->Refused()) Report(song, *writer);
    }
    delete writer;
    {
        CLockGuard guard(mStatusLock);
        mCurrentPath.clear();
    }
    if (abandoned || failed) {
        Requeue(song, failed);
    } else {
        // Reached after success, after a refusal and when there was no writer: in each case no
        // retry is left to wait for.
        CLockGuard guard(mTagsQueue.GetLock());
        mRetries.erase(song);
    }
    // The cover went into the file: it is no longer pending (unless another one was chosen meanwhile).
    if (written && !cover.empty()) song->ClearPendingCoverPath(cover);
    PostBusReference(kSongArtChanged, song, reinterpret_cast<intptr_t>(this));
}

void CSongWriterManager::Requeue(CSongInfo* song, bool failed) {
    CLockGuard guard(mTagsQueue.GetLock());
    Retry retry;
    if (const auto found = mRetries.find(song); found != mRetries.end()) retry = found->second;
    // False when an edit made during the write has already queued the song again.
    const bool added = AddToQueue(mTagsQueue, song);
    if (failed) {
        // Uses the delay as it stands and doubles it for the next time, so the waits run d, 2d, 4d
        // and so on up to the longest. The state is stored even if the song was already queued, so
        // a new edit does not cut the wait short.
        retry.due = platform::MillisecondClock() + retry.delay;
        retry.delay = std::min(retry.delay * 2, kLongestRetryDelayMs);
        mRetries[song] = retry;
    } else if (added) {
        // An abandoned write is no failure: the song is due at once and waits only until it is no
        // longer busy.
        mRetries.erase(song);
    }
}

void CSongWriterManager::MoveToTagsQueue(CSongInfo* song) {
    CLockGuard guard(mTagsQueue.GetLock());
    AddToQueue(mTagsQueue, song);
}

void CSongWriterManager::ProcessSingleQueue(CLinkedContainerList& queue, SingleItem what) {
    std::vector<CSongInfo*> songs = Snapshot(queue);
    for (CSongInfo* song : songs) {
        // A busy song stays in its queue, and a later pass tries it again.
        if (IsSongBusy(song)) continue;
        CSongOverview* overview = nullptr;
        {
            // Taken out before the write: a change queued while it runs brings the song back, and
            // the next pass writes it again. The overview to write outlives the queue's reference.
            CLockGuard guard(queue.GetLock());
            if (!queue.Contains(song)) continue;
            overview = song->HoldOverview();
            RemoveFromQueue(queue, song);
        }
        CTagWriter* writer = song->CreateTagWriter();
        if (writer) {
            bool ok = false;
            switch (what) {
                case SingleItem::kGain:
                    ShowWritingStatus(song);
                    ok = writer->WriteGain();
                    break;
                case SingleItem::kOverview:
                    ok = writer->WriteOverview();
                    break;
                case SingleItem::kMarkers:
                    ok = writer->WriteMarkers();
                    break;
                case SingleItem::kArt:
                    if (song->IsVideoFile() && song->mFileKind != kSongKindQuickTime) {
                        // A video file of another kind gets no cover; it counts as done, so that
                        // it does not end up in the tags queue.
                        ok = true;
                        break;
                    }
                    ok = writer->WriteArtwork();
                    if (ok || song->mFileKind == kSongKindQuickTime)
                        PostBusReference(kSongArtChanged, song, reinterpret_cast<intptr_t>(this));
                    // An MP4 file's full rewrite does not carry the cover, so a failed cover is not
                    // moved there; a sidecar song's full write does, and keeps it queued.
                    if (song->mFileKind == kSongKindQuickTime && !song->UsesSidecar()) ok = true;
                    break;
            }
            // A file that may not be written is not rewritten whole either; it is marked read-only.
            if (!ok && writer->IsWritable()) MoveToTagsQueue(song);
            delete writer;
        }
        if (overview) overview->Release();
    }
    ReleaseAll(songs);
}

// ---------------------------------------------------------------------------------------------------
// Reports

void CSongWriterManager::ShowWritingStatus(CSongInfo* song) {
    char16_t text[2048];
    const std::u16string line = u"Writing Tags: " + song->GetPath();
    // A longer line is cut to 2047 characters, which leaves room for the closing zero.
    const size_t n = std::min(line.size(), std::size(text) - 1);
    std::copy(line.begin(), line.begin() + static_cast<long>(n), text);
    text[n] = 0;
    PostStatusTextForMs(false, text, kStatusMs);
}

void CSongWriterManager::Report(CSongInfo* song, const CTagWriter& writer) {
    std::string reason = writer.GetErrorText();
    // Joins the writer's text and the system's message with a colon; with error number 0 the text
    // stands alone.
    if (writer.GetErrorNumber() != 0) {
        if (!reason.empty()) reason += ": ";
        reason += std::strerror(writer.GetErrorNumber());
    }
    const std::u16string why = WideFromUtf8(reason);
    const std::u16string status = u"Error: The tags of " + song->GetPath() + u" could not be written (" + why + u")";
    PostStatusTextForMs(true, status.c_str(), kStatusMs);
    const std::u16string line = FormatNowDateTime() + u" " + song->GetPath() + u": " + why +
                                (writer.Failed() ? u" (will be tried again)" : u"");
    AppendToDataFile(line.c_str(), kLogName, true);
}

// ---------------------------------------------------------------------------------------------------

bool IsSongQueuedForWriting(CSongInfo* song) {
    CSongWriterManager* writer = gSongWriterManager;
    if (!writer || !song) return false;
    CLinkedContainerList* queues[] = {&writer->mTagsQueue, &writer->mGainQueue, &writer->mOverviewQueue,
                                      &writer->mMarkersQueue, &writer->mArtQueue};
    // All five locks are held together, so the answer is true for one moment. Code that takes
    // several of them has to keep this order. The song being written is in none of these queues
    // and is found through GetCurrentSong.
    for (CLinkedContainerList* queue : queues) queue->Lock();
    bool queued = writer->GetCurrentSong() == song;
    for (CLinkedContainerList* queue : queues) queued = queued || queue->Contains(song);
    for (int i = 4; i >= 0; --i) queues[i]->Unlock();
    return queued;
}

void AddToWriterQueue(CLinkedContainerList& queue, CSongInfo* song) {
    CLockGuard guard(queue.GetLock());
    if (!song || queue.Contains(song)) return;
    // Comes before the add, to withdraw a stop the worker may have just asked for. The manager has
    // to exist, as it is used without a check.
    gSongWriterManager->Activate();
    gSongWriterManager->AddToQueue(queue, song);
}

// Drops the song's waiting changes unwritten; a write already running goes on, as mInProgress is
// left alone. The queues' references go too, so a caller that still uses the song needs its own.
void RemoveSongFromWriterQueues(CSongInfo* song) {
    CSongWriterManager* writer = gSongWriterManager;
    for (CLinkedContainerList* queue : {&writer->mTagsQueue, &writer->mGainQueue, &writer->mOverviewQueue,
                                        &writer->mMarkersQueue, &writer->mArtQueue}) {
        CLockGuard guard(queue->GetLock());
        writer->RemoveFromQueue(*queue, song);
    }
}

void ClearSongWriterQueues() {
    CSongWriterManager* writer = gSongWriterManager;
    for (CLinkedContainerList* queue : {&writer->mTagsQueue, &writer->mGainQueue, &writer->mOverviewQueue,
                                        &writer->mMarkersQueue, &writer->mArtQueue}) {
        // One queue is locked at a time, so songs can be added to the others while this one is
        // emptied.
        CLockGuard guard(queue->GetLock());
        writer->ClearQueue(*queue);
    }
}
