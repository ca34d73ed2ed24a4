#include "media/DecodedBlocks.h"

#include <cstdlib>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace {

// The records live in zeroed memory without a constructor run: all-zero bytes are their default
// values, and as aggregates of numbers the memory holds them as soon as it is allocated.
static_assert(std::is_aggregate_v<StepRecord> && std::is_trivially_copyable_v<StepRecord>);
static_assert(std::is_aggregate_v<DetailColumn> && std::is_trivially_copyable_v<DetailColumn>);

constexpr size_t kPartAlignment = 64;

size_t Rounded(size_t bytes) { return (bytes + kPartAlignment - 1) / kPartAlignment * kPartAlignment; }

// Where a block's parts lie in its memory: the detail columns, the band records, the onset
// records, the left and the right samples, each on a 64-byte boundary.
struct BlockLayout {
    size_t columns = 0, records = 0, frames = 0;
    size_t bandAt = 0, onsetAt = 0, leftAt = 0, rightAt = 0, total = 0;
};

BlockLayout LayoutOf(int32_t frames, int32_t records) {
    BlockLayout l;
    l.columns = static_cast<size_t>(std::max(0, 2 * records));
    l.records = static_cast<size_t>(std::max(0, records));
    l.frames = static_cast<size_t>(std::max(0, frames));
    l.bandAt = Rounded(l.columns * sizeof(DetailColumn));
    l.onsetAt = l.bandAt + Rounded(l.records * sizeof(StepRecord));
    l.leftAt = l.onsetAt + Rounded(l.records * sizeof(StepRecord));
    l.rightAt = l.leftAt + Rounded(l.frames * sizeof(float));
    l.total = l.rightAt + Rounded(l.frames * sizeof(float));
    return l;
}

template <class T>
T* PartAt(std::byte* memory, size_t offset) {
    static_assert(alignof(T) <= kPartAlignment);
    return memory ? reinterpret_cast<T*>(memory + offset) : nullptr;
}

}  // namespace

BlockMemory::BlockMemory(size_t bytes) {
    if (bytes == 0) return;
    // calloc, not a zeroing new[]: a buffer's allocation is large enough to come as fresh pages,
    // which are zero without a write.
    mData = static_cast<std::byte*>(std::calloc(bytes, 1));
    if (!mData) throw std::bad_alloc();
}

BlockMemory::~BlockMemory() { std::free(mData); }

BlockMemory::BlockMemory(BlockMemory&& other) noexcept : mData(std::exchange(other.mData, nullptr)) {}

BlockMemory& BlockMemory::operator=(BlockMemory&& other) noexcept {
    if (this != &other) {
        std::free(mData);
        mData = std::exchange(other.mData, nullptr);
    }
    return *this;
}

size_t BufferBlock::StorageBytes(int32_t frames, int32_t records) { return LayoutOf(frames, records).total; }

void BufferBlock::Hide() {
    blockIndex.store(kEmpty, std::memory_order_seq_cst);
    // A read that entered before the store is copying a few frames; one that comes after it sees
    // the block empty and leaves at once.
    while (mReaders.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

BufferBlock::BufferBlock(int32_t index, int32_t frames, int32_t records)
    : BufferBlock(index, frames, records, BlockMemory(StorageBytes(frames, records))) {}

BufferBlock::BufferBlock(int32_t index, int32_t frames, int32_t records, BlockMemory memory)
    : BufferBlock(index, frames, records, memory.data()) {
    mOwnMemory = std::move(memory);
}

BufferBlock::BufferBlock(int32_t index, int32_t frames, int32_t records, std::byte* memory)
    : detailColumns(PartAt<DetailColumn>(memory, 0), LayoutOf(frames, records).columns),
      bandRecords(PartAt<StepRecord>(memory, LayoutOf(frames, records).bandAt), LayoutOf(frames, records).records),
      onsetRecords(PartAt<StepRecord>(memory, LayoutOf(frames, records).onsetAt), LayoutOf(frames, records).records),
      left(PartAt<float>(memory, LayoutOf(frames, records).leftAt), LayoutOf(frames, records).frames),
      right(PartAt<float>(memory, LayoutOf(frames, records).rightAt), LayoutOf(frames, records).frames),
      recordCount(std::max(0, records)),
      frameCount(std::max(0, frames)),
      blockIndex(index) {}

void CopyBufferBlock(BufferBlock& to, const BufferBlock& from) {
    if (&to == &from) return;
    const size_t frames = std::min(to.left.size(), from.left.size());
    std::copy_n(from.left.begin(), frames, to.left.begin());
    std::copy_n(from.right.begin(), frames, to.right.begin());
    std::copy_n(from.bandRecords.begin(), std::min(to.bandRecords.size(), from.bandRecords.size()),
                to.bandRecords.begin());
    std::copy_n(from.onsetRecords.begin(), std::min(to.onsetRecords.size(), from.onsetRecords.size()),
                to.onsetRecords.begin());
    std::copy_n(from.detailColumns.begin(), std::min(to.detailColumns.size(), from.detailColumns.size()),
                to.detailColumns.begin());
    to.partial = from.partial;
    to.validFrames = from.partial ? from.validFrames : to.frameCount;
    to.firstAudibleState = from.firstAudibleState;
    to.firstAudibleFrame = from.firstAudibleFrame;
}

void UpdateBlockGeometry(BlockGeometry& g) {
    const int32_t w = g.timeWindowMs;
    g.blockCount = w <= 7500 ? 64 : w <= 15000 ? 128 : w <= 45000 ? 256 : 512;
    const int32_t msPerBlock = w / g.blockCount;
    g.framesPerBlock = static_cast<int32_t>(g.maxSampleRate * msPerBlock * 0.001);
    g.recordsPerBlock = static_cast<int32_t>(msPerBlock * g.recordsPerSecond * 0.001);
    g.blockDuration = static_cast<float>(static_cast<double>(w) / g.blockCount * 0.001);
}

double BlockGeometryZoomScale(const BlockGeometry& g, double rate) {
    if (g.recordsPerBlock < 1 || rate <= 0.0 || g.blockCount <= 0) return 0.0;
    const int32_t msPerBlock = g.timeWindowMs / g.blockCount;
    return static_cast<int32_t>(msPerBlock * rate * 0.001) / static_cast<double>(g.recordsPerBlock) / rate;
}
