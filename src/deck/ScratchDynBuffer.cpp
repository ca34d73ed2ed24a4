#include "deck/ScratchDynBuffer.h"

#include "media/BufferReader.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Infinite or not a number: every exponent bit set.
bool IsInvalidSample(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

// Denormals become 0.
inline float Flush(float x) {
    x += 1e-20f;
    x -= 1e-20f;
    return x;
}

}  // namespace

BufferBlock::BufferBlock(int32_t index, int32_t frames, int32_t records)
    : detailColumns(static_cast<size_t>(std::max(0, 2 * records))),
      bandRecords(static_cast<size_t>(std::max(0, records))),
      onsetRecords(static_cast<size_t>(std::max(0, records))),
      left(static_cast<size_t>(std::max(0, frames))),
      right(static_cast<size_t>(std::max(0, frames))),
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

bool CScratchDynBuffer::StoreWindow::Covers(int32_t b) const {
    return first != BufferBlock::kEmpty && b >= first && b - first < static_cast<int32_t>(blocks.size());
}

CScratchDynBuffer::CScratchDynBuffer(const BlockGeometry& geometry) : mGeometry(geometry) {
    // Block counts are powers of two, so that a slot is found with one AND.
    int32_t count = 1;
    while (count < geometry.blockCount && count < (1 << 20)) count <<= 1;
    mBlockCount = count;
    mIndexMask = count - 1;
    mFramesPerBlock = std::max(0, geometry.framesPerBlock);
    mRecordsPerBlock = std::max(0, geometry.recordsPerBlock);
    mReadAheadBudget = std::max(1, (count - 14) / 2);
    mReadBehindBudget = mReadAheadBudget;

    mCache.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        mCache.push_back(std::make_unique<BufferBlock>(BufferBlock::kEmpty, mFramesPerBlock, mRecordsPerBlock));

    // Each store window spans a fifteenth of the time window.
    mStoreMsPerBlock = std::max(1, geometry.timeWindowMs / count);
    const int32_t span = geometry.timeWindowMs / 15;
    mStoreBlockCount =
        std::max(0, static_cast<int32_t>(span / (static_cast<float>(geometry.timeWindowMs) / count) + 0.5f));
    for (BlockStore& store : mStores) {
        for (StoreWindow* window : {&store.a, &store.b}) {
            for (int32_t i = 0; i < mStoreBlockCount; ++i)
                window->blocks.push_back(
                    std::make_unique<BufferBlock>(BufferBlock::kEmpty, mFramesPerBlock, mRecordsPerBlock));
        }
    }
}

CScratchDynBuffer::~CScratchDynBuffer() { SetReader(nullptr); }

void CScratchDynBuffer::SetReader(CBufferReader* reader) {
    if (reader == mReader) return;
    if (CBufferReader* old = mReader) {
        mReader = nullptr;
        old->Deactivate();
        delete old;
    }
    mReader = reader;
    if (reader) {
        reader->SetLengthTaken(IsLengthTaken());
        reader->StartThread();
    }
}

void CScratchDynBuffer::SetSong(CSongInfo* song) {
    mSong = song;
    if (song && song->mStreamReady.load(std::memory_order_acquire)) {
        TakeSongLength();
    } else {
        mSongLength.store(0, std::memory_order_release);
        mLastBlock.store(0, std::memory_order_release);
        mLengthTaken.store(false, std::memory_order_release);
        PublishReadAheadLevel();
    }
    RepositionCueStores();
    if (mReader) mReader->SetLengthTaken(IsLengthTaken());
}

void CScratchDynBuffer::TakeSongLength() {
    const int32_t length = mSong ? static_cast<int32_t>(mSong->mLengthFrames) : 0;
    mSongLength.store(length, std::memory_order_release);
    mLastBlock.store(mFramesPerBlock > 0 && length > 0 ? (length - 1) / mFramesPerBlock : 0, std::memory_order_release);
    ResetBlocks();
    mLengthTaken.store(true, std::memory_order_release);
    if (mReader) mReader->SetLengthTaken(true);
}

