// CSongFrameIndex: the byte offset of every audio frame of a song, which the decoders seek by. It
// lives while someone holds a reference; its final release clears the song's pointer, so that the
// next request builds a new index. Read and changed under its own lock, from any thread.
#pragma once

#include "core/ReferenceCounter.h"

#include <cstdint>
#include <vector>

class CSongInfo;

class CSongFrameIndex : public CReferenceCounter {
public:
    explicit CSongFrameIndex(CSongInfo* song);
    ~CSongFrameIndex() override;

    void OnFinalRelease() override;

    // Stored offset n plus the base offset when the index is built and n is below the count, else 0.
    uint32_t GetFrameOffset(int64_t n);
    // Frees the offsets; the index is unbuilt, count and base 0.
    void Clear();
    // Takes a complete list of offsets; the index is built.
    void SetOffsets(std::vector<uint32_t> offsets, uint32_t baseOffset);
    bool IsBuilt();
    uint32_t GetCount();

    CLock& GetLock() { return mLock; }
    // The song this index belongs to (not counted); null once the song is gone.
    CSongInfo* mSong;
    bool mBusy = false;

private:
    CLock mLock;
    std::vector<uint32_t> mOffsets;
    uint32_t mCount = 0;
    uint32_t mBaseOffset = 0;
    bool mBuilt = false;
};
