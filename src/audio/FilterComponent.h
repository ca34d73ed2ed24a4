// CFilterComponent: the filter knob of a channel strip, a sweep filter that fades in over 2000
// frames when the knob leaves its centre and out again when it returns there (or when the
// filter is switched off), so that the centre is the untouched signal.
//
// The knob messages arrive on the sending thread (GUI or MIDI, and the stored value's replay when the
// graph is built), one at a time under the control lock; the fades run on the audio thread, which
// never takes that lock.
#pragma once

#include "audio/AudioProcessingComponent.h"
#include "audio/CrossfadeRamp.h"
#include "core/Lock.h"
#include "effects/SweepFilter.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <memory>

class CFilterComponent : public CAudioProcessingComponent,
                         public CUserIOMessageReceiver,
                         public CUserOutputController {
public:
    static constexpr int32_t kScratchFrames = 1024;
    enum { kFadingIn = 0, kFadingOut = 1, kIdle = 2 };

    CFilterComponent();
    ~CFilterComponent() override;

    // Blocks longer than the scratch are processed in pieces that fit.
    float* Process(float* block, int32_t frames) override;
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // kDeckFilterActive and kDeckFilterActiveRel: the active flag.
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override;
    // Every value is read from the filter.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

    // Subscribes the knob ids of the deck and applies their stored values.
    void BindDeck(int32_t deck);
    // A new direction restarts the fade.
    void SetDirection(int32_t direction);

    sweep_filter mFilter;
    crossfade_ramp mRamp;  // audio thread; re-armed there when mArmRequests moves
    std::atomic<bool> mActive{false};
    std::atomic<int32_t> mDirection{kIdle};
    std::atomic<uint32_t> mArmRequests{0};
    float mRelativePosition = 0.5f;  // of kDeckFilterFrequencyRel
    int32_t mFilterId = -1, mLPFId = -1, mHPFId = -1, mResetId = -1, mActiveId = -1, mFrequencyId = -1,
            mActiveRelId = -1, mFrequencyRelId = -1;

private:
    void ProcessPiece(float* block, int32_t frames);
    void FadeIn();
    void FadeOut();
    void ToggleActive();
    void LeaveDeck();

    CLock mControlLock;  // the filter's settings and the relative position, between control threads
    uint32_t mArmsSeen = 0;
    std::unique_ptr<float[]> mScratch;
};
