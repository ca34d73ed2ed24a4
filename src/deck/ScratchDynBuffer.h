// CScratchDynBuffer: the decoded audio of one deck or sample-player slot, as fixed-size blocks of
// planar 32-bit float frames with the analysis records the reader computes for each block. It is a
// window onto the song, not the whole song: a direct-mapped cache of blocks around the play
// position (block b lives in slot b AND mask), plus six small block stores that keep the audio
// around the song's first five cue points and the deck's selected saved loop.
//
// So far this holds what the buffer reader uses: the geometry, the song's length in blocks, the
// cache with its filled range and read-ahead planning, the stores and their cue positions, the
// block hand-over operations and the pre-emphasis filter of the stored audio. The deck adds the
// sample-rate adaptation, the frame mapping and jump snapshot of the playback engine, the loop
// store selection and the display copies.
//
// Threads: the GUI thread sets the song and the reader; the reader thread plans, fills and stores
// blocks; the audio thread reads blocks without a lock, so a block index is published only after
// its content is complete, and the planner never refills a block inside the play window. The buffer
// lock guards the filled range against block release and the stores against their moves.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "media/SongMarker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBufferReader;
class CSongInfo;

// The block geometry of a deck or slot, owned by it. The defaults are a deck's: a 60000 ms window
// in 512 blocks, sized for 96000 Hz, 240 records per second.
struct BlockGeometry {
    int32_t blockCount = 512;  // a power of two
    int32_t framesPerBlock = 11232;
    int32_t timeWindowMs = 60000;
    int32_t maxSampleRate = 96000;
    int32_t recordsPerBlock = 28;
    int32_t recordsPerSecond = 240;
    float blockDuration = 0.1171875f;  // seconds
};

// One analysis step of a block. Band records hold the octave-band levels, onset records the
// positive rise of each level over the steps before.
struct StepRecord {
    static constexpr int kBands = 8;
    // No marked step before (distance) or after (distance) this one.
    static constexpr int32_t kNoOnsetBefore = -2147483647;
    static constexpr int32_t kNoOnsetAfter = 2147483647;

    float bands[2 * kBands] = {};  // left 0-7, right 8-15
    uint8_t marked = 0;            // the step starts a transient
    int32_t distance = 0;          // steps to the nearest marked step; negative: it lies before
    int32_t strength = 0;
    int32_t attackOffset = 0;  // frames from the step's middle to its attack (band records)
};

// Amplitude histogram of one half step: samples of both channels over -1..1 in 72 bins, with the
// mean position (0 to 1) of each bin's samples within the column.
struct DetailColumn {
    static constexpr int kBins = 72;
    uint16_t counts[kBins] = {};
    float positions[kBins] = {};
};

// One block of decoded audio with its records.
struct BufferBlock {
    static constexpr int32_t kEmpty = INT32_MIN;
    // Audibility states.
    static constexpr int32_t kSilent = 1;
    static constexpr int32_t kAudible = 2;

    BufferBlock(int32_t index, int32_t frames, int32_t records);
    BufferBlock(const BufferBlock&) = delete;
    BufferBlock& operator=(const BufferBlock&) = delete;

    bool Holds(int32_t b) const { return blockIndex.load(std::memory_order_acquire) == b; }

    std::vector<DetailColumn> detailColumns;  // two per record
    std::vector<StepRecord> bandRecords;
    std::vector<StepRecord> onsetRecords;
    std::vector<float> left;
    std::vector<float> right;
    int32_t recordCount = 0;
    int32_t frameCount = 0;
    // The block held, or kEmpty. Set last, once the content is complete.
    std::atomic<int32_t> blockIndex{kEmpty};
    // The reader delivered fewer frames than asked; the block is read again when asked for.
    int32_t partial = 0;
    int32_t validFrames = 0;
    int32_t firstAudibleState = 0;
    int32_t firstAudibleFrame = 0;
};

// Copies samples, records, the partial flag, the valid frames (the source's when partial, else the
// target's frame count) and the audibility; not the index.
void CopyBufferBlock(BufferBlock& to, const BufferBlock& from);

class CScratchDynBuffer : public CMessageReceiver {
public:
    static constexpr int kStoreCount = 6;
    static constexpr int kCueStoreCount = 5;

    explicit CScratchDynBuffer(const BlockGeometry& geometry = BlockGeometry());
    // Deactivates and deletes the reader first.
    ~CScratchDynBuffer() override;
    CScratchDynBuffer(const CScratchDynBuffer&) = delete;
    CScratchDynBuffer& operator=(const CScratchDynBuffer&) = delete;

    bool OnMessage(int32_t, intptr_t, intptr_t) override { return false; }

    // Set-up and song (GUI thread).
    // Stops and deletes the previous reader, keeps the new one (owned) and starts its thread.
    void SetReader(CBufferReader* reader);
    // Takes the song's length at once when its stream is ready (the blocks are emptied then);
    // positions the cue stores.
    void SetSong(CSongInfo* song);
    // Every cache and store block empty, every store window unplaced, filled range and current
    // block 0.
    void ResetBlocks();
    // Stores 0 to 4 follow the song's cue slots 0 to 4: window A around the start, window B around
    // the loop end of a loop cue.
    void RepositionCueStores();

