/*
 * Analyses one song in small steps: each DoWork call runs one stage under mLock. The stages form a
 * loop: SetUpColumn picks the record range of the next overview column, ReadNextBlock gathers the
 * blocks that cover it, FillColumn hands the records to the overview and goes back to set-up. When
 * no column is left, or the results are already known, Finalise stores tempo, gain and grid.
 * SetSong must come first, since it resets the counters and the block range that the stages share.
 * A failure at any stage goes through Fail, and the filler then rests until the state is set back.
 */
#include "metadata/OverviewFiller.h"

#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

// The overview reads the records as the bytes they are: 80 per band record, 864 per pair of
// half-record histograms.
static_assert(sizeof(StepRecord) == 80, "band record layout");
static_assert(2 * sizeof(DetailColumn) == 864, "histogram record layout");

namespace {

constexpr char16_t kNoAudioText[] = u"Corrupt file: This song contains no audio data";
constexpr char16_t kAutoBpmStatusText[] =
    u"Files with no existing BPM were encountered, creating Auto BPM and Beatgrid.";

// Tells whether a song needs no further analysis. The tempo counts only while auto BPM is on: a
// song with a complete overview and a gain but no tempo is known with the switch off and unknown
// with it on.
bool AnalysisKnown(CSongInfo& song, bool autoBpm) {
    CSongOverview* overview = song.GetOverviewObject();
    return overview && overview->IsComplete() && (song.mBpmKnown || !autoBpm) && song.mHasAutoGain;
}

}  // namespace

// The three inputs have to be set before UpdateBlockGeometry, which works out the rest from them.
BlockGeometry COverviewFiller::MakeGeometry() {
    BlockGeometry geometry;
    geometry.timeWindowMs = 15000;
    geometry.maxSampleRate = 96000;
    geometry.recordsPerSecond = 240;
    UpdateBlockGeometry(geometry);
    return geometry;
}

COverviewFiller::COverviewFiller(const BlockGeometry* geometry)
    : CThreadedTask(&COverviewFiller::OverviewFillerThreadProc), mGeometry(geometry) {
    // Placeholder values; SetUpColumn gives the detector the real record rate, sample rate and
    // length once a song is there.
    mBpm.Init(0.0f, 44100, 0);
    mBpm.MarkUninitialised();
    SubscribeInternalMessage(kSetAutoBpmButton, this);
    // The beat-grid switch is received too, so that the grid steps run where the DJ asks for them.
    SubscribeInternalMessage(kSetBeatGridButton, this);
}

COverviewFiller::~COverviewFiller() {
    UnsubscribeInternalMessage(kSetAutoBpmButton, this);
    UnsubscribeInternalMessage(kSetBeatGridButton, this);
    // The thread is stopped before the reader goes, because its steps use the reader. The lock is
    // taken only afterwards: the thread procedure takes it too, so waiting for the thread while
    // holding it could hang.
    StopThread();
    CLockGuard guard(mLock);
    mReader.reset();
}

void COverviewFiller::SetSong(CSongInfo* song) {
    {
        CLockGuard guard(mLock);
        // With an empty block range ShiftBuffers finds nothing to keep, so no record of the
        // previous song reaches the new one. The zero capacity makes the first column size the
        // buffers again.
        mBlocksFed = 0;
        mBlocksRead = 0;
        mShortReads = 0;
        mCapacity = 0;
        mBlockStart = mBlockEnd = mCurrentBlock = 0;
        if (mReader) mReader->StopThread();
        mReader.reset();
        mSong = song;
        mHasSong.store(song != nullptr, std::memory_order_release);
        mColumnsFilled.store(0, std::memory_order_release);
        if (song) {
            // The song may give no reader yet; GetUrgency then tries again later.
            mReader.reset(song->CreateBufferReader(nullptr, false));
            if (mReader && mOwnReaderThread) mReader->StartThread();
            mLoudness.MarkUninitialised();
            mBpm.MarkUninitialised();
            // SetUpColumn activates the anchor only when it is inactive, so this is what ties it
            // to the new song.
            mAnchor.Deactivate();
            CSongOverview* overview = song->GetOverviewObject();
            // The complete flag alone is not enough, since MarkFailedSong sets it as well. Unless
            // the overview is whole, or gain and tempo are both there, the columns of an earlier
            // attempt are cleared.
            const bool keep = song->mOverviewComplete &&
                              ((overview && overview->IsComplete()) || (song->mHasAutoGain && song->mBpmKnown));
            if (overview && !keep) overview->Clear();
        }
        mChannels = mReader ? mReader->GetChannelCount() : 0;
        mColumn = 0;
        mState.store(kSetUp, std::memory_order_release);
    }
    // Woken after the lock is released: DoWork only tries the lock, so a worker woken inside it
    // could lose the step.
    if (song) Wake();
}

