/*
 * Keeps part of a song's audio in memory as equal blocks around the play position. Block b sits in
 * the cache slot given by its low bits; the stores hold copies around cue markers and the selected
 * loop, and look-ups fall back on them. Once the song's length is taken, NextRange and
 * FindMissingBlock name what to load, CacheBlock supplies the slot and StoreBlock publishes it.
 * Mapping frames moves mCurrentBlock, which steers the next loads. mLock guards song and stores;
 * the mapping calls merely try it, and after a jump they serve a snapshot of the old audio until
 * the new blocks are in.
 */
#include "deck/ScratchDynBuffer.h"

#include "core/MessageBus.h"
#include "MessageIds.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>

namespace {

// Infinite or not a number: every exponent bit set.
bool IsInvalidSample(float x) {
    // The test works on the bit pattern, so it does not depend on how floating-point comparisons
    // treat NaN. 1.0f is 0x3F800000 and fails the mask test; infinity is 0x7F800000 and passes.
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

// Denormals become 0.
inline float Flush(float x) {
    // 1e-20 is far above the denormal range and far below the last bit of an ordinary sample:
    // 1e-40 is absorbed and comes back as 0, while 0.5 returns unchanged. The two steps must stay
    // separate float operations; folded into one they would do nothing.
    x += 1e-20f;
    x -= 1e-20f;
    return x;
}

}  // namespace

// A cleared window has first at kEmpty and covers nothing. With first 100 and 8 blocks it covers
// 100 to 107. The lower bound is tested before the subtraction, so the difference is not negative
// when it is compared.
bool CScratchDynBuffer::StoreWindow::Covers(int32_t b) const {
    return first != BufferBlock::kEmpty && b >= first && b - first < static_cast<int32_t>(blocks.size());
}

CScratchDynBuffer::CScratchDynBuffer(const BlockGeometry& geometry) : mGeometry(geometry) {
    SubscribeInternalMessage(kSongMarkerChanged, this);
    SubscribeInternalMessage(kDynBufferSizeSlider, this);
    SubscribeInternalMessage(kConnectedMode, this);
    SubscribeInternalMessage(kDisconnectedMode, this);
    mRequestedWindowMs = geometry.timeWindowMs;
    // Until a song brings its own rate, the buffer works with the highest rate, which is also what
    // the block size is made for.
    mSampleRate.store(geometry.maxSampleRate, std::memory_order_release);
    BuildCache(geometry.blockCount, geometry.framesPerBlock);
    // Must follow BuildCache: the store windows are sized from mBlockCount, mMaxFramesPerBlock and
    // mRecordsPerBlock, which are set there.
    BuildStores();
    // A third of a second at the highest rate: enough to keep playing the old audio until the
    // blocks at a new position arrive.
    mSnapshotLength = std::max(0, geometry.maxSampleRate / 3);
    // Allocated once here, so that taking a snapshot on the audio path needs no memory. A highest
    // rate of 96000 gives 32000 frames per channel.
    mSnapshotLeft.assign(static_cast<size_t>(mSnapshotLength), 0.0f);
    mSnapshotRight.assign(static_cast<size_t>(mSnapshotLength), 0.0f);
}

// Replaces the whole cache by empty blocks and puts the play position and filled range back to 0.
// The old blocks are destroyed, so ApplyWindowLength stops the reader and takes mLock before it
// calls this.
void CScratchDynBuffer::BuildCache(int32_t blockCount, int32_t frames) {
    // Block counts are powers of two, so that a slot is found with one AND.
    int32_t count = 1;
    while (count < blockCount && count < (1 << 20)) count <<= 1;
    // A request for 100 blocks gives 128 and the mask 127. The doubling stops at 2^20, whatever
    // was asked for.
    mBlockCount = count;
    mIndexMask = count - 1;
    mMaxFramesPerBlock = std::max(0, frames);
    mFramesPerBlock.store(mMaxFramesPerBlock, std::memory_order_release);
    mRecordsPerBlock = std::max(0, mGeometry.recordsPerBlock);
    // The two budgets together stay 14 blocks below the cache size, because blocks ahead and
    // behind share the same slots and would push each other out if their sum passed it. 128 blocks
    // give 57 each way; 16 or fewer give 1.
    mReadAheadBudget = std::max(1, (count - 14) / 2);
    mReadBehindBudget = mReadAheadBudget;
    // The old blocks were built on mCacheMemory, so they go before that memory is replaced below.
    mCache.clear();
    mCache.reserve(static_cast<size_t>(count));
    mSlots = std::make_unique<std::atomic<BufferBlock*>[]>(static_cast<size_t>(count));
    mRotated.assign(static_cast<size_t>(count), nullptr);
    const size_t blockBytes = BufferBlock::StorageBytes(mMaxFramesPerBlock, mRecordsPerBlock);
    mCacheMemory = BlockMemory(blockBytes * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        std::byte* memory = mCacheMemory.data() ? mCacheMemory.data() + blockBytes * static_cast<size_t>(i) : nullptr;
        mCache.push_back(std::make_unique<BufferBlock>(BufferBlock::kEmpty, mMaxFramesPerBlock, mRecordsPerBlock, memory));
        // Slot i starts with block i, but WrapCache later permutes the slot pointers. mCache stays
        // the owner, and its order then says nothing about where a block is found.
        mSlots[static_cast<size_t>(i)].store(mCache.back().get(), std::memory_order_release);
    }
    const int32_t length = mSongLength.load(std::memory_order_acquire);
    // The last block is an index, not a count: 1000 frames at 441 per block give 999 / 441 = 2, so
    // blocks 0 to 2. One lap of the song is therefore GetLastBlock() + 1 blocks.
    mLastBlock.store(mMaxFramesPerBlock > 0 && length > 0 ? (length - 1) / mMaxFramesPerBlock : 0,
                     std::memory_order_release);
    mFilledFirst.store(0, std::memory_order_release);
    mFilledEnd.store(0, std::memory_order_release);
    mCurrentBlock.store(0, std::memory_order_release);
}

void CScratchDynBuffer::BuildStores() {
    // Each store window spans a fifteenth of the time window.
    const int32_t window = mGeometry.timeWindowMs;
    // The whole milliseconds one block stands for, the same figure AdaptToSampleRate uses to size
    // the blocks; MoveWindow turns marker times into block indices with it. mBlockCount is at
    // least 1 after BuildCache.
    mStoreMsPerBlock = std::max(1, window / mBlockCount);
    const int32_t span = window / 15;
    // Rounded to the nearest block. A window of 30000 ms in 256 blocks has 117.19 ms per block and
    // a span of 2000 ms, so 17.07 becomes 17 blocks per store window.
    mStoreBlockCount = std::max(0, static_cast<int32_t>(span / (static_cast<float>(window) / mBlockCount) + 0.5f));
    // As in BuildCache, the blocks are dropped before mStoreMemory, on which they were built, is
    // replaced.
    for (BlockStore& store : mStores) {
        for (StoreWindow* w : {&store.a, &store.b}) {
            ClearWindow(*w);
            w->blocks.clear();
        }
    }
    const size_t blockBytes = BufferBlock::StorageBytes(mMaxFramesPerBlock, mRecordsPerBlock);
    // The factor 2 is for the two windows of a store, a for a marker's start and b for its end.
    mStoreMemory = BlockMemory(blockBytes * 2 * kStoreCount * static_cast<size_t>(mStoreBlockCount));
    std::byte* memory = mStoreMemory.data();
    for (BlockStore& store : mStores) {
        for (StoreWindow* w : {&store.a, &store.b}) {
            for (int32_t i = 0; i < mStoreBlockCount; ++i) {
                w->blocks.push_back(
                    std::make_unique<BufferBlock>(BufferBlock::kEmpty, mMaxFramesPerBlock, mRecordsPerBlock, memory));
                // The pointer walks through the joint memory block by block in the order of the
                // loops; without that memory it stays null for the whole run.
                if (memory) memory += blockBytes;
            }
        }
    }
}

// Rebuilds the buffer for a newly requested time window, and does nothing when the request is not
// positive or equals the present window. Afterwards there is neither reader nor song: both have to
// be set again.
void CScratchDynBuffer::ApplyWindowLength() {
    if (mRequestedWindowMs <= 0 || mRequestedWindowMs == mGeometry.timeWindowMs) return;
    // Stopped before the lock is taken: a reader waiting for mLock inside one of the methods here
    // could not finish while this thread held it.
    SetReader(nullptr);
    CLockGuard guard(mLock);
    mGeometry.timeWindowMs = mRequestedWindowMs;
    // Runs after the new window is in mGeometry and before BuildCache, which takes the block count
    // and the frames per block from there.
    UpdateBlockGeometry(mGeometry);
    // The length is cleared before BuildCache, which derives the last block from it.
    mSongLength.store(0, std::memory_order_release);
    mLastBlock.store(0, std::memory_order_release);
    mTotalRecords.store(0, std::memory_order_release);
    mLengthTaken.store(false, std::memory_order_release);
    BuildCache(mGeometry.blockCount, mGeometry.framesPerBlock);
    mSampleRate.store(mGeometry.maxSampleRate, std::memory_order_release);
    BuildStores();
    mSong = nullptr;
    mAdapted.store(false, std::memory_order_release);
    mLastValue = 0.0;
    PublishReadAheadLevel();
}

// A marker change of this buffer's own song moves the cue windows. The size slider and the two
// mode messages are answered as handled and change nothing here.
bool CScratchDynBuffer::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id == kSongMarkerChanged) {
        // A marker editor may announce from a control thread while the GUI thread sets the song.
        CLockGuard guard(mLock);
        // The pointer is compared and not followed, so a message about another song is turned down
        // without touching that song.
        if (mSong && reinterpret_cast<CSongInfo*>(p) == mSong) {
            RepositionCueStores();
            return true;
        }
        return false;
    }
    return id == kDynBufferSizeSlider || id == kConnectedMode || id == kDisconnectedMode;
}