void CScratchDynBuffer::ResetBlocks() {
    CLockGuard guard(mLock);
    for (auto& block : mCache) block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
    for (BlockStore& store : mStores) {
        for (StoreWindow* window : {&store.a, &store.b}) {
            for (auto& block : window->blocks) block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
            window->first = BufferBlock::kEmpty;
        }
    }
    mFilledFirst.store(0, std::memory_order_release);
    mFilledEnd.store(0, std::memory_order_release);
    mCurrentBlock.store(0, std::memory_order_release);
    PublishReadAheadLevel();
}

void CScratchDynBuffer::ClearWindow(StoreWindow& window) {
    window.centre = -1;
    window.first = BufferBlock::kEmpty;
}

void CScratchDynBuffer::MoveWindow(StoreWindow& window, int32_t centreMs) {
    const int32_t count = static_cast<int32_t>(window.blocks.size());
    const int32_t first = std::max(0, centreMs / mStoreMsPerBlock - count / 2);
    window.centre = centreMs;
    if (first == window.first) return;
    // Blocks whose index stays inside the window keep their content, in the slot of their index.
    std::vector<std::unique_ptr<BufferBlock>> moved(window.blocks.size());
    std::vector<std::unique_ptr<BufferBlock>> spare;
    for (auto& block : window.blocks) {
        const int32_t index = block->blockIndex.load(std::memory_order_acquire);
        if (index != BufferBlock::kEmpty && index >= first && index - first < count && !moved[index - first]) {
            moved[index - first] = std::move(block);
        } else {
            block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
            spare.push_back(std::move(block));
        }
    }
    for (auto& slot : moved) {
        if (!slot) {
            slot = std::move(spare.back());
            spare.pop_back();
        }
    }
    window.blocks = std::move(moved);
    window.first = first;
}

CScratchDynBuffer::StoreWindow* CScratchDynBuffer::Window(int store, int which) {
    return which == 0 ? &mStores[store].a : &mStores[store].b;
}

void CScratchDynBuffer::RepositionCueStores() {
    CLockGuard guard(mLock);
    if (!mSong) {
        for (BlockStore& store : mStores) {
            for (StoreWindow* window : {&store.a, &store.b}) {
                ClearWindow(*window);
                for (auto& block : window->blocks)
                    block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
            }
        }
        return;
    }
    for (int k = 0; k < kCueStoreCount; ++k) {
        BlockStore& store = mStores[k];
        if (const CSongMarker* cue = mSong->GetCueRecord(k)) store.marker.Assign(*cue);
        if (store.marker.mKind != CSongMarker::kUnset && store.marker.mStart != -1) {
            MoveWindow(store.a, store.marker.mStart);
            if (store.marker.mKind == CSongMarker::kLoop || store.marker.mKind == CSongMarker::kSavedLoop)
                MoveWindow(store.b, store.marker.mEnd);
            else
                ClearWindow(store.b);
        } else {
            ClearWindow(store.a);
            ClearWindow(store.b);
        }
    }
}

bool CScratchDynBuffer::IsPresent(int32_t b) { return FindBlock(b) != nullptr; }

BufferBlock* CScratchDynBuffer::FindBlock(int32_t b) {
    if (b == BufferBlock::kEmpty) return nullptr;
    CLockGuard guard(mLock);
    BufferBlock* slot = mCache[static_cast<size_t>(b & mIndexMask)].get();
    if (slot->Holds(b)) return slot;
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            BufferBlock* stored = Window(store, which)->SlotFor(b);
            if (stored && stored->Holds(b)) return stored;
        }
    }
    return nullptr;
}

BufferBlock* CScratchDynBuffer::FindStoredBlock(int32_t b) {
    CLockGuard guard(mLock);
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            if (BufferBlock* stored = Window(store, which)->SlotFor(b)) return stored;
        }
    }
    return nullptr;
}

bool CScratchDynBuffer::FindMissingBlock(int32_t& b) {
    if (!IsLengthTaken()) return false;
    CLockGuard guard(mLock);
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            const StoreWindow* window = Window(store, which);
            if (window->first == BufferBlock::kEmpty) continue;
            for (size_t i = 0; i < window->blocks.size(); ++i) {
                const int32_t index = window->first + static_cast<int32_t>(i);
                if (!window->blocks[i]->Holds(index)) {
                    b = index;
                    return true;
                }
            }
        }
    }
    return false;
}