// Only the state goes back to set-up. The column and the block counts stay, so this does not start
// the song over as SetSong does.
void COverviewFiller::SetEnabled(bool enabled) {
    {
        CLockGuard guard(mLock);
        mEnabled.store(enabled, std::memory_order_release);
        mState.store(kSetUp, std::memory_order_release);
    }
    Wake();
}

bool COverviewFiller::OnMessage(int32_t id, intptr_t p, intptr_t) {
    // The switches are atomics because they change without the lock while the worker runs.
    // FeedAnalysers looks at the grid switch for each block, whereas Finalise takes both once at
    // its start.
    if (id == kSetAutoBpmButton) mAutoBpm.store(p != 0, std::memory_order_relaxed);
    if (id == kSetBeatGridButton) mBeatGrid.store(p != 0, std::memory_order_relaxed);
    return false;
}

// Urgency grows with the milliseconds since the last DoWork call: after 10,000 ms it is 0.5 with
// work pending and 0.025 otherwise. The unsigned subtraction stays right when the clock wraps.
float COverviewFiller::GetUrgency(uint32_t now) {
    if (!mEnabled.load(std::memory_order_acquire)) return 0.0f;
    const float waited = static_cast<float>(now - mLastWake.load(std::memory_order_relaxed));
    const int32_t state = GetState();
    if (mReader && state != kDone) return waited * 0.00005f;
    if (mSong && state != kDone) {
        CLockGuard guard(mLock);
        if (!mReader) {
            mReader.reset(mSong->CreateBufferReader(nullptr, false));
            if (mReader && mOwnReaderThread) mReader->StartThread();
            mChannels = mReader ? mReader->GetChannelCount() : 0;
        }
        mColumn = 0;
        mState.store(kSetUp, std::memory_order_release);
    }
    return waited * 0.0000025f;
}

uint32_t COverviewFiller::OverviewFillerThreadProc(CThreadedTask* task) {
    auto* filler = static_cast<COverviewFiller*>(task);
    if (!filler) return 0;
    if (!filler->mNormalPriority) platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
    filler->OnThreadStart();
    // An idle filler sleeps for GetWaitTimeout. A busy one waits only while its stream is not
    // ready, and otherwise takes its steps back to back.
    while (!filler->IsStopped()) {
        if (filler->IsIdle()) {
            filler->WaitForWake(filler->GetWaitTimeout());
        } else {
            bool wait = false;
            {
                CLockGuard guard(filler->mLock);
                wait = !filler->mSong || !filler->mSong->mStreamReady.load(std::memory_order_acquire);
            }
            if (wait) filler->WaitForWake(kIdleWaitMs);
        }
        // Asked again because the wait may have ended in order to stop the thread.
        if (!filler->IsStopped()) filler->DoWork();
        filler->ClearWakeFlag();
    }
    filler->OnThreadEnd();
    return 0;
}

int32_t COverviewFiller::RunToRest(int32_t stepLimit) {
    int32_t steps = 0;
    while (steps < stepLimit) {
        DoWork();
        ++steps;
        const int32_t state = GetState();
        if (state == kDone) break;
        if (state == kFailed) {
            // This extra step is not in the returned count. It also leaves the filler idle.
            DoWork();  // the step after a failure marks the song
            break;
        }
        if (IsIdle()) break;
    }
    return steps;
}

// One deck below the level is enough. A missing deck or buffer does not count as low, nor does a
// level of exactly 0.1.
bool COverviewFiller::DeckBufferLow() const {
    if (!mYieldToDecks || !gDeckManager) return false;
    // Without a controller only deck A plays (through the stand-alone player).
    const int32_t decks = LayoutModeIs(kDisconnectedMode) ? 1 : 4;
    for (int32_t i = 0; i < decks; ++i) {
        CDeck* deck = gDeckManager->GetDeck(i);
        CScratchDynBuffer* buffer = deck ? deck->GetBuffer() : nullptr;
        if (buffer && buffer->GetReadAheadLevel() < kLowBufferLevel) return true;
    }
    return false;
}