// The reader is stopped here in the body, while the blocks its thread works on still exist;
// members are destroyed after the body has run.
CScratchDynBuffer::~CScratchDynBuffer() {
    UnsubscribeInternalMessage(kSongMarkerChanged, this);
    UnsubscribeInternalMessage(kDynBufferSizeSlider, this);
    UnsubscribeInternalMessage(kConnectedMode, this);
    UnsubscribeInternalMessage(kDisconnectedMode, this);
    SetReader(nullptr);
}

// Takes ownership of the reader: the previous one is stopped and deleted here. Passing the present
// reader changes nothing, and null leaves the buffer without one.
void CScratchDynBuffer::SetReader(CBufferReader* reader) {
    CBufferReader* const old = mReader.load(std::memory_order_acquire);
    if (reader == old) return;
    if (old) {
        // Its thread reads the reader pointer until it has stopped.
        mReader.store(nullptr, std::memory_order_release);
        old->Deactivate();
        delete old;
    }
    // Published before StartThread, because the new thread reads this pointer as soon as it runs.
    // For the same reason the length flag is handed over first.
    mReader.store(reader, std::memory_order_release);
    if (reader) {
        reader->SetLengthTaken(IsLengthTaken());
        reader->StartThread();
    }
}

// Points the buffer at another song, or at none. If the song's stream is ready, its length is
// taken at once; otherwise the length stays 0 and NextRange takes it when the stream has become
// ready.
void CScratchDynBuffer::SetSong(CSongInfo* song) {
    // The audio thread reads the song's marker records: they exist before it can reach the song.
    if (song) song->PrepareMarkers();
    {
        CLockGuard guard(mLock);
        mSong = song;
        // The loop selection goes back to 0 on unloading but is kept from one song to the next,
        // where ReselectLoopStore applies it to the new song's markers.
        if (!song) mLoopSelection = 0;
    }
    if (song && song->mStreamReady.load(std::memory_order_acquire)) {
        TakeSongLength();
    } else {
        // With length 0, MapFramesNoWait maps no frames from the blocks, so old content is not
        // taken for the new song's audio.
        mSongLength.store(0, std::memory_order_release);
        mLastBlock.store(0, std::memory_order_release);
        mLengthTaken.store(false, std::memory_order_release);
        mAdapted.store(false, std::memory_order_release);
        PublishReadAheadLevel();
    }
    RepositionCueStores();
    ReselectLoopStore();
    if (CBufferReader* reader = mReader.load(std::memory_order_acquire)) reader->SetLengthTaken(IsLengthTaken());
}

// The order matters. The length comes first because AdaptToSampleRate computes the last block and
// the record total from it; the blocks are emptied before their size changes; and the flag comes
// last, since FindMissingBlock starts naming blocks once it is set.
void CScratchDynBuffer::TakeSongLength() {
    const int32_t length = mSong ? mSong->GetLengthFrameCount() : 0;
    mSongLength.store(length, std::memory_order_release);
    ResetBlocks();
    AdaptToSampleRate(mSong ? mSong->mSampleRate : 0.0);
    mLengthTaken.store(true, std::memory_order_release);
    if (CBufferReader* reader = mReader.load(std::memory_order_acquire)) reader->SetLengthTaken(true);
}

