// CFader: a gain node with a fader law, used for trims, upfaders, crossfader sides, headroom and
// the master and headphone gains. A new position sets a target gain through the law; the gain ramps
// to it over 800 frames (k target changes within one block shorten that to 800 / k frames).
//
// CAutoFader adds a per-block auto-fade step that moves the position by itself.
//
// Positions arrive from the UserIO handlers and the bus on the sending thread; the ramp runs on
// the audio thread.
#pragma once

#include "audio/GainStep.h"
#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <string>

class CFader : public CGainStep, public CMessageReceiver, public CUserIOMessageReceiver, public CUserOutputController {
public:
    enum GainLaw : int32_t { kLinear = 0, kExponential = 1, kSquare = 2, kPower = 3 };
    static constexpr int32_t kRampFrames = 800;

    // deck: the deck of the UserIO part, -1 for none. Receives kFaderChange from now on.
    explicit CFader(int32_t deck);
    ~CFader() override;

    float* Process(float* block, int32_t frames) override;
    float StepGain(float* stepOut, int32_t frames, int32_t which) override;

    // The position through the gain law gives the target gain. Linear, square: x / p and x^2 / p;
    // exponential: (10^x x 0.11111111 - 0.11111111) / p and power: x^p, both clamped to 0..1.
    void SetGain(double position);
    void BindGain(int32_t id, int32_t deck, int32_t deckSet);
    // Binds kUpfaderCurve of the deck as the law parameter's control.
    void BindCurve(int32_t deck);
    // The position keeps its place on the control: position x new scale / old scale.
    void SetInputScale(double scale);

    // kFaderChange from a GUI element named exactly as this node. The GUI thread broadcasts it with
    // p the new position (const float*) and q the element's name (const char16_t*, ended by 0),
    // both valid during the call: the audio engine needs the element's name, not the element.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override;
    // Every value is read from the fader.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t) override { return 1; }
    float GetDefaultValue(int32_t) override { return mDefaultValue; }

    double GetTargetGain() const { return mTarget.load(std::memory_order_relaxed); }
    double GetCurrentGain() const { return mCurrent; }
    double GetPosition() const { return mPosition.load(std::memory_order_relaxed); }
    double GetInputScale() const { return mInputScale.load(std::memory_order_relaxed); }

    std::atomic<double> mLawParameter{1.0};
    std::atomic<int32_t> mLaw{kLinear};
    int32_t mGainId = -1;
    int32_t mCurveId = -1;
    std::atomic<bool> mHeld{false};  // while set the gain id is ignored
    bool mFollowsDisconnect = false;
    std::u16string mSettingName;
    float mDefaultValue = 0.4f;

protected:
    // Recomputes the per-frame step when the target moved since the last block.
    void TakeNewTarget();

    std::atomic<double> mInputScale{1.0};
    std::atomic<double> mPosition{1.0};
    std::atomic<double> mTarget{1.0};
    double mCurrent = 1.0;      // audio thread
    double mLastTarget = 1.0;   // audio thread
    double mStep = 0.0;         // audio thread
    std::atomic<int32_t> mTargetChanges{0};

private:
    void LeaveGain();
    void LeaveCurve();

    int32_t mCurveDeck = -1;
};

class CAutoFader : public CFader {
public:
    explicit CAutoFader(int32_t deck) : CFader(deck) {}

    // Moves the position by the auto-fade step (stopping at 0 and 1), then fades as CFader.
    float* Process(float* block, int32_t frames) override;

    std::atomic<float> mAutoFadeStep{0.0f};  // per block; positive fades in
};
