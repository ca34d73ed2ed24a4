/*
 * Turns control positions into a target gain through a selectable law and ramps the audio towards
 * it. Gain controls, the bus and the relative trim all end in SetGain, which stores the target and
 * counts the change; the audio thread picks both up in TakeNewTarget and derives its step. Process
 * and StepGain advance the same current gain, so each call moves the ramp on by its frames.
 * Positions include the input scale, which is divided out again when a value is reported.
 */
#include "audio/Fader.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/ControlValue.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

// A curve control of 0..1 maps to a law parameter of 0.1..3.33333, so the divisions in SetGain
// stay defined at 0.
constexpr double kCurveScale = 3.23333;
constexpr double kCurveOffset = 0.1;

// One step of a ramp towards its target, never past it; compared in single precision.
double StepTowards(double current, double target, double step) {
    // Gains equal in single precision count as arrived, so a leftover rounding difference no
    // longer moves the ramp.
    if (static_cast<float>(current) == static_cast<float>(target)) return current;
    return current < target ? std::min(current + step, target) : std::max(current - step, target);
}

}  // namespace

CFader::CFader(int32_t deck) {
    mDeck = deck;
    SubscribeInternalMessage(kFaderChange, this);
}

CFader::~CFader() {
    UnsubscribeInternalMessage(kFaderChange, this);
    LeaveGain();
    LeaveCurve();
}

void CFader::LeaveCurve() {
    if (mCurveId < 0) return;
    UnsubscribeUserIOInput(mCurveId, this, mCurveDeck, kDefaultDecks);
    UnregisterUserOutputController(mCurveId, this);
}

void CFader::SetGain(double x) {
    mPosition.store(x);
    const double p = mLawParameter.load();
    double target;
    switch (mLaw.load()) {
        case kExponential:
            // With a parameter of 1, position 0 gives 0, 0.5 about 0.24 and 1 practically 1.
            target = std::clamp((std::pow(10.0, x) * 0.11111111 - 0.11111111) / p, 0.0, 1.0);
            break;
        case kSquare:
            target = x * x / p;
            break;
        case kPower:
            target = std::clamp(std::pow(x, p), 0.0, 1.0);
            break;
        default:
            target = x / p;
            break;
    }
    mTarget.store(target, std::memory_order_relaxed);
    mTargetChanges.fetch_add(1, std::memory_order_relaxed);
}

void CFader::SetInputScale(double scale) {
    const double old = mInputScale.exchange(scale);
    // When the scale goes from 1 to 2, a position of 0.5 becomes 1, still halfway on the control.
    // The target gain stays as it is until the next SetGain.
    if (old != 0.0) mPosition.store(mPosition.load() * scale / old);
}

void CFader::TakeNewTarget() {
    const double target = mTarget.load(std::memory_order_relaxed);
    // Target and count are separate atomics, so a new target can be seen before its count; a count
    // of 0 is therefore treated as 1 below.
    const int32_t changes = mTargetChanges.exchange(0, std::memory_order_relaxed);
    if (target == mLastTarget) return;
    mLastTarget = target;
    // Whole frames; a flood of changes still ramps over at least one frame.
    const int32_t rampFrames = std::max(kRampFrames / std::max(changes, 1), 1);
    // From 1 to 0.2 with four changes the ramp takes 800 / 4 = 200 frames, a step of 0.004. The
    // step has no sign; comparing current and target gives the direction.
    mStep = std::fabs(mCurrent - target) / rampFrames;
}

float* CFader::Process(float* block, int32_t frames) {
    TakeNewTarget();
    const double target = mLastTarget;
    for (int32_t i = 0; i < frames; ++i) {
        mCurrent = StepTowards(mCurrent, target, mStep);
        block[2 * i] = static_cast<float>(block[2 * i] * mCurrent);
        block[2 * i + 1] = static_cast<float>(block[2 * i + 1] * mCurrent);
    }
    return block;
}

float CFader::StepGain(float* stepOut, int32_t frames, int32_t /*which*/) {
    TakeNewTarget();
    if (stepOut) *stepOut = static_cast<float>(mStep);
    const double target = mLastTarget;
    if (static_cast<float>(mCurrent) != static_cast<float>(target)) {
        // Advances the ramp by the whole block at once, without touching samples: 64 frames at
        // 1/800 move it by 0.08.
        const double move = mStep * frames;
        mCurrent = mCurrent < target ? std::min(mCurrent + move, target) : std::max(mCurrent - move, target);
    }
    return static_cast<float>(target);
}