// Sets how many frames a block holds at this rate, so that a block keeps its length in time, then
// derives the last block and record total and puts the store windows back. The storage is not
// resized: a lower rate uses less of each block.
void CScratchDynBuffer::AdaptToSampleRate(double rate) {
    {
        CLockGuard guard(mLock);
        mSampleRate.store(rate, std::memory_order_release);
        // Whole milliseconds: 30000 / 256 gives 117, and at 44100 Hz 117 x 44.1 = 5159.7, so 5159
        // frames per block.
        const int32_t msPerBlock = mBlockCount > 0 ? mGeometry.timeWindowMs / mBlockCount : 0;
        // Compared before it becomes a whole number: a rate far beyond the blocks' size (or not a
        // number) must not be converted at all.
        const double wanted = msPerBlock * rate / 1000.0;
        int32_t frames = mMaxFramesPerBlock;
        bool adapted = true;
        // The limit is one above the maximum because the fraction is cut off: with room for 5159
        // frames, 5159.7 still fits. Beyond it the blocks keep their full size and mAdapted is
        // false. A rate of 0 or NaN fails both tests and also gives full-size blocks, with
        // mAdapted true.
        if (wanted >= mMaxFramesPerBlock + 1.0)
            adapted = false;
        else if (wanted >= 1.0)
            frames = static_cast<int32_t>(wanted);
        mFramesPerBlock.store(frames, std::memory_order_release);
        mAdapted.store(adapted, std::memory_order_release);
        const int32_t length = mSongLength.load(std::memory_order_acquire);
        mLastBlock.store(frames > 0 && length > 0 ? (length - 1) / frames : 0, std::memory_order_release);
        // Multiplied in 64 bits, since length times records can pass 32. 1000000 frames with 64
        // records per 5159-frame block give 12405 steps.
        mTotalRecords.store(frames > 0 ? static_cast<int64_t>(length) * mRecordsPerBlock / frames : 0,
                            std::memory_order_release);
        for (auto& block : mCache) block->frameCount = frames;
        for (BlockStore& store : mStores)
            for (StoreWindow* window : {&store.a, &store.b})
                for (auto& block : window->blocks) block->frameCount = frames;
        PublishReadAheadLevel();
    }
    RepositionCueStores();
    ReselectLoopStore();
    // The deck keeps its song until the buffer has the next one (both swap under this lock), so the
    // song is alive here for the message to take its own reference.
    CLockGuard guard(mLock);
    if (mSong)
        PostBusReference(kDynBufferInitialized, mSong, reinterpret_cast<intptr_t>(this));
    else
        PostBusMessage(kDynBufferInitialized, 0, reinterpret_cast<intptr_t>(this));
}

// Makes the blocks of cache and stores unfindable by clearing their indices; the samples stay in
// memory until overwritten. This is needed when the numbering changes: block 10 names another
// stretch of audio once the frames per block differ.
void CScratchDynBuffer::ResetBlocks() {
    CLockGuard guard(mLock);
    for (auto& block : mCache) block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
    for (BlockStore& store : mStores) {
        for (StoreWindow* window : {&store.a, &store.b}) {
            for (auto& block : window->blocks) block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
            // With first cleared, the next MoveWindow does not mistake the window for one already
            // in place.
            window->first = BufferBlock::kEmpty;
        }
    }
    mFilledFirst.store(0, std::memory_order_release);
    mFilledEnd.store(0, std::memory_order_release);
    mCurrentBlock.store(0, std::memory_order_release);
    PublishReadAheadLevel();
}

// The blocks keep their indices and content. Covers answers false from now on, yet a later
// MoveWindow can still reuse what lies in its new range.
void CScratchDynBuffer::ClearWindow(StoreWindow& window) {
    window.centre = -1;
    window.first = BufferBlock::kEmpty;
}

// Centres a window on a time and keeps the blocks that remain inside it. The caller holds mLock,
// because the block list is replaced.
void CScratchDynBuffer::MoveWindow(StoreWindow& window, int32_t centreMs) {
    const int32_t count = static_cast<int32_t>(window.blocks.size());
    // With 117 ms per block and 17 blocks, a centre of 10000 ms falls in block 85 and the window
    // covers 77 to 93. Near the song's start, first stops at 0 and the window reaches further past
    // the marker instead.
    const int32_t first = std::max(0, centreMs / mStoreMsPerBlock - count / 2);
    window.centre = centreMs;
    if (first == window.first) return;
    // Blocks whose index stays inside the window keep their content, in the slot of their index.
    std::vector<std::unique_ptr<BufferBlock>> moved(window.blocks.size());
    std::vector<std::unique_ptr<BufferBlock>> spare;
    for (auto& block : window.blocks) {
        const int32_t index = block->blockIndex.load(std::memory_order_acquire);
        // A second block with the same index finds its place taken and goes to the spares.
        if (index != BufferBlock::kEmpty && index >= first && index - first < count && !moved[index - first]) {
            moved[index - first] = std::move(block);
        } else {
            block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
            spare.push_back(std::move(block));
        }
    }
    for (auto& slot : moved) {
        if (!slot) {
            // The spares cannot run out: each block went either to a place in moved or to spare,
            // so there are as many spares as holes.
            slot = std::move(spare.back());
            spare.pop_back();
        }
    }
    window.blocks = std::move(moved);
    window.first = first;
}

// 0 gives the window at a marker's start, any other value the window at its end.
CScratchDynBuffer::StoreWindow* CScratchDynBuffer::Window(int store, int which) {
    return which == 0 ? &mStores[store].a : &mStores[store].b;
}

// Brings the cue stores in line with the song's cue markers. New places are left empty here;
// FindMissingBlock reports them for loading.
void CScratchDynBuffer::RepositionCueStores() {
    CLockGuard guard(mLock);
    if (!mSong) {
        for (BlockStore& store : mStores) {
            for (StoreWindow* window : {&store.a, &store.b}) {
                ClearWindow(*window);
                // Without a song the blocks are emptied as well, not just hidden behind a cleared
                // window. MoveWindow would otherwise carry the old song's audio over into the next
                // song's windows.
                for (auto& block : window->blocks)
                    block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
            }
        }
        return;
    }
    for (int k = 0; k < kCueStoreCount; ++k) {
        BlockStore& store = mStores[k];
        // The song keeps its cue markers after its kLoopCount loop markers, so cue store k follows
        // record kLoopCount + k.
        CopySongMarker(CSongInfo::kLoopCount + k, store.marker);
        if (store.marker.mKind != CSongMarker::kUnset && store.marker.mStart != -1) {
            MoveWindow(store.a, store.marker.mStart);
            // Just the two loop kinds have an end worth keeping ready; for other markers the
            // second window is cleared.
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

// Looks in the cache first and then through the store windows. The lock is released on return, so
// a caller who needs a store block to stay in place holds mLock around the call and the use, as
// CopyStepRecords does.
BufferBlock* CScratchDynBuffer::FindBlock(int32_t b) {
    if (b == BufferBlock::kEmpty) return nullptr;
    CLockGuard guard(mLock);
    BufferBlock* slot = Slot(b);
    if (slot->Holds(b)) return slot;
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            BufferBlock* stored = Window(store, which)->SlotFor(b);
            if (stored && stored->Holds(b)) return stored;
        }
    }
    return nullptr;
}

// Returns the place for b in the first window that covers it, whether or not the block is loaded.
// The caller has to ask Holds before using the content, as CacheBlock does.
BufferBlock* CScratchDynBuffer::FindStoredBlock(int32_t b) {
    CLockGuard guard(mLock);
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            if (BufferBlock* stored = Window(store, which)->SlotFor(b)) return stored;
        }
    }
    return nullptr;
}

