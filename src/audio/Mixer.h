// CMixer: sums its inputs (each a node it runs on its own scratch buffer). With two inputs it is a
// crossfade between them, set by the cue-mix position and the crossfade width (the headphones'
// cue/master mix); split-cue puts input 0 in the right ear and input 1 in the left, and solo lets
// only one input through. A muted input is not run at all.
//
// The inputs are owned except sends. The cue-mix position and the flags arrive on the sending
// thread; the gains ramp on the audio thread (800 frames per change, shorter for several changes
// within one block).
#pragma once

#include "audio/GainStep.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <memory>
#include <string>

class CMixer : public CGainStep, public CUserIOMessageReceiver, public CUserOutputController {
public:
    static constexpr int32_t kScratchFrames = kMaxBlockFrames;
    static constexpr int32_t kRampFrames = 800;

    explicit CMixer(int32_t inputCount);
    ~CMixer() override;

    // Zeroes the block and adds the inputs into it. A block longer than the scratch is mixed in
    // pieces that fit (each input runs once per piece).
    float* Process(float* block, int32_t frames) override;
    // which 1: input 1's gain, else input 0's. Mixers of other than two inputs answer 1.0.
    float StepGain(float* stepOut, int32_t frames, int32_t which) override;

    // The crossfade targets from the cue-mix position and the width.
    void UpdateCrossfadeGains();
    void BindCueMix();
    void BindCueMixRelative();
    // The split-cue input (kSplitCue of every deck, with its output) and the solo input.
    void BindSplitCue();
    void BindSolo(int32_t id);

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override;
    // Every value is read from the mixer.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t) override { return 1; }
    float GetDefaultValue(int32_t) override { return mDefaultValue; }

    int32_t GetInputCount() const { return mInputCount; }
    float GetCurrentGain(int32_t input) const { return mGains[input].current; }
    float GetTargetGain(int32_t input) const { return mGains[input].target.load(); }

    // Set by the graph builder.
    std::unique_ptr<CAudioProcessingComponent*[]> mInputs;
    std::unique_ptr<std::atomic<bool>[]> mMuted;
    std::atomic<bool> mSplitCue{false};
    std::atomic<float> mCueMixPosition{0.5f};
    std::atomic<float> mCrossfadeWidth{0.9f};
    int32_t mCueMixId = -1, mCueMixRelativeId = -1, mSplitCueId = -1, mSoloId = -1;
    std::atomic<bool> mSolo{false};
    std::atomic<int32_t> mSoloInput{0};
    std::u16string mSettingName;
    float mDefaultValue = 1.0f;

private:
    struct InputGain {
        float current = 1.0f;             // audio thread
        std::atomic<float> target{1.0f};
        float step = 0.0f;                // audio thread
        std::atomic<int32_t> changes{0};
        float lastTarget = 1.0f;          // audio thread; as the target, so a first change shows
    };

    void MixPiece(float* block, int32_t frames);
    void AdvanceGain(int32_t input);
    void MoveCueMix(float delta);
    void LeaveCueMix(int32_t& id);
    void BindCueMixId(int32_t& slot, int32_t id);

    int32_t mInputCount;
    InputGain mGains[2];
    std::unique_ptr<float[]> mScratch;
};
