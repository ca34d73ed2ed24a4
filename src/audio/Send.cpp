/*
 * Process copies the passing block into mCopy, and Run lets other chains read it from there. A
 * nonzero mCopyFrames, stored after the copy, marks it as readable. mFreshness links the two
 * calls: Process resets it and Run counts it down.
 */
#include "audio/Send.h"

#include <algorithm>
#include <cstring>

CSend::CSend() : mCopy(std::make_unique<float[]>(2 * static_cast<size_t>(kMaxBlockFrames))) {}

float* CSend::Process(float* block, int32_t frames) {
    mFreshness = 1;
    const int32_t n = std::clamp(frames, 0, kMaxBlockFrames);
    if (IsBypassed())
        std::memset(mCopy.get(), 0, sizeof(float) * 2 * static_cast<size_t>(n));
    else if (n > 0)
        std::memcpy(mCopy.get(), block, sizeof(float) * 2 * static_cast<size_t>(n));
    // A first Process of an empty block still makes the copy readable.
    mCopyFrames.store(std::max(n, 1), std::memory_order_release);
    return block;
}

float* CSend::Run(float* block, int32_t frames) {
    if (mCopyFrames.load(std::memory_order_acquire) == 0) return nullptr;
    if (!IsBypassed()) {
        // Process leaves 1, so the first read lowers it to 0 and still gets the audio; a second
        // read reaches -1 and finds the copy zeroed.
        --mFreshness;
        if (mAutomaticClearing.load(std::memory_order_relaxed) && mFreshness < 0) Clear();
    }
    if (frames <= kMaxBlockFrames) return mCopy.get();
    std::memcpy(block, mCopy.get(), sizeof(float) * 2 * static_cast<size_t>(kMaxBlockFrames));
    std::memset(block + 2 * static_cast<ptrdiff_t>(kMaxBlockFrames), 0,
                sizeof(float) * 2 * static_cast<size_t>(frames - kMaxBlockFrames));
    return block;
}

void CSend::SetBypass(bool bypass) {
    CAudioProcessingComponent::SetBypass(bypass);
    Clear();
}

void CSend::Clear() {
    std::memset(mCopy.get(), 0, sizeof(float) * 2 * static_cast<size_t>(kMaxBlockFrames));
}