// Reports one gap in the store windows per call, cue stores first and the loop store last. b is
// left unchanged when the answer is false.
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

// Finds the unbroken run of blocks around the current one; end is exclusive. With current 50 and
// blocks 48 to 53 present the range is 48 to 54. If the current block is missing, the range is
// empty, with both ends at current.
void CScratchDynBuffer::ComputeFilledRange() {
    const int32_t current = mCurrentBlock.load(std::memory_order_acquire);
    int32_t first = current;
    int32_t end = current;
    if (IsPresent(current)) {
        end = current + 1;
        // Limited to mBlockCount steps in each direction, so the search ends however many blocks
        // the stores add.
        for (int32_t steps = 0; steps < mBlockCount && IsPresent(end); ++steps) ++end;
        for (int32_t steps = 0; steps < mBlockCount && IsPresent(first - 1); ++steps) --first;
    }
    mFilledFirst.store(first, std::memory_order_release);
    mFilledEnd.store(end, std::memory_order_release);
    PublishReadAheadLevel();
}

void CScratchDynBuffer::GetFilledRange(int32_t& first, int32_t& end) {
    // The calls below take mLock again for each block, so the lock has to allow nested locking by
    // one thread. Held here, it keeps other lock holders from changing the range between the
    // computation and the two reads.
    CLockGuard guard(mLock);
    ComputeFilledRange();
    first = mFilledFirst.load(std::memory_order_acquire);
    end = mFilledEnd.load(std::memory_order_acquire);
}

// When the play position has passed from one lap of the song to the next, the wanted audio may be
// cached under indices one lap away. This renumbers the cached blocks instead of loading them
// again, and does nothing if the current block is there or neither neighbouring lap has it.
void CScratchDynBuffer::WrapCache() {
    CLockGuard guard(mLock);
    const int32_t current = mCurrentBlock.load(std::memory_order_acquire);
    if (Slot(current)->Holds(current)) return;
    // Blocks in one lap. With 1000 blocks and the position going from 999 to 0, the start may
    // already be cached as block 1000; the shift is then 1000, and 1003 becomes 3.
    const int32_t n = GetLastBlock() + 1;
    int32_t shift;
    if (Slot(current + n)->Holds(current + n))
        shift = n;
    else if (Slot(current - n)->Holds(current - n))
        shift = -n;
    else
        return;
    // Every block moves down by the shift: slot s takes the block of slot s + shift, its index with
    // it. Blocks of one lap never share a slot, so each lands where its new index belongs.
    //
    // The audio thread may look up blocks meanwhile. Each slot changes by one atomic store, so it
    // sees a whole block, old or new; and a block's index matches the slot it is found in only
    // before its move (old index, old slot) or after it (new index, new slot), both naming the same
    // audio, whose samples the wrap does not touch. At worst a look-up misses for this block.
    const int32_t rotation = ((shift % mBlockCount) + mBlockCount) % mBlockCount;
    // The new order is collected first. Writing straight into mSlots would overwrite pointers that
    // later slots still have to fetch.
    for (int32_t s = 0; s < mBlockCount; ++s)
        mRotated[static_cast<size_t>(s)] =
            mSlots[static_cast<size_t>((s + rotation) & mIndexMask)].load(std::memory_order_relaxed);
    for (int32_t s = 0; s < mBlockCount; ++s) {
        BufferBlock* block = mRotated[static_cast<size_t>(s)];
        mSlots[static_cast<size_t>(s)].store(block, std::memory_order_release);
        const int32_t index = block->blockIndex.load(std::memory_order_acquire);
        if (index != BufferBlock::kEmpty) block->blockIndex.store(index - shift, std::memory_order_release);
    }
    // Under their new indices the blocks may fall into store windows that did not cover the old
    // ones, so those windows get their copies now.
    for (int32_t s = 0; s < mBlockCount; ++s) {
        BufferBlock* block = mRotated[static_cast<size_t>(s)];
        const int32_t index = block->blockIndex.load(std::memory_order_acquire);
        if (index != BufferBlock::kEmpty) StoreBlockInStores(index, block);
    }
}

// Returns the first missing block among the ten before filledFirst, searched from the far end, or
// filledFirst itself if they are all present. With filledFirst 40 and blocks 30 to 33 present the
// answer is 34. Near the start the result can be negative: filledFirst 4 starts the search at -6.
int32_t CScratchDynBuffer::ReadBehindPlan(int32_t filledFirst) {
    int32_t start = filledFirst - 10;
    while (start < filledFirst && IsPresent(start)) ++start;
    return start;
}

// Chooses the next blocks to load as a range with exclusive end, or answers false when there is
// nothing to do. The side towards which the song plays is served first, and the other side once
// that budget is met.
bool CScratchDynBuffer::NextRange(int32_t& first, int32_t& end) {
    if (!IsLengthTaken()) {
        if (!mSong || !mSong->mStreamReady.load(std::memory_order_acquire)) return false;
        // The stream became ready after SetSong, so its length is taken now, before a range is
        // computed from it.
        TakeSongLength();
    }
    int32_t filledFirst, filledEnd;
    GetFilledRange(filledFirst, filledEnd);
    const int32_t current = mCurrentBlock.load(std::memory_order_acquire);
    const int32_t last = GetLastBlock();
    const int32_t ahead = filledEnd - current;
    const int32_t behind = current - filledFirst;
    if (IsForward()) {
        // filledEnd may be last + 1 here, so forward reading goes on past the song's end into the
        // next lap, which WrapCache can then use.
        if (ahead < mReadAheadBudget && last >= filledEnd - 1) {
            first = filledEnd;
            // Two blocks at a time while little lies ahead, then one. With a blockDuration of
            // 0.117, 21 blocks ahead make 2.46 and ask for two; 22 make 2.57 and ask for one.
            end = filledEnd + (mGeometry.blockDuration * static_cast<float>(ahead) < 2.5f ? 2 : 1);
            return true;
        }
        if (behind < mReadBehindBudget && filledFirst > 0) {
            const int32_t start = ReadBehindPlan(filledFirst);
            if (start == filledFirst) return false;
            first = start;
            end = start + 1;
            return true;
        }
        return false;
    }
    if (behind < mReadBehindBudget && filledFirst > 0) {
        // The less there is behind, the more is read at once. With both budgets at 57, nothing
        // behind gives 190 / 57 + 1 = 4 blocks, and 56 behind gives 78 / 57 + 1 = 2.
        const int32_t more =
            ((mReadAheadBudget / 2 - behind + mReadBehindBudget) * 2 + 20) / mReadBehindBudget + 1;
        const int32_t start = ReadBehindPlan(filledFirst);
        // An empty filled range means that the current block itself is missing. Then start equal
        // to filledFirst names that very block and is no reason to stop.
        if (start == filledFirst && filledEnd > filledFirst) return false;
        first = start;
        // If the current block is the first one present, the whole stretch up to it is read: with
        // current 40 and start 30, blocks 30 to 39.
        end = filledFirst >= current && filledEnd > filledFirst ? filledFirst : start + more;
        return true;
    }
    if (ahead < mReadAheadBudget && filledEnd < last) {
        first = filledEnd;
        end = filledEnd + 1;
        return true;
    }
    return false;
}