void COverviewFiller::MarkFailedSong() {
    if (!mSong) return;
    // A reason set before Fail, such as the text for a song without audio, is kept: the song is
    // then corrupt already and the null text is not applied.
    if (!mSong->IsCorrupt()) mSong->SetCorrupt(true, nullptr);
    mSong->mOverviewComplete = true;
}

void COverviewFiller::Fail() {
    MarkFailedSong();
    mState.store(kFailed, std::memory_order_release);
}

void COverviewFiller::DoWork() {
    mLastWake.store(platform::MillisecondClock(), std::memory_order_relaxed);
    // When the lock is held elsewhere the step is skipped and nothing changes; a later call takes
    // it up.
    if (!mLock.TryLock()) return;
    struct Unlock {
        CLock& lock;
        ~Unlock() { lock.Unlock(); }
    } unlock{mLock};

    if (DeckBufferLow()) {
        // Going idle makes the worker sleep between looks instead of spinning. The state is
        // untouched, so the same stage goes on when the decks have caught up.
        mIdle.store(true, std::memory_order_release);
        return;
    }
    const int32_t state = GetState();
    if (state == kFailed) MarkFailedSong();
    if (!mGeometry || !mSong || !mSong->mStreamReady.load(std::memory_order_acquire) || mSong->IsMissing() ||
        !mReader || state == kDone || state == kFailed) {
        mIdle.store(true, std::memory_order_release);
        return;
    }
    mIdle.store(false, std::memory_order_release);
    // One stage per call, so the lock is free between blocks and SetSong waits for one step at
    // most.
    switch (state) {
        case kSetUp:
            SetUpColumn();
            break;
        case kReading:
            ReadNextBlock();
            break;
        case kAnalysing:
            FillColumn();
            break;
        default:
            break;
    }
}

// Prepares the column in mColumn, or ends the analysis when there is nothing to read for it. Runs
// once per column, so whatever must last over the whole song may not be reset here.
void COverviewFiller::SetUpColumn() {
    CSongInfo& song = *mSong;
    mReader->UpdateBandTable();
    const double rate = song.mSampleRate;
    // Every buffer below is sized from the rate: one that no reader takes sizes nothing, and the
    // analysis fails (the format classes refuse such streams before they publish them).
    const char16_t* refusal = CSongInfo::CheckStreamProperties(rate, song.mStereo ? 2 : 1);
    // Both divisions round down. With blocks of 117 ms at 44,100 Hz, 5159.7 frames become 5159. A
    // refused stream gets 0 frames.
    const int32_t msPerBlock = mGeometry->blockCount > 0 ? mGeometry->timeWindowMs / mGeometry->blockCount : 0;
    mFramesPerBlock = refusal ? 0 : static_cast<int32_t>(msPerBlock * rate * 0.001);
    mRecordsPerBlock = mGeometry->recordsPerBlock;
    const int32_t n = song.GetLengthFrameCount();

    if (CSongOverview* overview = song.GetOverviewObject()) {
        if (AnalysisKnown(song, mAutoBpm.load(std::memory_order_relaxed))) {
            // Column -1 leads to Finalise further down, so no block is read for a song whose
            // results are there.
            mColumn = -1;
            song.mAnalysisVersion = kAnalysisVersion;
            song.mLibraryAnalysisValue = kAnalysisVersion;
        }
        CSongOverview::GetColumnRange(mColumn, mFirstRecord, mEndRecord, n, mFramesPerBlock, mRecordsPerBlock);
        (void)overview;
    }
    // The reason is set before Fail so that it is the one kept. A song that is both empty and
    // refused is reported as having no audio.
    if (n <= 0) {
        mSong->mOverviewComplete = true;
        mSong->SetCorrupt(true, kNoAudioText);
        Fail();
        return;
    }
    if (refusal) {
        mSong->mOverviewComplete = true;
        mSong->SetCorrupt(true, refusal);
        Fail();
        return;
    }
    if (mColumn < 0 || mFirstRecord == mEndRecord || mFramesPerBlock <= 0 || mRecordsPerBlock <= 0) {
        Finalise();
        return;
    }

    // The real rate, not the nominal one, because the frames were rounded down: 44,100 * 28 / 5159
    // gives about 239.35 records a second. The grid holder below gets the inverse, about 0.00418 s
    // per record.
    const float recordsPerSecond = static_cast<float>(rate * mRecordsPerBlock / mFramesPerBlock);
    mLoudness.Init(rate, song.mLengthFrames, std::max(mFramesPerBlock, mGeometry->framesPerBlock));
    mBpm.Init(recordsPerSecond, static_cast<int32_t>(rate), static_cast<int64_t>(song.mLengthFrames));
    // Activated once per song, so that it keeps what earlier columns fed it.
    if (!mAnchor.IsActive()) mAnchor.Activate(mSong, recordsPerSecond);
    if (rate != 0.0)
        song.GetBeatGridHolder().BuildFromRawData(mFramesPerBlock / (rate * mRecordsPerBlock));

    // The end is exclusive. Records 50 to 99 with 28 per block need blocks 1 to 3: 50 / 28 is 1,
    // and 99 / 28 + 1 is 4.
    const int32_t startBlock = mFirstRecord / mRecordsPerBlock;
    int32_t endBlock = (mEndRecord - 1) / mRecordsPerBlock + 1;
    if (endBlock == startBlock) ++endBlock;
    mCurrentBlock = startBlock;
    // Growing keeps the records already read, so that no block is read twice.
    if (endBlock - startBlock > mCapacity) {
        mCapacity = endBlock - startBlock;
        AllocateBuffers();
    }
    // ShiftBuffers compares with the old range, so it must run before mBlockStart and mBlockEnd
    // change. Going from blocks 1 to 3 on to blocks 3 to 5 keeps one block, and reading starts at
    // block 4.
    mCurrentBlock += ShiftBuffers(startBlock, endBlock);
    mBlockStart = startBlock;
    mBlockEnd = endBlock;
    mState.store(kReading, std::memory_order_release);
}