    // For the reader thread.
    // Re-indexes the cache when the play position has wrapped round the song.
    void AlignBlockTable();
    // The next blocks to decode for the play window, [first, end); false when there is nothing to
    // read or the song's length is not known yet. Takes the length on the first call after the
    // song's stream became ready.
    bool GetBlocksToRead(int32_t& first, int32_t& end);
    // The cache slot of b, made to hold b when b is present elsewhere (a store, or the cache under
    // b plus or minus the song's block count).
    BufferBlock* CacheBlock(int32_t b);
    // Empties the block and recomputes the filled range.
    void ReleaseBlock(BufferBlock* block);
    // Makes b's cache slot hold the block (copying it when it is another object), then offers it to
    // the stores.
    void StoreBlock(int32_t b, BufferBlock* block);
    // Copies the block into every store window that covers b and does not hold it.
    void StoreBlockInStores(int32_t b, BufferBlock* block);
    // The first block, store by store (window A before B), that its store window lacks; false when
    // none or while the song's length is not known.
    bool FindMissingBlock(int32_t& b);
    // The slot of the first store window that covers b, whatever it holds; null when none does.
    BufferBlock* FindStoredBlock(int32_t b);
    // The record holding b: its cache slot, else a store slot; null when b is not present. Takes the
    // buffer lock (not for the audio thread).
    BufferBlock* FindBlock(int32_t b);
    // The fill level of the read-ahead window, 0 to 1 (1 when no window applies); 0 asks for a
    // refill at once. Any thread, no lock.
    float GetReadAheadLevel() const { return mReadAheadLevel.load(std::memory_order_acquire); }
    // The present range around the current block, end exclusive.
    void GetFilledRange(int32_t& first, int32_t& end);
    // Pre-emphasis of both channels in place with the buffer's states and the song's rate; a count
    // of 0 resets the four states. Nothing without a song.
    void FilterOverviewBlock(float* left, float* right, int32_t count);
    // Pre-emphasis of one channel in place. Non-finite samples become 0.0 and mark the buffer's
    // song corrupt.
    void FilterOverviewChannel(float* samples, int32_t count, float& low, float& high, double rate);

    // The length is taken from the song once its stream is ready; the reader clears the flag while
    // the stream is not ready, so that it is taken again.
    bool IsLengthTaken() const { return mLengthTaken.load(std::memory_order_acquire); }
    void ClearLengthTaken() { mLengthTaken.store(false, std::memory_order_release); }

    const BlockGeometry& GetGeometry() const { return mGeometry; }
    int32_t GetFramesPerBlock() const { return mFramesPerBlock; }
    int32_t GetBlockCount() const { return mBlockCount; }
    int32_t GetSongLength() const { return mSongLength.load(std::memory_order_acquire); }
    int32_t GetLastBlock() const { return mLastBlock.load(std::memory_order_acquire); }
    int32_t GetCurrentBlock() const { return mCurrentBlock.load(std::memory_order_acquire); }
    CSongInfo* GetSong() const { return mSong; }
    CBufferReader* GetReader() const { return mReader; }
    CLock& GetLock() { return mLock; }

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
    bool IsPresent(int32_t b);
    void ComputeFilledRange();
    void PublishReadAheadLevel();
    // Moves the window to centre c (ms); blocks that stay inside it keep their content.
    void MoveWindow(StoreWindow& window, int32_t centreMs);
    static void ClearWindow(StoreWindow& window);
    StoreWindow* Window(int store, int which);

    BlockGeometry mGeometry;
    int32_t mFramesPerBlock;
    int32_t mBlockCount;
    int32_t mIndexMask;
    int32_t mRecordsPerBlock;
    int32_t mStoreBlockCount;
    int32_t mStoreMsPerBlock;
    // Both (block count - 14) / 2: the play window stays 14 blocks smaller than the cache.
    int32_t mReadAheadBudget;
    int32_t mReadBehindBudget;

    std::vector<std::unique_ptr<BufferBlock>> mCache;
    std::array<BlockStore, kStoreCount> mStores;

    std::atomic<int32_t> mFilledFirst{0};
    std::atomic<int32_t> mFilledEnd{0};
    std::atomic<int32_t> mCurrentBlock{0};
    std::atomic<int32_t> mSongLength{0};
    std::atomic<int32_t> mLastBlock{0};
    std::atomic<bool> mLengthTaken{false};

    // Pre-emphasis: coefficients for the last rate, and the four states.
    float mFilterRate = -1.0f;
    float mC1 = 0.0f, mC2 = 0.0f, mK0 = 1.0f, mK2 = 1.0f;
    float mLeftLow = 0.0f, mLeftHigh = 0.0f, mRightLow = 0.0f, mRightHigh = 0.0f;

    CBufferReader* mReader = nullptr;
    CSongInfo* mSong = nullptr;
    CLock mLock;
};