// Returns the cache slot for b, filled if the same audio is already in a store or cached one lap
// away. Otherwise the slot comes back with its former content, and the caller recognises by
// Holds(b) that it still has to be loaded.
BufferBlock* CScratchDynBuffer::CacheBlock(int32_t b) {
    CLockGuard guard(mLock);
    BufferBlock* slot = Slot(b);
    if (slot->Holds(b)) return slot;
    const BufferBlock* source = nullptr;
    if (BufferBlock* stored = FindStoredBlock(b); stored && stored->Holds(b)) source = stored;
    const int32_t n = GetLastBlock() + 1;
    for (int32_t other : {b + n, b - n}) {
        if (source) break;
        BufferBlock* candidate = Slot(other);
        // If a lap is a multiple of the cache size, both indices share one slot, and a block
        // cannot be its own source.
        if (candidate != slot && candidate->Holds(other)) source = candidate;
    }
    if (source) {
        // Hidden before the copy and given its index after it, so that a look-up without the lock
        // does not find a half-copied block under b.
        slot->Hide();
        CopyBufferBlock(*slot, *source);
        slot->blockIndex.store(b, std::memory_order_release);
    }
    return slot;
}

// Takes a block out of use without giving up its memory. The filled range is computed anew so that
// it does not go on counting the block as present.
void CScratchDynBuffer::ReleaseBlock(BufferBlock* block) {
    if (!block) return;
    CLockGuard guard(mLock);
    block->Hide();
    block->partial = 0;
    ComputeFilledRange();
}

// Publishes a loaded block. Its samples and records must be complete before the call, because the
// first store makes it findable. If the block is not the cache slot of b, the slot receives a
// copy.
void CScratchDynBuffer::StoreBlock(int32_t b, BufferBlock* block) {
    if (!block) return;
    block->blockIndex.store(b, std::memory_order_release);
    BufferBlock* slot = Slot(b);
    if (slot != block) {
        slot->Hide();
        CopyBufferBlock(*slot, *block);
        slot->blockIndex.store(b, std::memory_order_release);
    }
    StoreBlockInStores(b, block);
}

// Copies a block into the store windows that cover b and lack it. A place that already holds b
// keeps its copy.
void CScratchDynBuffer::StoreBlockInStores(int32_t b, BufferBlock* block) {
    if (!block) return;
    CLockGuard guard(mLock);
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            BufferBlock* slot = Window(store, which)->SlotFor(b);
            if (!slot || slot == block || slot->Holds(b)) continue;
            slot->Hide();
            CopyBufferBlock(*slot, *block);
            slot->blockIndex.store(b, std::memory_order_release);
        }
    }
}

// Expresses how well the playing direction is supplied, with 1 as full. Forward, 20 blocks ahead
// of a budget of 57 give 0.35; close to the song's end it is 1, since little is left to load.
void CScratchDynBuffer::PublishReadAheadLevel() {
    const int32_t first = mFilledFirst.load(std::memory_order_acquire);
    const int32_t end = mFilledEnd.load(std::memory_order_acquire);
    const int32_t current = mCurrentBlock.load(std::memory_order_acquire);
    float level;
    if (IsForward()) {
        const int32_t ahead = end - current;
        if (ahead > mReadAheadBudget || end >= GetLastBlock())
            level = 1.0f;
        else if (ahead < 0)
            level = 0.0f;
        else
            level = static_cast<float>(ahead) / static_cast<float>(mReadAheadBudget);
    } else {
        const int32_t behind = current - first;
        // Backward, the song's start counts as full too. Below a fifth of the budget the level is
        // 0, and the 0.2 taken off lets the ratio begin near 0 from there: 30 of 57 give 0.33.
        if (behind > mReadBehindBudget || first <= 0 || end >= GetLastBlock())
            level = 1.0f;
        else if (behind < mReadBehindBudget / 5)
            level = 0.0f;
        else
            level = static_cast<float>(behind) / static_cast<float>(mReadBehindBudget) - 0.2f;
    }
    mReadAheadLevel.store(level, std::memory_order_release);
}

// Filters the samples in place for the overview. The filter state carries over from call to call,
// so the blocks of a song have to come in order; a call with count 0 clears the state before a new
// pass. Without a song nothing happens, not even the clearing.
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
    // The coefficients depend on the rate alone and are computed again when it changes. Both
    // channels share them. The comparison is made in float because mFilterRate is one.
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
            // An invalid sample counts as silence, since NaN or infinity in the running state
            // would spoil the samples after it. The song is reported once, after the loop.
            invalid = true;
            x = 0.0f;
        }
        x = Flush(x);
        a = Flush((a + mC1 * x) * mK0);
        const float f = (x + a) * 2.0f;
        b = Flush((b + f * mC2) * mK2);
        // The output is a quarter of the first stage and three quarters of the second. Both stages
        // feed on their own previous values, which is why a and b outlive the loop.
        samples[i] = f * 0.25f + b * 0.75f;
    }
    // A state that has overflowed is not kept; the next block continues from the last finite one.
    if (std::isfinite(a)) low = a;
    if (std::isfinite(b)) high = b;
    if (invalid && mSong) mSong->SetCorrupt(true, u"Corrupt file: This song contains invalid samples");
}

// Copies a marker so that the caller can use it without the song's marker lock. The callers here
// already hold mLock, so code that holds the marker lock must not wait for mLock. Without a record
// the answer is false and the target stays unchanged.
bool CScratchDynBuffer::CopySongMarker(int32_t index, CSongMarker& to) {
    if (!mSong || index < 0) return false;
    // The decks holding the song change its records under the song's lock.
    CLockGuard records(mSong->GetMarkerLock());
    const CSongMarker* record = mSong->GetMarker(index);
    if (record) to.Assign(*record);
    return record != nullptr;
}

void CScratchDynBuffer::ReselectLoopStore() {
    CLockGuard guard(mLock);
    SelectLoopStore(mLoopSelection);
}

// Keeps the audio around the selected loop ready in the last store. The selection is remembered
// even without a song, so that ReselectLoopStore can apply it again later.
void CScratchDynBuffer::SelectLoopStore(int32_t selection) {
    CLockGuard guard(mLock);
    mLoopSelection = selection;
    BlockStore& store = mStores[kStoreCount - 1];
    if (!mSong) {
        for (StoreWindow* window : {&store.a, &store.b}) {
            ClearWindow(*window);
            for (auto& block : window->blocks) block->blockIndex.store(BufferBlock::kEmpty, std::memory_order_release);
        }
        return;
    }
    const bool record = CopySongMarker(selection, store.marker);
    if (record && store.marker.mKind != CSongMarker::kUnset) {
        if (store.marker.mStart == -1) {
            ClearWindow(store.a);
        } else {
            MoveWindow(store.a, store.marker.mStart);
            if (store.marker.mKind == CSongMarker::kLoop || store.marker.mKind == CSongMarker::kSavedLoop) {
                MoveWindow(store.b, store.marker.mEnd);
                return;
            }
        }
    }
    // Reached unless a loop with a start was placed above: there is no end point to keep ready.
    ClearWindow(store.b);
}

