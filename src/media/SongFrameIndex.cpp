/*
 * Keeps a song's frame offsets relative to one base and adds the base on lookup. SetOffsets and
 * Clear change list, count, base and built flag together under the lock.
 */
#include "media/SongFrameIndex.h"

#include "media/SongInfo.h"

CSongFrameIndex::CSongFrameIndex(CSongInfo* song) : mSong(song) {}

CSongFrameIndex::~CSongFrameIndex() = default;

void CSongFrameIndex::OnFinalRelease() {
    if (mSong) mSong->ForgetFrameIndex(this);
}

uint32_t CSongFrameIndex::GetFrameOffset(int64_t n) {
    CLockGuard guard(mLock);
    // With offsets {0, 400} and base 100, n = 1 gives 500 and n = 2 gives 0.
    if (!mBuilt || n < 0 || n >= mCount) return 0;
    return mOffsets[static_cast<size_t>(n)] + mBaseOffset;
}

void CSongFrameIndex::Clear() {
    CLockGuard guard(mLock);
    mOffsets.clear();
    // clear() alone keeps the capacity allocated.
    mOffsets.shrink_to_fit();
    mBuilt = false;
    mCount = 0;
    mBaseOffset = 0;
}

void CSongFrameIndex::SetOffsets(std::vector<uint32_t> offsets, uint32_t baseOffset) {
    CLockGuard guard(mLock);
    mOffsets = std::move(offsets);
    mCount = static_cast<uint32_t>(mOffsets.size());
    mBaseOffset = baseOffset;
    mBuilt = true;
}

bool CSongFrameIndex::IsBuilt() {
    CLockGuard guard(mLock);
    return mBuilt;
}

uint32_t CSongFrameIndex::GetCount() {
    CLockGuard guard(mLock);
    return mCount;
}