void COverviewFiller::AllocateBuffers() {
    const size_t records = static_cast<size_t>(std::max(0, mCapacity)) * static_cast<size_t>(mRecordsPerBlock);
    // One band record but two histograms per record: four blocks of 28 take 112 and 224 entries.
    mSpectrumRecords.resize(records);
    mHistogramRecords.resize(2 * records);
}

// Moves the blocks shared by the old and new ranges to the front of both buffers and returns how
// many there are, 0 when the new start lies outside the old range.
int32_t COverviewFiller::ShiftBuffers(int32_t newStart, int32_t newEnd) {
    if (newStart < mBlockStart || newStart >= mBlockEnd || mRecordsPerBlock <= 0) return 0;
    const int32_t kept = std::min(newEnd - newStart, mBlockEnd - newStart);
    const size_t from = static_cast<size_t>(newStart - mBlockStart) * static_cast<size_t>(mRecordsPerBlock);
    const size_t count = static_cast<size_t>(kept) * static_cast<size_t>(mRecordsPerBlock);
    if (from + count > mSpectrumRecords.size()) return 0;
    // A forward copy is right although the ranges may overlap, since the records move towards the
    // front.
    std::copy(mSpectrumRecords.begin() + static_cast<std::ptrdiff_t>(from),
              mSpectrumRecords.begin() + static_cast<std::ptrdiff_t>(from + count), mSpectrumRecords.begin());
    std::copy(mHistogramRecords.begin() + static_cast<std::ptrdiff_t>(2 * from),
              mHistogramRecords.begin() + static_cast<std::ptrdiff_t>(2 * (from + count)), mHistogramRecords.begin());
    return kept;
}