// Rounds down for negative frames too, where plain division would round towards 0. With 441 frames
// per block, -1 and -441 are in block -1 and -442 is in block -2. The negation is done in 64 bits
// so that the lowest 32-bit value does not overflow.
int32_t CScratchDynBuffer::BlockOf(int32_t frame) const {
    const int32_t frames = GetFramesPerBlock();
    if (frames <= 0) return 0;
    return frame >= 0 ? frame / frames : -((-static_cast<int64_t>(frame) + frames - 1) / frames);
}

// The look-up for the audio path. It does not wait: the cache is read without the lock, and the
// lock is tried when the stores are needed. Once storesLocked is true the lock stays held for
// further look-ups, and the caller has to unlock it.
BufferBlock* CScratchDynBuffer::FindBlockNoWait(int32_t b, bool& storesLocked) {
    if (b == BufferBlock::kEmpty) return nullptr;
    BufferBlock* slot = Slot(b);
    if (slot->Holds(b)) return slot;
    // The stores move under the buffer lock; a busy lock means the block counts as missing.
    if (!storesLocked) {
        if (!mLock.TryLock()) return nullptr;
        storesLocked = true;
    }
    for (int store = 0; store < kStoreCount; ++store) {
        for (int which = 0; which < 2; ++which) {
            BufferBlock* stored = Window(store, which)->SlotFor(b);
            if (stored && stored->Holds(b)) return stored;
        }
    }
    return nullptr;
}

namespace {

struct MappedBlock {
    BufferBlock* block;
    int32_t index;
};

}  // namespace

int32_t CScratchDynBuffer::MapFrames(FrameSpan* spans, int32_t maxSpans, int32_t first, int32_t end, bool jump,
                                     bool& dropped, double position, double value) {
    bool storesLocked = false;
    // Sized by kMaxSpans, so maxSpans must not be larger than this array.
    BufferBlock* blocks[kMaxSpans + 1];
    const int32_t n = MapFramesNoWait(spans, maxSpans, first, end, jump, dropped, position, value, storesLocked, blocks);
    LeaveReads(blocks, n);
    if (storesLocked) mLock.Unlock();
    return n;
}

// Describes the frames from first up to end as spans of contiguous memory, one per block or a
// single one from the snapshot. It is all or nothing: 0 means that part of the range is not
// available. The caller calls LeaveReads on the blocks and unlocks mLock if storesLocked came back
// true.
int32_t CScratchDynBuffer::MapFramesNoWait(FrameSpan* spans, int32_t maxSpans, int32_t first, int32_t end, bool jump,
                                           bool& dropped, double position, double value, bool& storesLocked,
                                           BufferBlock** blocks) {
    dropped = false;
    if (jump) {
        // Must run before mLastValue is overwritten, since the snapshot is taken around the old
        // position. It comes back into this method through ReadSourceWindow, with jump false, so
        // it goes no deeper than that.
        TakeJumpSnapshot(static_cast<int32_t>(mLastValue), static_cast<int32_t>(position));
        // The difference between the two positions' fractions of a frame, as the snapshot is
        // shifted by whole frames. From 1000.75 to 500.25 it is 500.5 - 500 = 0.5.
        mSnapshotFraction = (mLastValue - position) - (std::floor(mLastValue) - std::floor(position));
    }
    mLastValue = value;
    const int32_t frames = GetFramesPerBlock();
    if (frames <= 0 || end <= first) return 0;
    const int32_t firstBlock = BlockOf(first);
    const int32_t lastBlock = BlockOf(end - 1);
    // The block at the leading edge in playing direction becomes the current one, around which
    // NextRange plans its loads.
    const int32_t current = IsForward() ? lastBlock : firstBlock;
    if (current != mCurrentBlock.load(std::memory_order_relaxed)) {
        mCurrentBlock.store(current, std::memory_order_release);
        PublishReadAheadLevel();
    }
    const int32_t length = GetSongLength();
    auto allPresent = [&] {
        if (lastBlock - firstBlock + 1 > maxSpans) return false;
        for (int32_t b = firstBlock; b <= lastBlock; ++b)
            if (!FindBlockNoWait(b, storesLocked)) return false;
        return true;
    };
    if (mSnapshotValid) {
        // The read has run out of the snapshot before the blocks arrived. This call yields
        // nothing, and later ones try the blocks.
        if (first < mSnapshotStart || end > mSnapshotStart + mSnapshotLength) {
            mSnapshotValid = false;
            return 0;
        }
        // From the song's first frame on too: a jump to the start must leave the snapshot as soon as
        // the blocks are there.
        if (first >= 0 && end <= length && allPresent()) {
            mSnapshotValid = false;
            // Tells the caller that from this call on the audio comes from the new position and no
            // longer from the snapshot.
            dropped = true;
        } else {
            if (maxSpans < 1) return 0;
            const size_t offset = static_cast<size_t>(first - mSnapshotStart);
            spans[0] = {end - first, mSnapshotLeft.data() + offset, mSnapshotRight.data() + offset};
            // Snapshot memory belongs to no block, so there is nothing for LeaveReads to leave.
            blocks[0] = nullptr;
            return 1;
        }
    }
    if (first < 0 || first >= length || end <= 0 || end > length) return 0;
    if (lastBlock - firstBlock + 1 > maxSpans) return 0;
    int32_t count = 0;
    for (int32_t b = firstBlock; b <= lastBlock; ++b) {
        BufferBlock* block = FindBlockNoWait(b, storesLocked);
        // Entered, the block stays as it is until the caller has read it (LeaveReads).
        if (!block || !block->EnterRead(b)) {
            // The blocks entered so far are left again, as the caller is told of no spans and
            // would not do it.
            LeaveReads(blocks, count);
            return 0;
        }
        const int32_t blockFirst = b * frames;
        // The range is cut to this block. With 441 frames per block, frames 400 to 900 become 41
        // frames of block 0, 441 of block 1 and 18 of block 2.
        const int32_t from = std::max(first, blockFirst) - blockFirst;
        const int32_t to = std::min(end, blockFirst + frames) - blockFirst;
        // The frames per block could exceed what this block has room for; the range is then
        // refused rather than read past its samples.
        if (to > static_cast<int32_t>(block->left.size())) {
            block->LeaveRead();
            LeaveReads(blocks, count);
            return 0;
        }
        spans[count] = {to - from, block->left.data() + from, block->right.data() + from};
        blocks[count] = block;
        ++count;
    }
    return count;
}

