// CDecodedBlockBuffer: a deck's or slot's decoded-audio buffer as the buffer reader that fills it
// sees it. The buffer plans which blocks to decode next, hands out the block records to fill, takes
// the filled ones into its cache and its stores, and keeps the pre-emphasis states that run through
// the blocks in song order. The deck buffer (CScratchDynBuffer) implements it; a reader holds it
// without owning it.
//
// Threads: every operation here is the reader's worker thread's, except GetReadAheadLevel (any
// thread). The reader calls them once per block or per pass, never per sample. The buffer lock
// guards the blocks' records against the buffer's own moves; the reader takes it while it changes
// records of blocks already published.
#pragma once

#include "core/Lock.h"
#include "media/DecodedBlocks.h"

#include <cstdint>

class CSongInfo;

class CDecodedBlockBuffer {
public:
    CDecodedBlockBuffer(const CDecodedBlockBuffer&) = delete;
    CDecodedBlockBuffer& operator=(const CDecodedBlockBuffer&) = delete;

    // Re-indexes the cache when the play position has wrapped round the song.
    virtual void WrapCache() = 0;
    // The next blocks to decode for the play window in the play direction, [first, end); false when
    // there is nothing to read or the song's length is not known yet. Takes the length (and adapts
    // to the rate) on the first call after the song's stream became ready.
    virtual bool NextRange(int32_t& first, int32_t& end) = 0;
    // The cache slot of b, made to hold b when b is present elsewhere (a store, or the cache under
    // b plus or minus the song's block count).
    virtual BufferBlock* CacheBlock(int32_t b) = 0;
    // Empties the block and recomputes the filled range.
    virtual void ReleaseBlock(BufferBlock* block) = 0;
    // Makes b's cache slot hold the block (copying it when it is another object), then offers it to
    // the stores.
    virtual void StoreBlock(int32_t b, BufferBlock* block) = 0;
    // Copies the block into every store window that covers b and does not hold it.
    virtual void StoreBlockInStores(int32_t b, BufferBlock* block) = 0;
    // The first block, store by store (window A before B), that its store window lacks; false when
    // none or while the song's length is not known.
    virtual bool FindMissingBlock(int32_t& b) = 0;
    // The slot of the first store window that covers b, whatever it holds; null when none does.
    virtual BufferBlock* FindStoredBlock(int32_t b) = 0;
    // The record holding b: its cache slot, else a store slot; null when b is not present. Takes the
    // buffer lock.
    virtual BufferBlock* FindBlock(int32_t b) = 0;
    // The fill level of the read-ahead window, 0 to 1 (1 when no window applies); 0 asks for a
    // refill at once. Any thread, no lock.
    virtual float GetReadAheadLevel() const = 0;
    // The present range around the current block, end exclusive.
    virtual void GetFilledRange(int32_t& first, int32_t& end) = 0;
    // Pre-emphasis of both channels in place with the buffer's states and the song's rate; a count
    // of 0 resets the states. Nothing without a song.
    virtual void FilterOverviewBlock(float* left, float* right, int32_t count) = 0;
    // The buffer takes the song's length again once the song's stream is ready: the reader clears
    // the flag while it is not.
    virtual void ClearLengthTaken() = 0;

    virtual const BlockGeometry& GetGeometry() const = 0;
    // The frames of a block at the song's rate.
    virtual int32_t GetFramesPerBlock() const = 0;
    // The cache's blocks.
    virtual int32_t GetBlockCount() const = 0;
    // The song's last block.
    virtual int32_t GetLastBlock() const = 0;
    virtual CSongInfo* GetSong() const = 0;
    virtual CLock& GetLock() = 0;

protected:
    CDecodedBlockBuffer() = default;
    // Not deleted through this interface: the buffer's owner deletes it.
    ~CDecodedBlockBuffer() = default;
};
