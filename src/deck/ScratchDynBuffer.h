// CScratchDynBuffer: the decoded audio of one deck or sample-player slot, as fixed-size blocks of
// planar 32-bit float frames with the analysis records the reader computes for each block. It is a
// window onto the song, not the whole song: a direct-mapped cache of blocks around the play
// position (block b lives in slot b AND mask), plus six small block stores that keep the audio
// around the song's first five cue points and the deck's selected saved loop.
//
// Every decoded block is pre-emphasised in place before it is stored; the playback engine applies
// the matching conditioning after resampling. The buffer adapts its frames per block to the song's
// rate, plans the reader's next blocks in the play direction, maps frames for the playback engine
// without a lock (with a snapshot of the audio that was playing before a jump, so that the engine
// can crossfade out of it), and copies analysis records for the displays. The blocks of a buffer
// live in one zeroed allocation made with the buffer, before any playback. The block types are
// media's (media/DecodedBlocks.h); the reader reaches the buffer through CDecodedBlockBuffer.
//
// Threads: the GUI thread sets the song and the reader: the song first, then the reader is started,
// and the reader stopped before another song is set; the reader thread plans, fills and stores
// blocks; the audio thread reads blocks without a lock, so a block index is published only after
// its content is complete, and the planner never refills a block inside the play window. The buffer
// lock guards the filled range against block release, the stores against their moves, and the song
// and the loop selection against the control threads that select a saved loop. While the audio
// thread copies a block it has entered it for reading, and whoever writes into a block hides it
// first (BufferBlock::Hide), which waits for those copies to end: no block is written while it is read.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "media/DecodedBlockBuffer.h"
#include "media/DecodedBlocks.h"
#include "media/SongMarker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBufferReader;
class CSongInfo;

// Final: the playback engine's calls on the audio thread go to the concrete buffer and stay direct;
// only the reader goes through CDecodedBlockBuffer.
class CScratchDynBuffer final : public CMessageReceiver, public CDecodedBlockBuffer {
public:
    static constexpr int kStoreCount = 6;
    static constexpr int kCueStoreCount = 5;

    explicit CScratchDynBuffer(const BlockGeometry& geometry = BlockGeometry());
    // Deactivates and deletes the reader first.
    ~CScratchDynBuffer() override;
    CScratchDynBuffer(const CScratchDynBuffer&) = delete;
    CScratchDynBuffer& operator=(const CScratchDynBuffer&) = delete;

    // Up to this many spans map one frame range.
    static constexpr int kMaxSpans = 10;

    // A run of consecutive frames inside one block (or the jump snapshot).
    struct FrameSpan {
        int32_t count = 0;
        const float* left = nullptr;
        const float* right = nullptr;
    };

    // kSongMarkerChanged for the buffer's song repositions the cue stores; the window-size messages
    // are the deck's to act on.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // A deck keeps its buffer object for life.
    virtual bool NeedsReplacement() const { return false; }

    // Set-up and song (GUI thread).
    // Stops and deletes the previous reader, keeps the new one (owned) and starts its thread.
    void SetReader(CBufferReader* reader);
    // Takes the song's length at once when its stream is ready (the blocks are emptied then);
    // positions the cue stores. Only while no reader is set: a reader's thread reads the song.
    void SetSong(CSongInfo* song);
    // Every cache and store block empty, every store window unplaced, filled range and current
    // block 0.
    void ResetBlocks();
    // Stores 0 to 4 follow the song's cue slots 0 to 4: window A around the start, window B around
    // the loop end of a loop cue.
    void RepositionCueStores();
    // Store 5 follows the song's loop record s (s <= 9) or cue record s - 10.
    void SelectLoopStore(int32_t selection);
    // Frames per block for the song's rate: (ms per block) x rate / 1000, limited to the allocated
    // frames (the buffer then counts as not adapted); the allocated frames when the rate is not a
    // number or gives less than one frame. Posts kDynBufferInitialized.
    void AdaptToSampleRate(double rate);
    // A requested time window different from the current one rebuilds the cache and the stores for
    // it; takes effect before a load (the song and reader references are dropped).
    void ApplyWindowLength();
    void SetRequestedWindow(int32_t ms) { mRequestedWindowMs = ms; }
    int32_t GetRequestedWindow() const { return mRequestedWindowMs; }