// Balances the EnterRead calls of MapFramesNoWait. It must run once for the blocks of a mapping,
// after their samples have been used.
void CScratchDynBuffer::LeaveReads(BufferBlock* const* blocks, int32_t count) {
    for (int32_t s = 0; s < count; ++s)
        if (blocks[s]) blocks[s]->LeaveRead();
}

// Copies a range into the caller's buffers and pads what lies outside the song: its first sample
// before the start, silence after the end. A range wholly outside the song is padded too but
// answers false, because no frame was mapped.
bool CScratchDynBuffer::ReadSourceWindow(float* left, float* right, int32_t first, int32_t end, double position,
                                         double value, bool jump, bool& dropped) {
    dropped = false;
    if (end <= first) return false;
    const int32_t length = GetSongLength();
    int32_t i = first;
    // Before the song: its first sample, so that a lead-in does not click.
    float head[2] = {0.0f, 0.0f};
    if (first < 0) {
        BufferBlock* block0 = Slot(0);
        if (block0->EnterRead(0)) {
            head[0] = block0->left[0];
            head[1] = block0->right[0];
            block0->LeaveRead();
        }
    }
    for (; i < std::min(end, 0); ++i) {
        left[i - first] = head[0];
        right[i - first] = head[1];
    }
    // For frames -100 to 50 the loop above has filled 100 places and i is 0; frames 0 to 50 are
    // mapped and copied behind them.
    const int32_t mappedEnd = std::min(end, length);
    for (int32_t j = std::max(mappedEnd, i); j < end; ++j) {
        left[j - first] = 0.0f;
        right[j - first] = 0.0f;
    }
    FrameSpan spans[kMaxSpans];
    BufferBlock* blocks[kMaxSpans + 1];
    bool storesLocked = false;
    const int32_t count =
        MapFramesNoWait(spans, kMaxSpans, i, mappedEnd, jump, dropped, position, value, storesLocked, blocks);
    bool ok = count > 0;
    int32_t at = i - first;
    for (int32_t s = 0; s < count; ++s) {
        std::memcpy(left + at, spans[s].left, sizeof(float) * static_cast<size_t>(spans[s].count));
        std::memcpy(right + at, spans[s].right, sizeof(float) * static_cast<size_t>(spans[s].count));
        at += spans[s].count;
    }
    // A block refilled while it was copied does not count as read.
    int32_t b = BlockOf(i);
    for (int32_t s = 0; ok && s < count; ++s, ++b)
        if (blocks[s] && !blocks[s]->Holds(b)) ok = false;
    // The blocks are left and the lock is released after both the copying and the check, since
    // either could otherwise meet blocks that have moved on.
    LeaveReads(blocks, count);
    if (storesLocked) mLock.Unlock();
    return ok;
}

// Saves the audio around the old position and labels it as lying around the new one, so that reads
// at the new position continue the old sound. With length 16000, old 100000 and new 5000, it holds
// frames 92000 to 108000 under the numbers -3000 to 13000.
void CScratchDynBuffer::TakeJumpSnapshot(int32_t oldCentre, int32_t newCentre) {
    if (mSnapshotLength <= 0) return;
    // Invalid while it is being filled; otherwise the read below would be served from the very
    // arrays it writes to.
    mSnapshotValid = false;
    const int32_t half = mSnapshotLength / 2;
    bool dropped = false;
    const bool ok = ReadSourceWindow(mSnapshotLeft.data(), mSnapshotRight.data(), oldCentre - half,
                                     oldCentre - half + mSnapshotLength, mLastValue, mLastValue, false, dropped);
    mSnapshotValid = ok;
    mSnapshotStart = newCentre - half;
}

// Gives direct access to the snapshot for a range that lies wholly inside it. The range alone is
// tested, and fraction is set even when the answer is false.
bool CScratchDynBuffer::GetSnapshotSpan(int32_t first, int32_t end, const float*& left, const float*& right,
                                        double& fraction) const {
    left = right = nullptr;
    fraction = mSnapshotFraction;
    if (first < mSnapshotStart || first >= mSnapshotStart + mSnapshotLength || end <= mSnapshotStart ||
        end > mSnapshotStart + mSnapshotLength)
        return false;
    left = mSnapshotLeft.data() + (first - mSnapshotStart);
    right = mSnapshotRight.data() + (first - mSnapshotStart);
    return true;
}

// Searches downwards from the block before the last one, which itself is not considered. 0 is
// returned both when block 0 is the highest and when none was found.
int32_t CScratchDynBuffer::GetHighestCompleteBlock() {
    bool storesLocked = false;
    int32_t found = 0;
    for (int32_t b = GetLastBlock() - 1; b >= 0; --b) {
        const BufferBlock* block = FindBlockNoWait(b, storesLocked);
        if (block && !block->partial) {
            found = b;
            break;
        }
    }
    if (storesLocked) mLock.Unlock();
    return found;
}

bool CScratchDynBuffer::GetBandRecordAt(double seconds, StepRecord& out) {
    const int32_t frames = GetFramesPerBlock();
    if (seconds < 0.0 || frames <= 0 || mRecordsPerBlock <= 0) return false;
    // Turns the time into a record number over the whole song. At 44100 Hz with 5159 frames and 64
    // records per block, 10 seconds fall on record 5470, which is record 30 of block 85.
    const auto step = static_cast<int64_t>(GetSampleRate() * seconds * mRecordsPerBlock / frames);
    bool storesLocked = mLock.TryLock();
    if (!storesLocked) return false;
    bool ok = false;
    if (const BufferBlock* block = FindBlockNoWait(static_cast<int32_t>(step / mRecordsPerBlock), storesLocked)) {
        const auto record = static_cast<size_t>(step % mRecordsPerBlock);
        // A block may have room for more records than it has filled, so recordCount limits the
        // access as well.
        if (record < block->bandRecords.size() && static_cast<int32_t>(record) < block->recordCount) {
            out = block->bandRecords[record];
            ok = true;
        }
    }
    if (storesLocked) mLock.Unlock();
    return ok;
}

// Finds the record as GetBandRecordAt does. False can also mean a busy lock or a missing block, so
// it does not prove that the place is unmarked.
bool CScratchDynBuffer::GetMarkedFlagAt(double seconds) {
    const int32_t frames = GetFramesPerBlock();
    if (seconds < 0.0 || frames <= 0 || mRecordsPerBlock <= 0) return false;
    const auto step = static_cast<int64_t>(GetSampleRate() * seconds * mRecordsPerBlock / frames);
    bool storesLocked = mLock.TryLock();
    if (!storesLocked) return false;
    bool marked = false;
    if (const BufferBlock* block = FindBlockNoWait(static_cast<int32_t>(step / mRecordsPerBlock), storesLocked)) {
        const auto record = static_cast<size_t>(step % mRecordsPerBlock);
        marked = record < block->onsetRecords.size() && block->onsetRecords[record].marked != 0;
    }
    if (storesLocked) mLock.Unlock();
    return marked;
}

