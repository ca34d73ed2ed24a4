#include "deck/TurntableDecoder.h"

#include "deck/DeckManager.h"

#include <cstring>

void CTurntableDecoder::Render(float* destination, int32_t frames) {
    if (frames <= 0) return;
    if (!mLock.TryLock()) {
        std::memset(destination, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    mBusy = 1;
    const bool sounding = IsPlaying() || mTailFlag.load(std::memory_order_relaxed);
    if (!sounding || !mClip || mClipFrames <= 0) {
        std::memset(destination, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    } else {
        int64_t position = static_cast<int64_t>(mPlayPosition) % mClipFrames;
        if (position < 0) position += mClipFrames;
        for (int32_t i = 0; i < frames; ++i) {
            destination[2 * i] = mClip[2 * position];
            destination[2 * i + 1] = mClip[2 * position + 1];
            if (++position == mClipFrames) position = 0;
        }
        mPlayPosition += frames;
    }
    mBusy = 0;
    mLock.Unlock();
}

void CTurntableDecoder::WakeBufferReader() {
    if (!gDeckManager || !mLock.TryLock()) return;
    mBusy = 1;
    mReaderWakes.fetch_add(1, std::memory_order_relaxed);
    mBusy = 0;
    mLock.Unlock();
}

void CTurntableDecoder::FaderStart(bool open) {
    if (!mFaderStartEnabled.load(std::memory_order_relaxed)) return;
    mPlaying = open;
    if (!open) mPlayPosition = mCuePosition;
}