    // The reader's operations, as CDecodedBlockBuffer describes them (reader thread).
    void WrapCache() override;
    bool NextRange(int32_t& first, int32_t& end) override;
    BufferBlock* CacheBlock(int32_t b) override;
    void ReleaseBlock(BufferBlock* block) override;
    void StoreBlock(int32_t b, BufferBlock* block) override;
    void StoreBlockInStores(int32_t b, BufferBlock* block) override;
    bool FindMissingBlock(int32_t& b) override;
    BufferBlock* FindStoredBlock(int32_t b) override;
    // Not for the audio thread: it takes the buffer lock.
    BufferBlock* FindBlock(int32_t b) override;
    float GetReadAheadLevel() const override { return mReadAheadLevel.load(std::memory_order_acquire); }
    void GetFilledRange(int32_t& first, int32_t& end) override;
    // Resets or advances the four pre-emphasis states.
    void FilterOverviewBlock(float* left, float* right, int32_t count) override;
    // Pre-emphasis of one channel in place. Non-finite samples become 0.0 and mark the buffer's
    // song corrupt.
    void FilterOverviewChannel(float* samples, int32_t count, float& low, float& high, double rate);

    // For the playback engine (audio thread, no blocking lock, no allocation).
    // The play direction, told once per block.
    void SetDirection(bool forward) { mForward.store(forward, std::memory_order_relaxed); }
    bool IsForward() const { return mForward.load(std::memory_order_relaxed); }
    // Copies frames [first, end) into the two arrays: frames before 0 repeat the song's first
    // sample, frames at or past the song's end are 0. With `jump` the audio around the last value
    // is kept as the jump snapshot, addressed at `position`; `value` becomes the last value.
    // False when a block of the span is missing; `dropped` is set once when the real blocks take
    // over from the snapshot.
    bool ReadSourceWindow(float* left, float* right, int32_t first, int32_t end, double position, double value,
                          bool jump, bool& dropped);
    // Maps frames [first, end) inside the song to at most `maxSpans` spans; 0 when a block is
    // missing, the range leaves the song, or more spans would be needed.
    int32_t MapFrames(FrameSpan* spans, int32_t maxSpans, int32_t first, int32_t end, bool jump, bool& dropped,
                      double position, double value);
    // Copies the audio around `oldCentre` into the snapshot, addressed at `newCentre`.
    void TakeJumpSnapshot(int32_t oldCentre, int32_t newCentre);
    // Pointers to frame `first` of the snapshot when [first, end) lies inside it, else false; the
    // fraction is the sub-frame shift between the old and the new address.
    bool GetSnapshotSpan(int32_t first, int32_t end, const float*& left, const float*& right, double& fraction) const;
    bool IsSnapshotValid() const { return mSnapshotValid; }
    // The highest block below the last one that is present and complete; 0 when none.
    int32_t GetHighestCompleteBlock();
    // The three below read analysis records, which the reader still changes in published blocks
    // (it carries a new block's onsets into the blocks around it, under the buffer lock): they try
    // the lock and have no answer (false) while it is busy.
    // The band record of the step at t seconds; false when t < 0 or the block is missing.
    bool GetBandRecordAt(double seconds, StepRecord& out);
    // The onset record's marked flag at t seconds.
    bool GetMarkedFlagAt(double seconds);
    // The nearest marked step to t within `window` seconds, as a time; false when none, or when
    // another thread holds the buffer lock (then `busy`, when given, is set: the answer is not known
    // yet rather than none).
    bool FindNextTransient(double window, double seconds, double& out, bool* busy = nullptr);