void CScratchDynBuffer::ComputeFilledRange() {
    const int32_t current = mCurrentBlock.load(std::memory_order_acquire);
    int32_t first = current;
    int32_t end = current;
    if (IsPresent(current)) {
        end = current + 1;
        for (int32_t steps = 0; steps < mBlockCount && IsPresent(end); ++steps) ++end;
        for (int32_t steps = 0; steps < mBlockCount && IsPresent(first - 1); ++steps) --first;
    }
    mFilledFirst.store(first, std::memory_order_release);
    mFilledEnd.store(end, std::memory_order_release);
    PublishReadAheadLevel();
}

void CScratchDynBuffer::GetFilledRange(int32_t& first, int32_t& end) {
    CLockGuard guard(mLock);
    ComputeFilledRange();
    first = mFilledFirst.load(std::memory_order_acquire);
    end = mFilledEnd.load(std::memory_order_acquire);
}

void CScratchDynBuffer::AlignBlockTable() {
    CLockGuard guard(mLock);
    const int32_t current = mCurrentBlock.load(std::memory_order_acquire);
    if (mCache[static_cast<size_t>(current & mIndexMask)]->Holds(current)) return;
    const int32_t n = GetLastBlock() + 1;
    int32_t shift;
    if (mCache[static_cast<size_t>((current + n) & mIndexMask)]->Holds(current + n))
        shift = n;
    else if (mCache[static_cast<size_t>((current - n) & mIndexMask)]->Holds(current - n))
        shift = -n;
    else
        return;
    // Every block moves down by the shift: slot s goes to slot s - shift, its index with it. Blocks
    // of one lap never share a slot, so the rotation puts each where its new index belongs.
    const int32_t rotation = ((shift % mBlockCount) + mBlockCount) % mBlockCount;
    std::rotate(mCache.begin(), mCache.begin() + rotation, mCache.end());
    for (auto& block : mCache) {
        const int32_t index = block->blockIndex.load(std::memory_order_acquire);
        if (index != BufferBlock::kEmpty) block->blockIndex.store(index - shift, std::memory_order_release);
    }
    for (auto& block : mCache) {
        const int32_t index = block->blockIndex.load(std::memory_order_acquire);
        if (index != BufferBlock::kEmpty) StoreBlockInStores(index, block.get());
    }
}

bool CScratchDynBuffer::GetBlocksToRead(int32_t& first, int32_t& end) {
    if (!IsLengthTaken()) {
        if (!mSong || !mSong->mStreamReady.load(std::memory_order_acquire)) return false;
        TakeSongLength();
    }
    int32_t filledFirst, filledEnd;
    GetFilledRange(filledFirst, filledEnd);
    const int32_t current = mCurrentBlock.load(std::memory_order_acquire);
    const int32_t last = GetLastBlock();
    const int32_t ahead = filledEnd - current;
    const int32_t behind = current - filledFirst;
    if (ahead < mReadAheadBudget && last >= filledEnd - 1) {
        first = filledEnd;
        end = filledEnd + (mGeometry.blockDuration * static_cast<float>(ahead) < 2.5f ? 2 : 1);
        return true;
    }
    if (behind < mReadBehindBudget && filledFirst > 0) {
        int32_t start = filledFirst - 10;
        while (start < filledFirst && IsPresent(start)) ++start;
        if (start == filledFirst) return false;
        first = start;
        end = start + 1;
        return true;
    }
    return false;
}

BufferBlock* CScratchDynBuffer::CacheBlock(int32_t b) {
    CLockGuard guard(mLock);
    BufferBlock* slot = mCache[static_cast<size_t>(b & mIndexMask)].get();
    if (slot->Holds(b)) return slot;
    const BufferBlock* source = nullptr;
    if (BufferBlock* stored = FindStoredBlock(b); stored && stored->Holds(b)) source = stored;
    const int32_t n = GetLastBlock() + 1;
    for (int32_t other : {b + n, b - n}) {
        if (source) break;
        BufferBlock* candidate = mCache[static_cast<size_t>(other & mIndexMask)].get();
        if (candidate != slot && candidate->Holds(other)) source = candidate;
    }
    if (source) {
        slot->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
        CopyBufferBlock(*slot, *source);
        slot->blockIndex.store(b, std::memory_order_release);
    }
    return slot;
}

