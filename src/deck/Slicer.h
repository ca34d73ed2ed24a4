// CSlicer: a deck's beat-grid region cut into slices that performance pads trigger or hold while the
// song runs on underneath. Every playback engine owns one; its render block hands the slicer the
// position after the advance and plays from the position the slicer returns. The slicer works in
// beats: it starts only on a grid with markers while beat grids are on; without one the deck plays
// as if it were off.
//
// The domain covers `slice count` beats (2..64) from an aligned beat and is cut into eight slices;
// each slice repeats in steps of its 24th part (the repeat length, 3, 6, 12 or 24 of them). The
// linear position runs on as the song would; the output position is what plays.
//
// Threads: the pads, settings and switches (SetEnabled, SetSliceCount, Hold, Release, the options,
// the bus messages) come from the control, MIDI and GUI threads and write single atomics or raise
// the re-arm request, which the next block takes. Process runs on the audio thread and owns the rest;
// it publishes what the displays read (domain, playing slice, positions) as atomics.
#pragma once

#include "core/MessageReceiver.h"

#include <atomic>
#include <cstdint>

class CBeatGrid;
class CScratchDynBuffer;

class CSlicer : public CMessageReceiver {
public:
    enum State : int32_t { kIdle = 0, kArmed = 1, kRunning = 2 };
    static constexpr int32_t kSlicesPerDomain = 8;
    static constexpr int32_t kStepsPerSlice = 24;
    static constexpr int32_t kMinSliceCount = 2;
    static constexpr int32_t kMaxSliceCount = 64;

    // Subscribes to kDisconnectedMode and kResetSlicer.
    CSlicer();
    ~CSlicer() override;
    CSlicer(const CSlicer&) = delete;
    CSlicer& operator=(const CSlicer&) = delete;

    // The on switch; switching on arms the slicer.
    void SetEnabled(bool on);
    bool IsEnabled() const { return mEnabled.load(std::memory_order_relaxed); }
    // Clamped to 2..64; arms the slicer.
    void SetSliceCount(int32_t count);
    int32_t GetSliceCount() const { return mSliceCount.load(std::memory_order_relaxed); }
    // The domain is set up afresh at the next block (a new song, a reset).
    void Arm() { mArmRequest.store(true, std::memory_order_release); }
    bool IsSlicing() const { return IsEnabled() && mState.load(std::memory_order_relaxed) == kRunning; }
    int32_t GetState() const { return mState.load(std::memory_order_relaxed); }

    // A pad pressed: the slice is held and triggered at the next repeat step. Released: no slice
    // is held (a triggered one still starts).
    void Hold(int32_t slice);
    void Release() { mHeldSlice.store(-1, std::memory_order_relaxed); }
    int32_t GetHeldSlice() const { return mHeldSlice.load(std::memory_order_relaxed); }
    // The repeat length in steps of a 24th of a slice (3, 6, 12 or 24), taken at the next step that
    // suits both lengths.
    void SetRepeatLength(int32_t steps) { mPendingRepeat.store(steps, std::memory_order_relaxed); }
    int32_t GetRepeatLength() const { return mPendingRepeat.load(std::memory_order_relaxed); }
    void ToggleLooped() { mLooped.store(!mLooped.load(std::memory_order_relaxed), std::memory_order_relaxed); }
    void ToggleFollow() { mFollow.store(!mFollow.load(std::memory_order_relaxed), std::memory_order_relaxed); }
    bool IsLooped() const { return mLooped.load(std::memory_order_relaxed); }
    bool IsFollow() const { return mFollow.load(std::memory_order_relaxed); }

    // Audio thread, once per block while enabled. `page` is the deck's grid (null without one or
    // while grids are off), `buffer` the deck's decoded audio for the onsets (may be null).
    // `position` is the deck's position after the advance and becomes the one to play; `jumped`
    // tells that it moved; `reader` is the position to report to the buffer reader.
    void Process(CBeatGrid* page, CScratchDynBuffer* buffer, double& position, double& reader, bool& jumped);

    // For the displays (seconds).
    double GetDomainStart() const { return mShownDomainStart.load(std::memory_order_relaxed); }
    double GetDomainEnd() const { return mShownDomainEnd.load(std::memory_order_relaxed); }
    double GetSliceStart() const { return mShownSliceStart.load(std::memory_order_relaxed); }
    double GetSliceEnd() const { return mShownSliceEnd.load(std::memory_order_relaxed); }
    double GetLinearPosition() const { return mShownLinear.load(std::memory_order_relaxed); }
    double GetOutputPosition() const { return mShownOutput.load(std::memory_order_relaxed); }
    int32_t GetPlayingSlice() const { return mShownPlaying.load(std::memory_order_relaxed); }

    // kDisconnectedMode: switched off and armed; kResetSlicer: armed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    // Domain around `at` from the grid; false (nothing changed) without a usable grid.
    bool SetUp(CBeatGrid* page, double at, bool keepOffsets);
    // Where slice k starts, moved to an onset of the buffer near it; the offset goes to the ring.
    double AlignedSliceStart(CScratchDynBuffer* buffer, int32_t k);
    double SliceStart(int32_t k) const { return mStart + k * mSliceLength; }
    void Publish();

    // Written by the control threads.
    std::atomic<bool> mEnabled{false};
    std::atomic<int32_t> mSliceCount{8};
    std::atomic<bool> mArmRequest{false};
    std::atomic<int32_t> mHeldSlice{-1};
    std::atomic<int32_t> mTriggeredSlice{-1};
    std::atomic<int32_t> mPendingRepeat{12};
    std::atomic<bool> mLooped{false};
    std::atomic<bool> mFollow{false};
    std::atomic<int32_t> mState{kIdle};

    // The audio thread's own.
    double mStart = 0.0;
    double mEnd = 0.0;
    double mLength = 0.0;
    double mSliceLength = 0.0;
    double mStepLength = 0.0;
    double mBpm = 0.0;
    double mLinear = 0.0;
    double mOutput = 0.0;
    int32_t mPlayingSlice = -1;
    int32_t mPreviousLinearSlice = -1;
    int64_t mLinearStep = -1;
    int32_t mRepeat = 12;
    double mOffset = 0.0;
    double mOffsetRing[8] = {};
    int32_t mOffsetWrite = 0;

    // Published for the displays.
    std::atomic<double> mShownDomainStart{0.0};
    std::atomic<double> mShownDomainEnd{0.0};
    std::atomic<double> mShownSliceStart{0.0};
    std::atomic<double> mShownSliceEnd{0.0};
    std::atomic<double> mShownLinear{0.0};
    std::atomic<double> mShownOutput{0.0};
    std::atomic<int32_t> mShownPlaying{-1};
};