// Reads one block of the column per call and moves on to kAnalysing after the last one.
void COverviewFiller::ReadNextBlock() {
    // The reader may not have known its channels when it was made. While the count stays 0 the
    // state is kept and the next step asks again.
    if (mChannels == 0) {
        mReader->InitScratchBuffer();
        mChannels = mReader->GetChannelCount();
    }
    if (mChannels == 0 || mFramesPerBlock <= 0) return;
    // Reached at once when ShiftBuffers kept all the blocks this column needs.
    if (mCurrentBlock >= mBlockEnd) {
        mState.store(kAnalysing, std::memory_order_release);
        return;
    }
    const int32_t n = mSong->GetLengthFrameCount();
    if (n < 1) {
        mSong->mOverviewComplete = true;
        mSong->SetCorrupt(true, kNoAudioText);
        Fail();
        return;
    }
    mReader->SetBlockFrames(mFramesPerBlock);
    // The block is reused from read to read and made anew only when its frame or record count no
    // longer fits.
    if (!mBlock || static_cast<int32_t>(mBlock->left.size()) != mFramesPerBlock ||
        mBlock->recordCount != mRecordsPerBlock)
        mBlock = std::make_unique<BufferBlock>(BufferBlock::kEmpty, mFramesPerBlock, mRecordsPerBlock);
    if (!mReader->PrepareScratch()) {
        Fail();
        return;
    }

    // 64 bits, because a start past the end of a very long song may not fit in 32. With 12,000
    // frames and 5159 per block, block 2 starts at 10,318 and expects 1682 frames; block 3 starts
    // at 15,477 and expects none.
    const int64_t first = static_cast<int64_t>(mCurrentBlock) * mFramesPerBlock;
    // A block that starts at (or after) the song's end holds no frames: its records are silent and
    // it counts as read, so that such a block never holds the analysis up.
    const int32_t expected = static_cast<int32_t>(std::clamp<int64_t>(n - first, 0, mFramesPerBlock));
    // Counts attempts, so a block read again counts again and the number can pass mBlocksFed.
    ++mBlocksRead;
    if (!mReader->ReadBlock(mBlock.get(), mCurrentBlock)) {
        Fail();
        return;
    }
    // No frames at all where some are due ends the analysis at once, without the repeats a short
    // read gets.
    if (expected > 0 && mBlock->validFrames < 1) {
        Fail();
        return;
    }
    // A short read leaves the block to be read again from its start on the next call. A block that
    // stays short (audio cut off inside the file, a stream that claims more than it holds) ends the
    // analysis with the columns filled so far and the reason, instead of being read for ever.
    if (mBlock->validFrames < expected) {
        // The first two short reads return and try again; the third in a row fails.
        if (++mShortReads >= kShortReadLimit) {
            mSong->SetCorrupt(true, kIncompleteText);
            Fail();
        }
        return;
    }
    mShortReads = 0;

    // Position within the buffered range, not the song: block 3 with the range starting at 1 goes
    // to record 56 and histogram 112.
    const size_t offset = static_cast<size_t>(mCurrentBlock - mBlockStart) * static_cast<size_t>(mRecordsPerBlock);
    std::copy_n(mBlock->bandRecords.begin(), mRecordsPerBlock, mSpectrumRecords.begin() + static_cast<std::ptrdiff_t>(offset));
    std::copy_n(mBlock->detailColumns.begin(), 2 * mRecordsPerBlock,
                mHistogramRecords.begin() + static_cast<std::ptrdiff_t>(2 * offset));
    // The analysers need the song in order and without repeats, so a block is fed only when it is
    // the next one due. A block read for a second column is not fed again.
    if (mCurrentBlock == mBlocksFed) FeedAnalysers(*mBlock, expected);
    ++mCurrentBlock;
    if (mCurrentBlock >= mBlockEnd) mState.store(kAnalysing, std::memory_order_release);
}

void COverviewFiller::FeedAnalysers(const BufferBlock& block, int32_t frames) {
    CSongInfo& song = *mSong;
    mBpm.FeedRecords(block.onsetRecords.data(), mRecordsPerBlock);
    // Only real frames count towards loudness; what lies behind them in the last block is left
    // out.
    if (frames > 0) mLoudness.Feed(block.left.data(), block.right.data(), frames);
    if (mBeatGrid.load(std::memory_order_relaxed) && !song.IsGridLocked() && !song.mOverviewComplete) {
        mAnchor.Feed(block.onsetRecords.data(), mRecordsPerBlock);
        const int32_t kind = mAnchor.GetKind();
        if (kind != CBeatGridAnchor::kNoGrid) {
            // While the anchor has a grid, it is built again with each block and replaces the
            // song's, so a grid is there before the analysis ends. The song takes over the
            // released pointer.
            if (std::unique_ptr<CBeatGrid> grid = mAnchor.BuildGrid()) {
                song.SetBeatGrid(grid.release());
                song.GetBeatGridHolder().mGridOrigin = kind;
            }
        }
    }
    ++mBlocksFed;
}