    // For the displays (GUI thread; they take the buffer lock).
    // Band records of steps [first, end) of the step time line (laps of the song follow each other);
    // count 0 when a block is missing or no step total is known.
    void CopyStepRecords(int64_t first, int64_t end, StepRecord* dst, int32_t& count);
    // Onset records of steps [first, end); steps before 0 and past the song are zero. Served only
    // inside the filled range.
    void CopyStepRecordsPadded(int64_t first, int64_t end, StepRecord* dst, int32_t& count);
    // The two detail columns of each step of [first, end); empty when a block is missing.
    std::vector<DetailColumn> CopyDetailRecords(int64_t first, int64_t end);

    // The length is taken from the song once its stream is ready; the reader clears the flag while
    // the stream is not ready, so that it is taken again.
    bool IsLengthTaken() const { return mLengthTaken.load(std::memory_order_acquire); }
    void ClearLengthTaken() override { mLengthTaken.store(false, std::memory_order_release); }

    const BlockGeometry& GetGeometry() const override { return mGeometry; }
    int32_t GetFramesPerBlock() const override { return mFramesPerBlock.load(std::memory_order_acquire); }
    int32_t GetMaxFramesPerBlock() const { return mMaxFramesPerBlock; }
    int32_t GetRecordsPerBlock() const { return mRecordsPerBlock; }
    int64_t GetTotalRecords() const { return mTotalRecords.load(std::memory_order_acquire); }
    double GetSampleRate() const { return mSampleRate.load(std::memory_order_acquire); }
    // The frames per block follow the song's rate.
    bool IsAdapted() const { return mAdapted.load(std::memory_order_acquire); }
    int32_t GetReadAheadBudget() const { return mReadAheadBudget; }
    int32_t GetReadBehindBudget() const { return mReadBehindBudget; }
    int32_t GetBlockCount() const override { return mBlockCount; }
    int32_t GetSongLength() const { return mSongLength.load(std::memory_order_acquire); }
    int32_t GetLastBlock() const override { return mLastBlock.load(std::memory_order_acquire); }
    int32_t GetCurrentBlock() const { return mCurrentBlock.load(std::memory_order_acquire); }
    CSongInfo* GetSong() const override { return mSong; }
    CBufferReader* GetReader() const { return mReader.load(std::memory_order_acquire); }
    CLock& GetLock() override { return mLock; }

    // The read-ahead level, published whenever the filled range, the current block or the song's
    // length changes, so that the audio thread reads one consistent value.
    std::atomic<float> mReadAheadLevel{1.0f};

private:
    // A run of consecutive blocks kept around a position of the song.
    struct StoreWindow {
        int32_t centre = -1;  // ms; -1: none
        int32_t first = BufferBlock::kEmpty;
        std::vector<std::unique_ptr<BufferBlock>> blocks;

        bool Covers(int32_t b) const;
        BufferBlock* SlotFor(int32_t b) const { return Covers(b) ? blocks[b - first].get() : nullptr; }
    };
    struct BlockStore {
        CSongMarker marker;
        StoreWindow a;  // around the marker's start
        StoreWindow b;  // around a loop's end
    };

    void TakeSongLength();
    // Store 5 follows the current selection again.
    void ReselectLoopStore();
    // Copies the song's marker `index` (numbered as CSongInfo::GetMarker numbers them) under the
    // song's marker lock; false without such a record.
    bool CopySongMarker(int32_t index, CSongMarker& to);
    void BuildStores();
    void BuildCache(int32_t count, int32_t frames);
    bool IsPresent(int32_t b);
    // The block holding b without waiting: the cache slot; the stores only when the buffer lock is
    // free (`storesLocked` tells the caller to leave it).
    BufferBlock* FindBlockNoWait(int32_t b, bool& storesLocked);
    int32_t BlockOf(int32_t frame) const;
    // The cache slot of block b (any thread, no lock).
    BufferBlock* Slot(int32_t b) const {
        return mSlots[static_cast<size_t>(b & mIndexMask)].load(std::memory_order_acquire);
    }
    // MapFrames that leaves the buffer lock to the caller when it took it for the stores; `blocks`
    // receives the block of each span (null for the snapshot), each entered for reading: the caller
    // leaves them (LeaveReads) once it has copied the spans.
    int32_t MapFramesNoWait(FrameSpan* spans, int32_t maxSpans, int32_t first, int32_t end, bool jump, bool& dropped,
                            double position, double value, bool& storesLocked, BufferBlock** blocks);
    static void LeaveReads(BufferBlock* const* blocks, int32_t count);
    // The block of step s of the step time line (laps of the song follow each other), or null;
    // `index` is the record within it.
    BufferBlock* StepBlock(int64_t step, int64_t count, int32_t& index);
    int32_t ReadBehindPlan(int32_t filledFirst);
    void ComputeFilledRange();
    void PublishReadAheadLevel();
    // Moves the window to centre c (ms); blocks that stay inside it keep their content.
    void MoveWindow(StoreWindow& window, int32_t centreMs);
    static void ClearWindow(StoreWindow& window);
    StoreWindow* Window(int store, int which);

