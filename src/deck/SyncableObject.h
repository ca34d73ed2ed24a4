// CSyncableObject: the sync interface part of a decoder. So far its playing state, which the audio
// engine reads once per block, and the least of the sync state that the transport consults: the
// sync mode, the sync lock and its tempo multiple, and the sync lock of the object (which also
// guards the censor reference of a decoder).
#pragma once

#include "core/Lock.h"

#include <atomic>
#include <cstdint>

class CSyncableObject {
public:
    // Sync modes: 0 and 1 off, 2 tempo sync while stopped, 3 tempo sync, 4 beat sync while
    // stopped, 5 beat sync.
    enum : int32_t { kSyncOff = 1, kTempoSyncStopped = 2, kTempoSync = 3, kBeatSyncStopped = 4, kBeatSync = 5 };

    virtual ~CSyncableObject() = default;
    // True while the player plays.
    bool IsPlaying() const { return mPlaying.load(std::memory_order_relaxed); }

    bool IsSyncOn() const { return mSyncMode.load(std::memory_order_relaxed) > kSyncOff; }
    bool IsSyncLocked() const { return mSyncLocked.load(std::memory_order_relaxed); }
    bool IsOrWasLocked() const { return IsSyncLocked() || mWasLocked.load(std::memory_order_relaxed); }
    // The tempo multiple chosen against the leader: 1 the follower runs at half, 2 at double tempo.
    bool IsMultipleOne() const { return mTempoMultiple.load(std::memory_order_relaxed) == 1; }
    bool IsMultipleTwo() const { return mTempoMultiple.load(std::memory_order_relaxed) == 2; }
    // A sync mode takes its running (3, 5) or stopped (2, 4) form from the playing state.
    void UpdateModeForTransport() {
        const int32_t mode = mSyncMode.load(std::memory_order_relaxed);
        if (mode < kTempoSyncStopped) return;
        const int32_t base = mode <= kTempoSync ? kTempoSyncStopped : kBeatSyncStopped;
        mSyncMode.store(base + (IsPlaying() ? 1 : 0), std::memory_order_relaxed);
    }

    std::atomic<bool> mPlaying{false};
    std::atomic<int32_t> mSyncMode{kSyncOff};
    std::atomic<bool> mSyncLocked{false};
    std::atomic<bool> mWasLocked{false};
    std::atomic<int32_t> mTempoMultiple{0};
    CLock mSyncLock;
};