void COverviewFiller::FillColumn() {
    CSongOverview* overview = mSong->GetOverviewObject();
    // The column may start inside a block: first record 50 with block 1 in front gives offset 22,
    // and 44 in the histograms.
    const int32_t offset = mFirstRecord - mBlockStart * mRecordsPerBlock;
    const int32_t count = mEndRecord - mFirstRecord;
    if (overview && offset >= 0 &&
        static_cast<size_t>(offset + count) <= mSpectrumRecords.size()) {
        overview->FillColumn(reinterpret_cast<const uint8_t*>(mSpectrumRecords.data() + offset),
                             reinterpret_cast<const uint8_t*>(mHistogramRecords.data() + 2 * offset), count, mColumn,
                             nullptr);
    }
    // The message holds the overview until its receivers on the GUI thread have returned.
    if (overview) PostBusReference(kChangedOverview, overview);
    // A count, not an index: 1 after column 0. It is atomic because other threads read it, unlike
    // mColumn.
    mColumnsFilled.store(mColumn + 1, std::memory_order_release);
    ++mColumn;
    mState.store(kSetUp, std::memory_order_release);
}

// Stores results only if each block up to the end of the last range was fed and the song is not
// yet complete. A song already known at its first set-up has fed none, so it goes straight to
// kDone.
void COverviewFiller::Finalise() {
    CSongInfo& song = *mSong;
    const bool autoBpm = mAutoBpm.load(std::memory_order_relaxed);
    const bool beatGrid = mBeatGrid.load(std::memory_order_relaxed);
    // What this thread posts about the song holds a reference to it until the GUI thread's
    // receivers have returned; deck indexes travel as themselves.
    if (mBlocksFed > 0 && mBlocksFed == mBlockEnd && !song.mOverviewComplete) {
        if (!song.IsGridLocked() && !song.mBpmKnown) {
            // Auto BPM on is enough to detect. With only the beat-grid switch on, the tempo is
            // detected just for a song whose grid page is empty and whose tempo is 0.
            bool detect = autoBpm;
            if (!autoBpm && beatGrid) {
                CBeatGridHolder& holder = song.GetBeatGridHolder();
                // No grid pages: nothing to look at, and nothing locked.
                if (CBeatGrid* page = holder.LockGrid()) {
                    if (page->GetCount() < 1 && song.mTempo == 0.0) {
                        PostStatusText(kAutoBpmStatusText, true, 3000.0f, 0.0f);
                        detect = true;
                    }
                    holder.Unlock();
                }
            }
            if (detect) {
                int32_t rangeIndex = 0;
                // Receivers write their answer through the address of a local, so this has to be a
                // broadcast that finishes before the next line, not a posted message. Without an
                // answer the index stays 0.
                BroadcastMessage(kOverviewFillersSetAutoBPMRange, reinterpret_cast<intptr_t>(&rangeIndex),
                                 reinterpret_cast<intptr_t>(this));
                mBpm.mRangeIndex = rangeIndex;
                const float bpm = mBpm.FoldToRange(static_cast<float>(mBpm.ComputeBpm()));
                song.SetTempo(bpm);
                PostBusReference(kChangedSongBpm, mSong);
                PostBusMessage(kUpdateVisiblePlaylists);
                for (int32_t i = 0; i < 4; ++i) {
                    CDeck* deck = gDeckManager ? gDeckManager->GetDeck(i) : nullptr;
                    if (deck && deck->GetSong() == mSong) PostBusMessage(kUpdateLoopPanel, i);
                }
                // Has to precede the AnalysisKnown test below, which asks for a known tempo while
                // auto BPM is on.
                song.mBpmKnown = true;
            }
        }
        // Also before that test, which requires the gain.
        mLoudness.StoreAutoGain(song);
        // The last grid, built from all the blocks. Those set in FeedAnalysers were not announced;
        // this one is.
        if (beatGrid && !song.IsGridLocked() && mAnchor.GetKind() != CBeatGridAnchor::kNoGrid) {
            if (std::unique_ptr<CBeatGrid> grid = mAnchor.BuildGrid()) {
                const int32_t kind = mAnchor.GetKind();
                song.SetBeatGrid(grid.release());
                song.GetBeatGridHolder().mGridOrigin = kind;
                PostBusReference(kSongNowHasGrid, mSong);
            }
        }
        // If something is still lacking, for example a tempo that a locked grid kept from being
        // detected, the song is not marked complete or queued for a tag write, yet the filler is
        // done with it.
        if (AnalysisKnown(song, autoBpm)) {
            song.mOverviewComplete = true;
            song.mAnalysisVersion = kAnalysisVersion;
            song.mLibraryAnalysisValue = kAnalysisVersion;
            if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, mSong);
        }
    }
    // Published before the idle flag, so a thread that sees the filler idle here also sees it
    // done.
    mState.store(kDone, std::memory_order_release);
    mIdle.store(true, std::memory_order_release);
}