void CFader::LeaveGain() {
    if (mGainId < 0) return;
    UnsubscribeUserIOInput(mGainId, this, mDeck, mDeckSet);
    UnsubscribeUserIOInput(kTrimRelative, this, mDeck, mDeckSet);
    // mFollowsDisconnect must still be what it was in BindGain, or the subscriptions no longer
    // match.
    if (mFollowsDisconnect) UnsubscribeUserIOInput(kDisconnectFader, this, mDeck, mDeckSet);
    UnregisterUserOutputController(mGainId, this);
}

void CFader::BindGain(int32_t id, int32_t deck, int32_t deckSet) {
    // Needs the old id and deck, so it comes before the new ones are stored.
    LeaveGain();
    mDeck = deck;
    mDeckSet = deckSet;
    mOutputDeckSet = deckSet;
    mGainId = id;
    SubscribeUserIOInput(id, this, deck, deckSet);
    SubscribeUserIOInput(kTrimRelative, this, deck, deckSet);
    if (mFollowsDisconnect) SubscribeUserIOInput(kDisconnectFader, this, deck, deckSet);
    if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, deck, deckSet, 0)) OnUserIOMessage(id, stored.get());
    RegisterUserOutputController(id, this, deck, deckSet);
}

void CFader::BindCurve(int32_t deck) {
    LeaveCurve();
    mCurveId = kUpfaderCurve;
    mCurveDeck = deck;
    SubscribeUserIOInput(mCurveId, this, deck, kDefaultDecks);
    if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(mCurveId, deck, kDefaultDecks, 0)) OnUserIOMessage(mCurveId, stored.get());
    RegisterUserOutputController(mCurveId, this, deck, kDefaultDecks);
}

bool CFader::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id != kFaderChange || !p || !q) return false;
    const char16_t* name = GetName();
    // Compares the text, not the pointers; a node without a name takes no message.
    if (!name || std::u16string_view(reinterpret_cast<const char16_t*>(q)) != name) return false;
    SetGain(*reinterpret_cast<const float*>(p));
    return true;
}

bool CFader::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    if (id == mGainId) {
        if (!mHeld.load()) SetGain(message->GetValue() * mInputScale.load());
        return true;
    }
    if (id == mCurveId) {
        mLawParameter.store(message->GetValue() * kCurveScale + kCurveOffset);
        // Recomputes the target from the stored position, so gain and curve can be bound in either
        // order.
        SetGain(mPosition.load());
        return false;
    }
    if (id == kDisconnectFader) {
        if (message->GetBool()) {
            mHeld.store(true);
        } else {
            // Cleared before the replay, because the gain branch ignores values while held.
            mHeld.store(false);
            // Back to wherever the control stands now.
            if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(mGainId, mDeck, mDeckSet, 0)) OnUserIOMessage(mGainId, stored.get());
        }
        return false;
    }
    if (id == kTrimRelative) {
        if (!mHeld.load()) {
            const double scale = mInputScale.load();
            // Works in control units: from 1, a signed value of -3 gives 0.94. The result is
            // limited to 0..2 before the scale is applied again.
            const double e = std::clamp(mPosition.load() / scale + GetSignedControlValue(*message) * 0.02, 0.0, 2.0);
            SetGain(e * scale);
        }
        return true;
    }
    return false;
}

UserIO_MessageData* CFader::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) {
    double value;
    if (id == mGainId)
        value = mPosition.load() / mInputScale.load();
    else if (id == mCurveId)
        value = (mLawParameter.load() - kCurveOffset) / kCurveScale;
    else
        return nullptr;
    return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck, static_cast<float>(value), property);
}

std::u16string CFader::GetSettingName(int32_t, int32_t, int32_t, int32_t& persist) {
    persist = mSettingName.empty() ? 0 : 1;
    return mSettingName;
}

float* CAutoFader::Process(float* block, int32_t frames) {
    const float step = mAutoFadeStep.load(std::memory_order_relaxed);
    // One step per block, whatever its length: 0.01 takes about 100 blocks from 0 to 1. Even a
    // step of 0 limits the position to 0..1 and counts as a target change.
    SetGain(std::clamp(GetPosition() + step, 0.0, 1.0));
    return CFader::Process(block, frames);
}