    BlockGeometry mGeometry;
    std::atomic<int32_t> mFramesPerBlock{0};
    int32_t mMaxFramesPerBlock = 0;
    int32_t mBlockCount;
    int32_t mIndexMask;
    int32_t mRecordsPerBlock;
    int32_t mStoreBlockCount;
    int32_t mStoreMsPerBlock;
    // Both (block count - 14) / 2: the play window stays 14 blocks smaller than the cache.
    int32_t mReadAheadBudget;
    int32_t mReadBehindBudget;

    // The memory of the cache blocks and of the store blocks, each allocated with its blocks.
    BlockMemory mCacheMemory;
    BlockMemory mStoreMemory;
    // The cache blocks, owned here and never moved once built; the audio thread finds a block
    // through mSlots, whose entries WrapCache rewrites one atomic pointer at a time, so a reader
    // always gets a whole block (its index tells whether it holds the block asked for).
    std::vector<std::unique_ptr<BufferBlock>> mCache;
    std::unique_ptr<std::atomic<BufferBlock*>[]> mSlots;
    std::vector<BufferBlock*> mRotated;  // WrapCache's new slot order, allocated with the cache
    std::array<BlockStore, kStoreCount> mStores;

    std::atomic<int32_t> mFilledFirst{0};
    std::atomic<int32_t> mFilledEnd{0};
    std::atomic<int32_t> mCurrentBlock{0};
    std::atomic<int32_t> mSongLength{0};
    std::atomic<int32_t> mLastBlock{0};
    std::atomic<bool> mLengthTaken{false};
    std::atomic<bool> mAdapted{false};
    std::atomic<bool> mForward{true};
    std::atomic<int64_t> mTotalRecords{0};
    std::atomic<double> mSampleRate{0.0};
    int32_t mRequestedWindowMs = 0;
    // The saved-loop selection store 5 follows; under the buffer lock (the GUI, control and
    // reader threads all select).
    int32_t mLoopSelection = 0;

    // The jump snapshot: the audio that played before a jump, addressed at the new position.
    // Audio thread only.
    int32_t mSnapshotLength = 0;
    std::vector<float> mSnapshotLeft;
    std::vector<float> mSnapshotRight;
    bool mSnapshotValid = false;
    int32_t mSnapshotStart = 0;
    double mLastValue = 0.0;
    double mSnapshotFraction = 0.0;

    // Pre-emphasis: coefficients for the last rate, and the four states.
    float mFilterRate = -1.0f;
    float mC1 = 0.0f, mC2 = 0.0f, mK0 = 1.0f, mK2 = 1.0f;
    float mLeftLow = 0.0f, mLeftHigh = 0.0f, mRightLow = 0.0f, mRightHigh = 0.0f;

    // The reader's own thread reads the pointer (to tell the reader its length is taken).
    std::atomic<CBufferReader*> mReader{nullptr};
    // Written under the buffer lock, and only while no reader runs: the owner sets the song before
    // it starts the song's reader, and stops the reader before it sets another song.
    CSongInfo* mSong = nullptr;
    CLock mLock;
};
