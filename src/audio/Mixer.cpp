/*
 * Mixes the inputs piece by piece on the audio thread while control messages steer it through
 * atomics. A cue-mix message changes the position, UpdateCrossfadeGains derives two targets from
 * it and counts the change, and Process turns new targets into ramps that MixPiece follows frame
 * by frame. StepGain advances the same ramps in one jump. The Bind methods connect a message id to
 * a slot, and OnUserIOMessage compares incoming ids with those slots.
 */
#include "audio/Mixer.h"

#include "MessageIds.h"
#include "audio/Send.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "deck/ControlValue.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The layout mode in which integer cue-mix values are relative steps.
constexpr int32_t kRelativeCueMixLayoutMode = 6;
// A step is 5% of the range, so twenty steps cross it.
constexpr float kCueMixStep = 0.05f;
constexpr float kStatusTextMs = 3000.0f;

void ShowCueMix(float position) {
    char text[32];
    std::snprintf(text, sizeof text, "Cue Mix: %.0f%%", position * 100.0f);
    // Copying char by char into UTF-16 is enough because the text is plain ASCII.
    std::u16string wide(text, text + std::strlen(text));
    PostStatusText(wide.c_str(), false, kStatusTextMs, 0.0f);
}

}  // namespace

// The sizes come from the parameter, since mInputCount is declared after the two arrays and is not
// set yet when they are built. A negative count gives a mixer without inputs, which outputs
// silence.
CMixer::CMixer(int32_t inputCount)
    : mInputs(std::make_unique<CAudioProcessingComponent*[]>(static_cast<size_t>(std::max(inputCount, 0)))),
      mMuted(std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(std::max(inputCount, 0)))),
      mInputCount(std::max(inputCount, 0)),
      mScratch(std::make_unique<float[]>(2 * static_cast<size_t>(kScratchFrames))) {
    for (int32_t i = 0; i < mInputCount; ++i) mInputs[i] = nullptr;
}

CMixer::~CMixer() {
    // Message and output registrations go first, while the inputs still exist.
    for (int32_t* id : {&mCueMixId, &mCueMixRelativeId, &mSplitCueId, &mSoloId}) LeaveCueMix(*id);
    for (int32_t i = 0; i < mInputCount; ++i)
        if (!dynamic_cast<CSend*>(mInputs[i])) delete mInputs[i];
}

void CMixer::UpdateCrossfadeGains() {
    const float a = mCueMixPosition.load();
    const float w = mCrossfadeWidth.load();
    const float target1 = a < w ? (a - 0.01f) / w : 1.0f;
    const float target0 = w > 1.0f - a ? (0.99f - a) / w : 1.0f;
    mGains[1].target.store(std::max(target1, 0.0f));
    mGains[0].target.store(std::max(target0, 0.0f));
    mGains[0].changes.fetch_add(1);
    mGains[1].changes.fetch_add(1);
}

// Moves towards lastTarget, the value the step was computed for, and stops exactly on it.
void CMixer::AdvanceGain(int32_t input) {
    InputGain& g = mGains[input];
    const float target = g.lastTarget;
    if (g.current < target)
        g.current = std::min(g.current + g.step, target);
    else if (g.current > target)
        g.current = std::max(g.current - g.step, target);
}

float* CMixer::Process(float* block, int32_t frames) {
    if (mInputCount == 2) {
        const float t0 = mGains[0].target.load(std::memory_order_relaxed);
        const float t1 = mGains[1].target.load(std::memory_order_relaxed);
        // A change in either target restarts both ramps with the same length, so both gains arrive
        // together.
        if (t0 != mGains[0].lastTarget || t1 != mGains[1].lastTarget) {
            // The target is stored before the count is raised, so a new target can be seen with a
            // count of 0; that is taken as one change. One change ramps over 800 frames, four over
            // 200.
            const int32_t d = std::max(mGains[0].changes.load(std::memory_order_relaxed), 1);
            // Whole frames; a flood of changes still ramps over at least one frame.
            const int32_t ramp = std::max(kRampFrames / d, 1);
            mGains[0].step = std::fabs(mGains[0].current - t0) / static_cast<float>(ramp);
            mGains[1].step = std::fabs(mGains[1].current - t1) / static_cast<float>(ramp);
            mGains[0].lastTarget = t0;
            mGains[1].lastTarget = t1;
        }
        // Cleared in each block, so the count covers only the changes since the last one.
        mGains[0].changes.store(0, std::memory_order_relaxed);
        mGains[1].changes.store(0, std::memory_order_relaxed);
    }
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kScratchFrames, frames - done);
        MixPiece(block + 2 * static_cast<ptrdiff_t>(done), n);
        done += n;
    }
    return block;
}

