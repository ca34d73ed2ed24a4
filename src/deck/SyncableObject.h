// CSyncableObject: the sync interface part of a decoder. So far only its playing state, which the
// audio engine reads once per block.
#pragma once

#include <atomic>

class CSyncableObject {
public:
    virtual ~CSyncableObject() = default;
    // True while the player plays.
    bool IsPlaying() const { return mPlaying.load(std::memory_order_relaxed); }

    std::atomic<bool> mPlaying{false};
};