// Looks up the transient noted for the record at this time and accepts it within the window on
// either side. busy separates a lock that was taken from a search that found nothing.
bool CScratchDynBuffer::FindNextTransient(double window, double seconds, double& out, bool* busy) {
    if (busy) *busy = false;
    const int32_t frames = GetFramesPerBlock();
    if (frames <= 0 || mRecordsPerBlock <= 0 || seconds < 0.0) return false;
    // Records per second, 547.08 for 64 records per 5159 frames at 44100 Hz. A window of 0.1
    // seconds then allows a distance of 54 records.
    const double x = mRecordsPerBlock * GetSampleRate() / frames;
    const auto d = static_cast<int32_t>(x * seconds);
    bool storesLocked = mLock.TryLock();
    if (!storesLocked) {
        if (busy) *busy = true;
        return false;
    }
    bool found = false;
    if (const BufferBlock* block = FindBlockNoWait(d / mRecordsPerBlock, storesLocked)) {
        const auto record = static_cast<size_t>(d % mRecordsPerBlock);
        if (record < block->onsetRecords.size()) {
            // The distance is signed and counted in records. At 10 seconds d is 5470, and a
            // distance of 12 gives 5482 / 547.08, about 10.02 seconds.
            const int64_t c = block->onsetRecords[record].distance;
            if (std::llabs(c) <= static_cast<int64_t>(x * window)) {
                out = static_cast<double>(d + c) / x;
                found = true;
            }
        }
    }
    if (storesLocked) mLock.Unlock();
    return found;
}

// Finds the block and the record in it for a step counted across laps. The caller holds mLock if
// it goes on to read the block.
BufferBlock* CScratchDynBuffer::StepBlock(int64_t step, int64_t count, int32_t& index) {
    const int64_t total = GetTotalRecords();
    if (total <= 0 || mRecordsPerBlock <= 0) return nullptr;
    const int64_t lap = step >= 0 ? step / total : -((-step + total - 1) / total);
    int64_t p = step - lap * total;
    (void)count;
    // A lap has total steps but occupies whole blocks, as the last one may be partly used. With
    // 150 steps, 64 records per block and 3 blocks, step 160 is place 10 of lap 1: record 10 + 192
    // = 202, which is block 3, index 10.
    const int64_t record = p + lap * mRecordsPerBlock * (static_cast<int64_t>(GetLastBlock()) + 1);
    // Rounded down for negative laps too. In the same song, step -1 is place 149 of lap -1: record
    // 149 - 192 = -43, so block -1, index 21.
    const int64_t b = record >= 0 ? record / mRecordsPerBlock : -((-record + mRecordsPerBlock - 1) / mRecordsPerBlock);
    index = static_cast<int32_t>(record - b * mRecordsPerBlock);
    return FindBlock(static_cast<int32_t>(b));
}

// Copies the band records of a span of steps, wholly or not at all: count stays 0 if a block is
// missing, whatever dst has received by then. A span longer than the song is refused.
void CScratchDynBuffer::CopyStepRecords(int64_t first, int64_t end, StepRecord* dst, int32_t& count) {
    count = 0;
    const int64_t total = GetTotalRecords();
    const int64_t n = end - first;
    if (n <= 0 || total <= 0 || n > total || !dst) return;
    CLockGuard guard(mLock);
    // A span that runs past the song's end is served as the song's last steps of that lap.
    const int64_t lap = first >= 0 ? first / total : -((-first + total - 1) / total);
    int64_t p = first - lap * total;
    // With 150 steps, a request for 140 to 160 is served as 130 to 150.
    if (p + n > total) p = total - n;
    for (int64_t k = 0; k < n; ++k) {
        int32_t index = 0;
        const BufferBlock* block = StepBlock(lap * total + p + k, n, index);
        if (!block || index >= static_cast<int32_t>(block->bandRecords.size())) {
            count = 0;
            return;
        }
        dst[k] = block->bandRecords[static_cast<size_t>(index)];
    }
    count = static_cast<int32_t>(n);
}

// Copies the onset records of a span without wrapping into other laps; places outside the song get
// empty records. count stays 0 unless the whole span could be served.
void CScratchDynBuffer::CopyStepRecordsPadded(int64_t first, int64_t end, StepRecord* dst, int32_t& count) {
    count = 0;
    const int64_t n = end - first;
    if (n <= 0 || !dst || mRecordsPerBlock <= 0) return;
    CLockGuard guard(mLock);
    const int64_t last = GetLastBlock();
    const int32_t filledFirst = mFilledFirst.load(std::memory_order_acquire);
    const int32_t filledEnd = mFilledEnd.load(std::memory_order_acquire);
    // The clamping keeps a span that begins before the song or ends after it from failing the test
    // against the filled range on account of its padding.
    const int64_t firstBlock = std::clamp<int64_t>(first / mRecordsPerBlock, 0, last);
    const int64_t lastBlock = std::clamp<int64_t>((end - 1) / mRecordsPerBlock, 0, last);
    if (firstBlock < filledFirst || lastBlock >= filledEnd) return;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t step = first + k;
        const int64_t b = step / mRecordsPerBlock;
        // The step itself is tested as well, because -1 / 64 rounds to block 0 and would pass for
        // a place in the song.
        if (step < 0 || b > last) {
            dst[k] = StepRecord();
            continue;
        }
        const BufferBlock* block = FindBlock(static_cast<int32_t>(b));
        const auto index = static_cast<size_t>(step % mRecordsPerBlock);
        if (!block || index >= block->onsetRecords.size()) return;
        dst[k] = block->onsetRecords[index];
    }
    count = static_cast<int32_t>(n);
}

// Returns the detail columns of a span of steps, two for each step: index 5 in a block stands for
// columns 10 and 11. Laps and spans across the song's end are treated as in CopyStepRecords.
std::vector<DetailColumn> CScratchDynBuffer::CopyDetailRecords(int64_t first, int64_t end) {
    std::vector<DetailColumn> columns;
    const int64_t total = GetTotalRecords();
    const int64_t n = end - first;
    if (n <= 0 || total <= 0 || n > total) return columns;
    CLockGuard guard(mLock);
    const int64_t lap = first >= 0 ? first / total : -((-first + total - 1) / total);
    int64_t p = first - lap * total;
    if (p + n > total) p = total - n;
    columns.reserve(static_cast<size_t>(2 * n));
    for (int64_t k = 0; k < n; ++k) {
        int32_t index = 0;
        const BufferBlock* block = StepBlock(lap * total + p + k, n, index);
        // One missing block gives an empty result, so that the caller does not take a shortened
        // list for the whole span.
        if (!block || 2 * static_cast<size_t>(index) + 1 >= block->detailColumns.size()) return {};
        columns.push_back(block->detailColumns[2 * static_cast<size_t>(index)]);
        columns.push_back(block->detailColumns[2 * static_cast<size_t>(index) + 1]);
    }
    return columns;
}
