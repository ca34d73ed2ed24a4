/*
 * Hands a song's sound to the base reader as planar float frames. The constructor opens the
 * extractor at once and counts that in the song; closing lowers the count again. While it is open,
 * reads go straight to the extractor, and a mono result is then copied to the right side.
 */
#include "media/QtBufferReader.h"

#include "media/QtExtract.h"
#include "media/QtInfo.h"

#include <algorithm>

CQtBufferReader::CQtBufferReader(CQtInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CBufferReader(song, buffer, raisePriority), mQt(song), mExtractor(std::make_unique<QTVPK::QtExtract>()) {
    SetName(u"CQtBufferReader");
    mChannels = 2;
    mRawMode = false;
    Open();
}

CQtBufferReader::~CQtBufferReader() { Close(); }

void CQtBufferReader::Open() {
    Close();
    if (!mQt) return;
    mPath = mQt->GetPath();
    ++mQt->mOpenFileCount;
    // Open on the extractor also returns true for a movie without a sound track, so IsPrepared
    // decides.
    mOpen = mExtractor->Open(mPath) && mExtractor->IsPrepared();
    if (mOpen) {
        mChannels = mExtractor->IsMono() ? 1 : 2;
    } else {
        mExtractor->Close();
        // Takes back the count raised above; Close would not, because mOpen is still false.
        mQt->LowerOpenCount();
        mPath.clear();
    }
}

void CQtBufferReader::Close() {
    if (!mOpen) return;
    mExtractor->Close();
    mPath.clear();
    mQt->LowerOpenCount();
    mOpen = false;
}

int32_t CQtBufferReader::ReadFrames(float* left, float* right, int32_t first, int32_t count) {
    if (!left || !right || first < 0 || count <= 0) return 0;
    if (!mOpen) {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        return 0;
    }
    const uint32_t got = mExtractor->ReadFrames(left, right, first, count);
    // A mono source fills the left array only; both sides carry it.
    if (mChannels == 1) std::copy_n(left, count, right);
    return static_cast<int32_t>(std::min<uint32_t>(got, static_cast<uint32_t>(count)));
}
