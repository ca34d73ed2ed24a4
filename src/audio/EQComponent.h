// CEQComponent: the three-band equaliser of a channel strip. Two band splitters at the crossover
// frequencies: A equalises the strip, B (with the super filter behind it) makes the super-filter
// sound, which crossfades in and out over 2000 frames. A knob at 0 kills its band, 0.5 is unity, 1
// boosts by the boost range (6 dB, or 12 dB after kEQGain). Until the first audible sample the
// equaliser leaves blocks untouched.
//
// The crossovers are 300 and 4000 Hz unless "eq.txt" in the current folder says "low,high" in Hz.
// The knobs arrive on the sending thread (GUI or MIDI, and the stored values' replay when the graph
// is built), one at a time under the control lock; band changes ramp inside the splitters, and the
// audio thread never takes that lock.
#pragma once

#include "audio/AudioProcessingComponent.h"
#include "audio/BandSplitter.h"
#include "audio/CrossfadeRamp.h"
#include "core/Lock.h"
#include "effects/SweepFilter.h"
#include "userio/UserIOMessageReceiver.h"

#include <atomic>
#include <memory>

class CEQComponent : public CAudioProcessingComponent, public CUserIOMessageReceiver {
public:
    static constexpr int32_t kScratchFrames = 1536;
    static constexpr int32_t kDefaultLowCrossover = 300;
    static constexpr int32_t kDefaultHighCrossover = 4000;
    // Fade directions of the super filter.
    enum { kFadingIn = 0, kFadingOut = 1, kIdle = 2 };

    // Reads "eq.txt" and subscribes to kEQGain and kToggleEasterEgg of every deck.
    CEQComponent();
    ~CEQComponent() override;

    // Blocks longer than the scratch are processed in pieces that fit.
    float* Process(float* block, int32_t frames) override;
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // Binds the three band knobs for a deck and applies their stored values (the boost range
    // first).
    void BindBands(int32_t lowId, int32_t midId, int32_t highId, int32_t deck);

    std::unique_ptr<band_splitter> mSplitterA;
    std::unique_ptr<band_splitter> mSplitterB;
    std::atomic<float> mHigh{1.0f}, mMid{1.0f}, mLow{1.0f};  // band gains, 0 killed, 1 unity
    bool mSignalSeen = false;  // audio thread
    std::atomic<float> mBoostRange{6.0f};  // dB
    std::atomic<bool> mSuperFilterEngaged{true};
    std::atomic<bool> mSuperFilterActive{false};
    sweep_filter mSuperFilter;
    crossfade_ramp mRamp;  // audio thread; re-armed there when mArmRequests moves
    std::atomic<int32_t> mDirection{kIdle};
    std::atomic<uint32_t> mArmRequests{0};
    int32_t mLowId = -1, mMidId = -1, mHighId = -1;

private:
    void ProcessPiece(float* block, int32_t frames);
    void SuperFilterPath(float* block, int32_t frames);
    void PushBandGains();
    void EnableSuperFilter(bool on);
    void LeaveBands();

    CLock mControlLock;  // the super filter's settings, between control threads
    uint32_t mArmsSeen = 0;
    float mScratch[2 * kScratchFrames];
};