void CMixer::MixPiece(float* out, int32_t frames) {
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    std::memset(out, 0, bytes);
    float* scratch = mScratch.get();
    const bool solo = mSolo.load(std::memory_order_relaxed);
    const int32_t soloInput = mSoloInput.load(std::memory_order_relaxed);
    const bool splitCue = mSplitCue.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < mInputCount; ++i) {
        CAudioProcessingComponent* input = mInputs[i];
        // In a plain crossfade, a skipped input's ramp stands still and goes on from there when
        // the input returns.
        if (!input || mMuted[i].load(std::memory_order_relaxed)) continue;
        std::memset(scratch, 0, bytes);
        // An input may answer with a buffer other than scratch, so only the returned pointer is
        // read; null adds nothing.
        const float* q = input->Run(scratch, frames);
        if (!q) continue;
        if (solo) {
            // The other inputs have already run by here, so they keep their place in time though
            // they are not heard. Solo applies no crossfade gain.
            if (i != soloInput) continue;
            for (int32_t k = 0; k < 2 * frames; ++k) out[k] += q[k];
        } else if (splitCue && mInputCount == 2) {
            // Mono sums at full level, input 0 in the right ear and input 1 in the left; each
            // frame still advances the other input's gain ramp.
            const int32_t channel = i == 0 ? 1 : 0;
            for (int32_t f = 0; f < frames; ++f) {
                // A plain store is enough here, since each input writes a channel of its own.
                out[2 * f + channel] = 0.5f * q[2 * f] + 0.5f * q[2 * f + 1];
                AdvanceGain(1 - i);
            }
        } else if (mInputCount == 2) {
            for (int32_t f = 0; f < frames; ++f) {
                AdvanceGain(i);
                const float gain = mGains[i].current;
                out[2 * f] += q[2 * f] * gain;
                out[2 * f + 1] += q[2 * f + 1] * gain;
            }
        } else {
            for (int32_t k = 0; k < 2 * frames; ++k) out[k] += q[k];
        }
    }
}

// Moves the same gain state as AdvanceGain, so using both for the same frames would advance the
// ramp twice. With a gain of 1.0, a target of 0.5 and one change, the step is 0.000625, and 256
// frames bring the gain to 0.84.
float CMixer::StepGain(float* stepOut, int32_t frames, int32_t which) {
    if (mInputCount != 2) return 1.0f;
    InputGain& g = mGains[which == 1 ? 1 : 0];
    const float target = g.target.load(std::memory_order_relaxed);
    if (target != g.lastTarget) {
        const int32_t ramp = std::max(kRampFrames / std::max(g.changes.load(std::memory_order_relaxed), 1), 1);
        g.step = std::fabs(g.current - target) / static_cast<float>(ramp);
        g.lastTarget = target;
    }
    g.changes.store(0, std::memory_order_relaxed);
    if (stepOut) *stepOut = g.step;
    const float move = g.step * static_cast<float>(frames);
    g.current = g.current < target ? std::min(g.current + move, target) : std::max(g.current - move, target);
    return target;
}

void CMixer::MoveCueMix(float delta) {
    const float position = std::clamp(mCueMixPosition.load() + delta, 0.0f, 1.0f);
    mCueMixPosition.store(position);
    ShowCueMix(position);
    UpdateCrossfadeGains();
}

bool CMixer::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    if (id == mCueMixId) {
        const int32_t layoutMode = CurrentLayoutMode();
        // A value of type 1 is a position in each layout mode. Otherwise a signed value of -2 in
        // the relative mode moves a position of 0.5 to 0.4.
        if (message->value_type == 1 || layoutMode != kRelativeCueMixLayoutMode) {
            mCueMixPosition.store(message->GetValue());
            UpdateCrossfadeGains();
        } else {
            MoveCueMix(GetSignedControlValue(*message) * kCueMixStep);
        }
    } else if (id == mCueMixRelativeId) {
        MoveCueMix(GetSignedControlValue(*message) * kCueMixStep);
    } else if (id == mSplitCueId) {
        // Without set_absolute, a press flips the state and a release changes nothing.
        if (message->set_absolute)
            mSplitCue.store(message->GetBool());
        else if (message->GetBool())
            mSplitCue.store(!mSplitCue.load());
        BroadcastMessage(kUpdateMonitorMix);
    } else if (id == mSoloId) {
        mSolo.store(message->GetBool());
        // The message's property selects the input; a negative one means input 0.
        mSoloInput.store(std::max(message->userio_property, 0));
    }
    return false;
}

UserIO_MessageData* CMixer::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) {
    if (id == mCueMixId || id == mCueMixRelativeId)
        return InitUserIOFloatMessage(scratch, id, mDeckSet, deck, mCueMixPosition.load(), property);
    if (id == mSplitCueId) return InitUserIOIntMessage(scratch, id, mDeckSet, deck, mSplitCue.load() ? 1 : 0, property);
    return nullptr;
}

// Only the cue mix has a setting name, and only an explicit mSettingName sets persist; the node's
// own name is returned with persist at 0.
std::u16string CMixer::GetSettingName(int32_t id, int32_t, int32_t, int32_t& persist) {
    persist = 0;
    if (id != mCueMixId) return {};
    if (!mSettingName.empty()) {
        persist = 1;
        return mSettingName;
    }
    const char16_t* name = GetName();
    return name ? std::u16string(name) : std::u16string();
}

// Setting the caller's slot to -1 makes a second call do nothing.
void CMixer::LeaveCueMix(int32_t& id) {
    if (id < 0) return;
    UnsubscribeUserIOInput(id, this, -1, mDeckSet);
    UnregisterUserOutputController(id, this);
    id = -1;
}

void CMixer::BindCueMixId(int32_t& slot, int32_t id) {
    LeaveCueMix(slot);
    // The slot must be set before the stored value is delivered, because OnUserIOMessage
    // recognises the id by it. The output is registered last, when the restored value is already
    // in place.
    slot = id;
    SubscribeUserIOInput(id, this, -1, kDefaultDecks);
    if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, 0, kDefaultDecks, 0)) OnUserIOMessage(id, stored.get());
    RegisterUserOutputController(id, this, -1, kDefaultDecks);
}

void CMixer::BindCueMix() { BindCueMixId(mCueMixId, kCueMixCrossfader); }
void CMixer::BindCueMixRelative() { BindCueMixId(mCueMixRelativeId, kCueMixCrossfaderRelative); }
void CMixer::BindSplitCue() { BindCueMixId(mSplitCueId, kSplitCue); }
void CMixer::BindSolo(int32_t id) { BindCueMixId(mSoloId, id); }
