// CSamplePlayerManager: the sample player's four slots, global gSamplePlayerManager. So far what
// the audio engine reads and calls of it: the slots with their decoders and output buses, the gain,
// mute, fade and limiter state, and the gain stages.
//
// The audio thread runs the gain stages; the fields they read are plain values written by the
// sample player's controls, so a change lands at the next step.
#pragma once

#include "core/Lock.h"
#include "deck/VirtualPlayerManager.h"

#include <atomic>
#include <cstdint>

struct CSamplePlayerSlot {
    CTurntableDecoder* decoder = nullptr;
    int32_t bus = 0;            // its own output bus, 0-5
    uint8_t useCommonBus = 0;   // play into the manager's common bus instead
    // The saved loop the slot plays from, -1 none.
    std::atomic<int32_t> playFromLoop{-1};
};

class CSamplePlayerManager : public CVirtualPlayerManager {
public:
    static constexpr int32_t kMaxSlots = 4;

    // The slot's decoder, or null.
    CTurntableDecoder* GetDecoder(int32_t index) override;
    // A slot's selection is its play-from loop; closing the panel sets it to `value` (answers false).
    int32_t GetLoopPanelSelection(int32_t i) override;
    bool SelectLoopPanelSlot(int32_t i, int32_t slot) override;
    bool CloseLoopPanel(int32_t i, int32_t value) override;

    // Each sample = both gain factors x the running gain x sample, clamped to -1..1; the running
    // gain starts at startGain and grows by the fade step after each of the first rampFrames frames
    // (every frame when rampFrames is negative). Audio thread.
    void ApplyGainRamp(float* block, int32_t frames, int32_t rampFrames, float startGain);
    // Per sample: the limiter gain recovers by g = g x 0.9999 + 0.0001 and drops to 1 / |sample|
    // when g x |sample| would pass 1. Audio thread.
    void Limit(float* block, int32_t frames);

    int32_t mSlotCount = kMaxSlots;
    CSamplePlayerSlot mSlots[kMaxSlots];
    int32_t mCommonBus = 5;
    std::atomic<float> mGain[2] = {1.0f, 1.0f};  // multiplied together
    std::atomic<uint8_t> mMute{0};
    // The fade: while it runs, the audio thread advances it.
    std::atomic<uint8_t> mFadeRunning{0};
    int32_t mFadeFramesLeft = 0;
    float mFadeGain = 1.0f;
    float mFadeStep = 0.0f;  // per frame
    std::atomic<uint8_t> mLimiterOn{0};
    float mLimiterGain = 1.0f;
    CLock mLock;
    std::atomic<uint8_t> mBusy{0};
};

// Not null while the manager exists.
extern CSamplePlayerManager* gSamplePlayerManager;
