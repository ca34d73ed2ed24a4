// The decoded audio of a song as blocks: the block geometry of a deck or slot, the analysis records
// of a block's steps, the zeroed block memory, and the block itself (planar 32-bit float frames
// with their records). The buffer readers fill blocks; the deck buffer holds them and the playback
// engine, the analysers and the displays read them.
//
// Threads: a block is filled by one thread at a time (a buffer reader's worker, or an analyser that
// drives a reader itself) and published through its atomic index once its content is complete;
// whoever holds a block says which threads read it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The block geometry of a deck or slot, owned by it. The defaults are a deck's: a 60000 ms window
// in 512 blocks, sized for 96000 Hz, 240 records per second (what UpdateBlockGeometry computes).
struct BlockGeometry {
    int32_t blockCount = 512;  // a power of two
    int32_t framesPerBlock = 11232;
    int32_t timeWindowMs = 60000;
    int32_t maxSampleRate = 96000;
    int32_t recordsPerBlock = 28;
    int32_t recordsPerSecond = 240;
    float blockDuration = 0.1171875f;  // seconds
};

// Block count, frames and records per block and block duration from the time window, the maximum
// rate and the records per second.
void UpdateBlockGeometry(BlockGeometry& geometry);
// The duration in seconds of one analysis step at the given rate; 0 without records or rate.
double BlockGeometryZoomScale(const BlockGeometry& geometry, double rate);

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

// Memory for blocks that reads as zero before anything is written to it. One allocation of this
// size comes as fresh pages, which the system hands out zeroed and maps only when first touched:
// building a deck's buffer does not write its hundred-odd megabytes, and pages of blocks that are
// never filled are never mapped. Move-only; freed with its owner.
class BlockMemory {
public:
    BlockMemory() = default;
    explicit BlockMemory(size_t bytes);
    ~BlockMemory();
    BlockMemory(BlockMemory&& other) noexcept;
    BlockMemory& operator=(BlockMemory&& other) noexcept;
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;

    std::byte* data() const { return mData; }

private:
    std::byte* mData = nullptr;
};

// A fixed run of samples or records of a block, inside memory that the block or its buffer owns.
// It reads like the vector it replaces (size, data, iteration, indexing, comparison) and converts
// to one for a copy of its values; it never grows.
template <class T>
class BlockArray {
public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;

    BlockArray() = default;
    BlockArray(T* data, size_t size) : mData(data), mSize(size) {}
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;

    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    T* data() { return mData; }
    const T* data() const { return mData; }
    T* begin() { return mData; }
    T* end() { return mData + mSize; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + mSize; }
    T& operator[](size_t i) { return mData[i]; }
    const T& operator[](size_t i) const { return mData[i]; }
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const BlockArray& a, const BlockArray& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const BlockArray& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    T* mData = nullptr;
    size_t mSize = 0;
};

// One block of decoded audio with its records. A buffer's blocks live in the buffer's block
// memory; a block made on its own (a reader's scratch block, a test's) owns its memory. Either way
// its content reads as zero until the reader first fills it, and a reader fills every sample and
// record of a block before its index is published.
struct BufferBlock {
    static constexpr int32_t kEmpty = INT32_MIN;
    // Audibility states.
    static constexpr int32_t kSilent = 1;
    static constexpr int32_t kAudible = 2;

    // A block with memory of its own.
    BufferBlock(int32_t index, int32_t frames, int32_t records);
    // A block in `memory`: StorageBytes(frames, records) zeroed bytes that outlive the block.
    BufferBlock(int32_t index, int32_t frames, int32_t records, std::byte* memory);
    BufferBlock(const BufferBlock&) = delete;
    BufferBlock& operator=(const BufferBlock&) = delete;

    // The bytes one block's samples and records take (a multiple of 64).
    static size_t StorageBytes(int32_t frames, int32_t records);

    bool Holds(int32_t b) const { return blockIndex.load(std::memory_order_acquire) == b; }
    // The lock-free read of a block that the deck's audio thread does: entered only while the block
    // holds b, and while inside, nobody writes the block (a writer hides it first and waits until
    // every read inside has left). Never blocks. True when entered; a false leaves nothing to undo.
    bool EnterRead(int32_t b) {
        mReaders.fetch_add(1, std::memory_order_seq_cst);
        if (blockIndex.load(std::memory_order_seq_cst) == b) return true;
        mReaders.fetch_sub(1, std::memory_order_release);
        return false;
    }
    void LeaveRead() { mReaders.fetch_sub(1, std::memory_order_release); }
    // Before any write into a block that a reader may find: the block holds nothing from here on,
    // and the reads that entered it before have left. Waits only for those reads, each a copy of a
    // few frames; never call it inside one.
    void Hide();

    BlockArray<DetailColumn> detailColumns;  // two per record
    BlockArray<StepRecord> bandRecords;
    BlockArray<StepRecord> onsetRecords;
    BlockArray<float> left;
    BlockArray<float> right;
    int32_t recordCount = 0;
    int32_t frameCount = 0;
    // The block held, or kEmpty. Set last, once the content is complete.
    std::atomic<int32_t> blockIndex{kEmpty};
    // The reader delivered fewer frames than asked; the block is read again when asked for.
    int32_t partial = 0;
    int32_t validFrames = 0;
    int32_t firstAudibleState = 0;
    int32_t firstAudibleFrame = 0;

private:
    BufferBlock(int32_t index, int32_t frames, int32_t records, BlockMemory memory);
    std::atomic<int32_t> mReaders{0};
    BlockMemory mOwnMemory;  // empty for a buffer's block
};

// Copies samples, records, the partial flag, the valid frames (the source's when partial, else the
// target's frame count) and the audibility; not the index.
void CopyBufferBlock(BufferBlock& to, const BufferBlock& from);
