/*
 * Analyses queued songs with several workers, each a small state machine that Run advances by one
 * step per call. A worker picks a song, waits for its file if decks had to be emptied, reads its
 * info, hands it to its overview filler, waits for the stream and the filler, then queues a tag
 * write and waits for that before picking again. The manager owns the queue and the position
 * reached in it, from which the progress bar and the end of the run are worked out. A song is
 * passed over once it is marked complete, is missing or is held by a worker, so a path back to
 * picking must leave one of the first two true or the song is chosen again.
 */
#include "metadata/BatchAnalyserManager.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "library/DatabaseManager.h"
#include "media/SongFrameIndex.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"

#include <algorithm>
#include <cstdio>
#include <thread>

CBatchAnalyserManager* gBatchAnalyserManager = nullptr;

namespace {

// The text of a format with "%d" places (UTF-16 formats of ASCII only), at most 511 characters.
std::u16string FormatCounts(const char16_t* format, int32_t first, int32_t second) {
    // snprintf takes a narrow format, so each character is cut to its low byte, which is lossless
    // for ASCII.
    std::string narrow;
    for (const char16_t* c = format; *c; ++c) narrow += static_cast<char>(*c);
    char text[512];
    // A format with fewer than two places ignores the surplus arguments, so one helper serves
    // texts with two counts, one or none.
    std::snprintf(text, sizeof text, narrow.c_str(), first, second);
    return WideFromLatin1(text);
}

void SetBar(CProgressView* bar, float value) {
    if (bar) bar->SetProgress(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CBatchAnalyser

CBatchAnalyser::CBatchAnalyser(CBatchAnalyserManager* manager, const BlockGeometry* geometry)
    : mManager(manager), mFiller(std::make_unique<COverviewFiller>(geometry)) {
    TruncateDataFile(kOverviewBuilderLog);
    // The songs are scanned on the reader's own thread: no deck's reader does it for them.
    mFiller->mOwnReaderThread = true;
}

// The filler object goes last, because ReleaseSong still calls it.
CBatchAnalyser::~CBatchAnalyser() {
    mFiller->SetSong(nullptr);
    mFiller->SetEnabled(false);
    mFiller->StopThread();
    ReleaseSong();
    mFiller.reset();
}

void CBatchAnalyser::SetBars(float file, float overview, float write) {
    SetBar(mFileBar, file);
    SetBar(mOverviewBar, overview);
    SetBar(mWriteBar, write);
}

// Starting clears the filler's song before its thread runs. Stopping ends that thread before the
// song is released, so the filler is no longer working on it.
void CBatchAnalyser::SetRunning(bool running) {
    mRunning = running;
    if (running) {
        mFiller->SetSong(nullptr);
        mFiller->StartThread();
        mFiller->SetEnabled(true);
        return;
    }
    mFiller->SetSong(nullptr);
    mFiller->StopThread();
    mFiller->SetEnabled(false);
    ReleaseSong();
    SetBars(0.0f, 0.0f, 0.0f);
    if (mFileBar) mFileBar->SetText(nullptr);
}

// mOpenRaised pairs each raise in Prepare with exactly one lowering. The analysis paths may lower
// the count early, and ReleaseSong can then call this again without effect.
void CBatchAnalyser::LowerOpenCount() {
    if (!mSong || !mOpenRaised) return;
    mOpenRaised = false;
    mSong->LowerOpenCount();
}

// Ends the worker's hold on its song and returns it to kPick; without a song it does nothing, the
// state included.
void CBatchAnalyser::ReleaseSong() {
    if (!mSong) return;
    // The filler lets go of the song before anything it reads goes.
    mFiller->SetSong(nullptr);
    LowerOpenCount();
    // A song loaded on a deck is still in use there, so it is not deactivated.
    if (!gDeckManager || !gDeckManager->IsSongLoadedOnAnyDeck(mSong)) {
        mSong->Deactivate();
        mSong->mBeingRead = false;
    }
    mSong->GetBeatGridHolder().Clear();
    // Both are let go before the song's own reference, which may be the last one.
    if (mFrameIndex) mFrameIndex->Release();
    if (mOverview) mOverview->Release();
    mFrameIndex = nullptr;
    mOverview = nullptr;
    mSong->Release();
    mSong = nullptr;
    mState = kPick;
}

// Runs one state per call. A handler that has to wait returns with mState unchanged and is asked
// again at the next step, so no worker holds up the others by waiting here.
void CBatchAnalyser::Step() {
    switch (mState) {
        case kPick: return Pick();
        case kFileFree: return WaitForFile();
        case kPrepare: return Prepare();
        case kStreamInfo: return WaitForStream();
        case kFiller: return WaitForFiller();
        case kTagWrite: return WaitForWrite();
        default: mState = kPick;
    }
}

void CBatchAnalyser::Pick() {
    mWritten = false;
    // The previous song is let go first; until then this worker still counts as holding it. This
    // also lowers an open count left raised by the corrupt-file path in Prepare.
    ReleaseSong();
    SetBars(0.0f, 0.0f, 0.0f);
    mSong = mManager->NextSong();
    // The state stays kPick, so a later step searches the queue again.
    if (!mSong) {
        if (mFileBar) mFileBar->SetText(nullptr);
        mRunning = false;
        return;
    }
    // Held from here on: the queue may be emptied while the song waits for its file.
    mSong->AddRef();
    mDecksEmptied = false;
    if (gDeckManager && gDeckManager->IsSongLoadedOnAnyDeck(mSong)) {
        gDeckManager->EjectAllDecks();
        mDecksEmptied = true;
    }
    mState = mDecksEmptied ? kFileFree : kPrepare;
}

// Entered only after the decks were emptied: the analysis starts once the writer no longer has the
// song queued.
void CBatchAnalyser::WaitForFile() {
    if (IsSongQueuedForWriting(mSong)) return;
    mDecksEmptied = false;
    mState = kPrepare;
}

void CBatchAnalyser::Prepare() {
    CSongInfo& song = *mSong;
    if (mFileBar) mFileBar->SetText(song.GetTitle());
    AppendToDataFile(song.GetPath().c_str(), kOverviewBuilderLog, true);
    // Open for the whole analysis: the song writer leaves the file alone meanwhile.
    ++song.mOpenFileCount;
    mOpenRaised = true;
    // Cleared before the file is read, so that the test further down sees the result of this read
    // and not an old mark.
    song.SetCorrupt(false, nullptr);
    if (!mFrameIndex) mFrameIndex = song.GetFrameIndex();
    song.UpdateMissingFlag();
    // A missing file goes to kTagWrite, where no write is queued for it. NextSong then passes over
    // it as missing.
    if (song.IsMissing()) {
        LowerOpenCount();
        mState = kTagWrite;
        return;
    }
    if (IsSongQueuedForWriting(mSong)) RemoveSongFromWriterQueues(mSong);
    song.ReadInfo();
    if (!mOverview) mOverview = song.GetOverview();
    song.RestartScan();
    BroadcastMessage(kReadSongInfo, reinterpret_cast<intptr_t>(mSong), reinterpret_cast<intptr_t>(this));
    // Both conditions are needed: a locked grid without a complete overview is still analysed.
    // This path skips kTagWrite, so no tag write is queued.
    if (song.IsGridLocked() && mOverview && mOverview->IsComplete()) {
        // A locked grid stays as the DJ made it: the song is not analysed again.
        song.mOverviewComplete = true;
        LowerOpenCount();
        PostStatusTextForMs(false, kLockedGridText, 3000);
        mState = kPick;
        return;
    }
    // The old results are wiped before the filler gets the song, so it starts from an empty
    // overview.
    if (mOverview) mOverview->Clear();
    song.mLibraryAnalysisValue = 0;
    song.mOverviewComplete = false;
    // A BPM the tags just read back is kept, unless the DJ asked for every song to be analysed anew.
    if (song.mForceReanalysis) song.mBpmKnown = false;
    song.mHasAutoGain = false;
    // Marked complete although nothing was analysed, otherwise NextSong would return the same song
    // again.
    if (song.IsCorrupt()) {
        song.mOverviewComplete = true;
        mState = kPick;
        return;
    }
    mFiller->SetSong(mSong);
    mState = kStreamInfo;
}

// The progress value is for display alone and is read relaxed. The ready flag is read with
// acquire, so that what was written before a matching release store is visible once it is seen
// set.
void CBatchAnalyser::WaitForStream() {
    SetBar(mFileBar, mSong->mScanProgress.load(std::memory_order_relaxed));
    if (mSong->mStreamReady.load(std::memory_order_acquire)) mState = kFiller;
}

void CBatchAnalyser::WaitForFiller() {
    CSongInfo& song = *mSong;
    SetBar(mFileBar, 1.0f);
    SetBar(mOverviewBar, static_cast<float>(mFiller->GetColumnsFilled()) / static_cast<float>(COverviewFiller::kColumns));
    const int32_t filler = mFiller->GetState();
    // kDone and kFailed both go on to the finishing steps below. Without an overview there is
    // nothing to wait for, and the song is marked corrupt there.
    if (mOverview && filler != COverviewFiller::kDone && filler != COverviewFiller::kFailed) {
        if (!song.IsMissing()) return;
        // Gone while it was analysed: finished as far as it got.
        mFiller->SetSong(nullptr);
        song.mOverviewComplete = true;
        LowerOpenCount();
        mState = kTagWrite;
        return;
    }
    // The filler lets go of the song first: what it stored is read here only after that.
    mFiller->SetSong(nullptr);
    if (!mOverview) song.SetCorrupt(true, nullptr);
    if (mOverview && mOverview->mChanged) {
        // Stored overviews hold no 0 and no 255 byte.
        for (int32_t c = 0; c < CSongOverview::kColumns; ++c) {
            uint8_t column[CSongOverview::kColumnBytes];
            std::copy_n(mOverview->GetColumn(c), CSongOverview::kColumnBytes, column);
            // Only the two end values move: 0 becomes 1 and 255 becomes 254, while 128 stays 128.
            for (uint8_t& b : column) b = b == 0 ? 1 : b == 255 ? 254 : b;
            mOverview->SetColumn(column, c, CSongOverview::kColumnBytes);
        }
    }
    song.mOverviewComplete = true;
    if (gDatabaseManager) QueueSongDatabaseWrite(mSong);
    PostBusMessage(kUpdateVisiblePlaylists, 0, reinterpret_cast<intptr_t>(this));
    // An older queued write is dropped; kTagWrite queues a new one that follows the finished
    // analysis.
    if (IsSongQueuedForWriting(mSong)) RemoveSongFromWriterQueues(mSong);
    // Lowered before the tag write is queued, because the writer leaves a file alone while its
    // open count is raised.
    LowerOpenCount();
    mState = kTagWrite;
}

void CBatchAnalyser::WaitForWrite() {
    if (!gSongWriterManager) {
        // Nothing writes files: the song is done.
        mWritten = mDecksEmptied = false;
        mState = kPick;
        return;
    }
    SetBar(mFileBar, 1.0f);
    SetBar(mOverviewBar, 1.0f);
    // mWritten makes this happen once per song: when the writer has finished, the song is no
    // longer queued, and without the flag it would be added again at every step.
    if (mSong && !mSong->IsMissing() && !mWritten && !IsSongQueuedForWriting(mSong)) {
        AddToWriterQueue(gSongWriterManager->mTagsQueue, mSong);
        mWritten = true;
    }
    const float progress = gSongWriterManager->GetWriteProgress(mSong);
    // A negative progress is shown as an empty bar.
    SetBar(mWriteBar, progress >= 0.0f ? progress : 0.0f);
    if (IsSongQueuedForWriting(mSong)) return;
    mWritten = mDecksEmptied = false;
    SetBar(mWriteBar, 1.0f);
    mState = kPick;
}

// ---------------------------------------------------------------------------------------------------
// CBatchAnalyserManager

CBatchAnalyserManager::CBatchAnalyserManager() : mOwnGeometry(COverviewFiller::MakeGeometry()), mGeometry(&mOwnGeometry) {
    SetName(u"CBatchAnalyser");
    MakeWorkers(0);
}

CBatchAnalyserManager::CBatchAnalyserManager(const BlockGeometry* geometry) : CBatchAnalyserManager(geometry, 0) {}

// A null geometry falls back to the manager's own. The workers are made last because they are
// given the pointer that is settled here.
CBatchAnalyserManager::CBatchAnalyserManager(const BlockGeometry* geometry, int32_t workers) : mGeometry(geometry) {
    SetName(u"CBatchAnalyser");
    if (!mGeometry) {
        mOwnGeometry = COverviewFiller::MakeGeometry();
        mGeometry = &mOwnGeometry;
    }
    MakeWorkers(workers);
}

CBatchAnalyserManager::~CBatchAnalyserManager() {
    if (IsActive()) Deactivate();
    // The workers stop their fillers before the queue lets go of the songs.
    mWorkers.clear();
    ClearQueue();
}

void CBatchAnalyserManager::MakeWorkers(int32_t count) {
    // A count below 1 means one worker per hardware thread. hardware_concurrency may return 0,
    // hence the lower bound of 1.
    if (count < 1) count = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    for (int32_t i = 0; i < count; ++i) mWorkers.push_back(std::make_unique<CBatchAnalyser>(this, mGeometry));
}

// The run ends when the last search went past the end of the queue, leaving mProcessed equal to
// the count, and no worker still holds a song. The second test matters because the last songs may
// still be in analysis when the queue has no more to give.
void CBatchAnalyserManager::Run() {
    const int32_t count = GetQueueCount();
    for (auto& worker : mWorkers) worker->Step();
    const bool held = std::any_of(mWorkers.begin(), mWorkers.end(), [](const auto& w) { return w->GetSong() != nullptr; });
    if (count == mProcessed && !held && mRunning) {
        for (auto& worker : mWorkers) worker->SetRunning(false);
        mRunning = false;
        UpdateProgress();
    }
    UpdateProgress();
}

void CBatchAnalyserManager::Stop() {
    if (IsActive()) Deactivate();
    for (auto& worker : mWorkers) worker->SetRunning(false);
}

// Setting the present state again does nothing, so the start message is posted once per run.
void CBatchAnalyserManager::SetRunning(bool running) {
    if (running == mRunning) return;
    for (auto& worker : mWorkers) worker->SetRunning(running);
    mRunning = running;
    if (running) PostBusMessage(kBuildingOverviews, 1, reinterpret_cast<intptr_t>(this));
    UpdateProgress();
}

void CBatchAnalyserManager::AddSong(CSongInfo* song) {
    if (!song || song->IsUnsupported()) return;
    {
        CLockGuard guard(mQueue.GetLock());
        // Clearing the mark makes NextSong accept the song even if it was analysed before.
        song->mOverviewComplete = false;
        song->AddRef();
        // The queue owns one reference per entry; it is given back when the song is not accepted.
        if (!mQueue.PushBack(song)) song->Release();
    }
    UpdateProgress();
}

void CBatchAnalyserManager::ClearQueue() {
    std::vector<CSongInfo*> songs;
    {
        CLockGuard guard(mQueue.GetLock());
        // First and Next share a position kept in the list, so the lock covers the whole walk. The
        // pointers are copied out because the references are released only after the list is
        // destroyed and the lock left.
        for (void* item = mQueue.First(); item; item = mQueue.Next()) songs.push_back(static_cast<CSongInfo*>(item));
        mQueue.Destroy();
    }
    for (CSongInfo* song : songs) song->Release();
    mProcessed = 0;
}

// The old queue and its position go first, so progress counts from 0. AddSong leaves out
// unsupported songs.
void CBatchAnalyserManager::QueueUnanalysedSongs() {
    ClearQueue();
    if (!gDatabaseManager) return;
    gDatabaseManager->ForEachSong([this](CSongInfo* song) {
        if (!song->mOverviewComplete) AddSong(song);
    });
}

bool CBatchAnalyserManager::IsQueued(const CSongInfo* song) {
    CLockGuard guard(mQueue.GetLock());
    return song && mQueue.Contains(song);
}

int32_t CBatchAnalyserManager::GetQueueCount() {
    CLockGuard guard(mQueue.GetLock());
    return mQueue.Count();
}

// Pass a song that is not null: a null one would match any idle worker.
bool CBatchAnalyserManager::IsHeldByWorker(const CSongInfo* song) const {
    return std::any_of(mWorkers.begin(), mWorkers.end(), [song](const auto& w) { return w->GetSong() == song; });
}

// Searches from the front each time, so a song whose mark was cleared is found again. The position
// is the number of entries ahead of the song: if it is the fifth of 10, mProcessed becomes 4 and
// the bar shows 0.4, even when one of those four is still with another worker. The song is
// returned without a new reference; Pick adds one.
CSongInfo* CBatchAnalyserManager::NextSong() {
    CLockGuard guard(mQueue.GetLock());
    int32_t position = 0;
    for (void* item = mQueue.First(); item; item = mQueue.Next(), ++position) {
        auto* song = static_cast<CSongInfo*>(item);
        if (song->IsMissing() || IsHeldByWorker(song) || song->mOverviewComplete) continue;
        mProcessed = position;
        return song;
    }
    mProcessed = mQueue.Count();
    return nullptr;
}

// Needs a progress bar; UpdateProgress has checked for one before calling this.
void CBatchAnalyserManager::ShowFinalText(const char16_t* format) {
    mProgressBar->SetProgress(0.0f);
    mProgressBar->SetText(FormatCounts(format, mProcessed, 0).c_str());
    BroadcastMessage(kBuildingOverviewsComplete, 1, reinterpret_cast<intptr_t>(this));
}

void CBatchAnalyserManager::UpdateProgress() {
    if (!mProgressBar) return;
    const int32_t n = GetQueueCount();
    const int32_t p = mProcessed;
    // During a run the bar shows p / n, for example 3 of 12 as 0.25. Outside a run, p >= 1 gives
    // the finished text with the count, p = 0 with songs queued clears the text, and p = n = 0
    // gives the all-analysed text.
    if (mRunning) {
        if (n >= p) {
            // An empty queue shows an empty bar until the next tick ends the run.
            mProgressBar->SetProgress(n > 0 ? static_cast<float>(p) / static_cast<float>(n) : 0.0f);
            mProgressBar->SetText(FormatCounts(kProcessingText, p, n).c_str());
        } else if (n == 0) {
            ShowFinalText(kAllAnalysedText);
        }
        return;
    }
    if (p >= 1) {
        ShowFinalText(kFinishedText);
    } else if (n != p) {
        mProgressBar->SetText(nullptr);
    } else {
        ShowFinalText(kAllAnalysedText);
    }
}

// Changes the marks alone; QueueUnanalysedSongs is what puts the songs into the queue.
void MarkAllSongsUnanalysed() {
    if (!gDatabaseManager) return;
    gDatabaseManager->ForEachSong([](CSongInfo* song) { song->mOverviewComplete = false; });
}

// The flag is kept per song and read in Prepare, where it makes the analysis discard a BPM known
// from the tags. Songs already past that step are not affected in their present pass.
void SetForceReanalysis(bool force) {
    if (!gDatabaseManager) return;
    gDatabaseManager->ForEachSong([force](CSongInfo* song) { song->mForceReanalysis = force; });
}