void CScratchDynBuffer::ReleaseBlock(BufferBlock* block) {
    if (!block) return;
    CLockGuard guard(mLock);
    block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
    block->partial = 0;
    ComputeFilledRange();
}

void CScratchDynBuffer::StoreBlock(int32_t b, BufferBlock* block) {
    if (!block) return;
    block->blockIndex.store(b, std::memory_order_release);
    BufferBlock* slot = mCache[static_cast<size_t>(b & mIndexMask)].get();
    if (slot != block) {
        slot->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
        CopyBufferBlock(*slot, *block);
        slot->blockIndex.store(b, std::memory_order_release);
    }
    StoreBlockInStores(b, block);
}

void CScratchDynBuffer::StoreBlockInStores(int32_t b, BufferBlock* block) {
    if (!block) return;
    CLockGuard guard(mLock);
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            BufferBlock* slot = Window(store, which)->SlotFor(b);
            if (!slot || slot == block || slot->Holds(b)) continue;
            slot->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
            CopyBufferBlock(*slot, *block);
            slot->blockIndex.store(b, std::memory_order_release);
        }
    }
}

void CScratchDynBuffer::PublishReadAheadLevel() {
    const int32_t end = mFilledEnd.load(std::memory_order_acquire);
    const int32_t ahead = end - mCurrentBlock.load(std::memory_order_acquire);
    float level;
    if (ahead > mReadAheadBudget || end >= GetLastBlock())
        level = 1.0f;
    else if (ahead < 0)
        level = 0.0f;
    else
        level = static_cast<float>(ahead) / static_cast<float>(mReadAheadBudget);
    mReadAheadLevel.store(level, std::memory_order_release);
}

void CScratchDynBuffer::FilterOverviewBlock(float* left, float* right, int32_t count) {
    if (!mSong) return;
    if (count <= 0) {
        mLeftLow = mLeftHigh = mRightLow = mRightHigh = 0.0f;
        return;
    }
    // A song whose rate is not known yet is treated as 44100 Hz, as the band table does.
    const double rate = mSong->mSampleRate > 0.0 ? mSong->mSampleRate : 44100.0;
    if (left) FilterOverviewChannel(left, count, mLeftLow, mLeftHigh, rate);
    if (right) FilterOverviewChannel(right, count, mRightLow, mRightHigh, rate);
}

void CScratchDynBuffer::FilterOverviewChannel(float* samples, int32_t count, float& low, float& high, double rate) {
    if (!samples || count <= 0) return;
    if (!(rate > 0.0)) rate = 44100.0;
    if (static_cast<float>(rate) != mFilterRate) {
        const float c0 = static_cast<float>(std::atan(98.79474005490447 / rate) / std::numbers::pi);
        mC1 = static_cast<float>(std::atan(987.9474005490447 / rate) / std::numbers::pi);
        mC2 = static_cast<float>(std::atan(9879.474005490447 / rate) / std::numbers::pi);
        mK0 = 1.0f - c0;
        mK2 = 1.0f - mC2;
        mFilterRate = static_cast<float>(rate);
    }
    float a = low;
    float b = high;
    bool invalid = false;
    for (int32_t i = 0; i < count; ++i) {
        float x = samples[i];
        if (IsInvalidSample(x)) {
            invalid = true;
            x = 0.0f;
        }
        x = Flush(x);
        a = Flush((a + mC1 * x) * mK0);
        const float f = (x + a) * 2.0f;
        b = Flush((b + f * mC2) * mK2);
        samples[i] = f * 0.25f + b * 0.75f;
    }
    if (std::isfinite(a)) low = a;
    if (std::isfinite(b)) high = b;
    if (invalid && mSong) mSong->SetCorrupt(true, u"Corrupt file: This song contains invalid samples");
}
