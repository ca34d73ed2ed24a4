/*
 * Splits interleaved stereo into three bands with adjustable gains and can crossfade to a second
 * splitter followed by a sweep filter. Control messages turn knob values into band gains, which
 * are stored as atomics and pushed to both splitters, so either path has the current settings.
 * Switching the super filter only records a direction and counts a request; the audio thread then
 * arms the ramp, runs the fade and flips the active flag when the ramp ends.
 */
#include "audio/EQComponent.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kSignalThreshold = 0.0005f;

// Reads "low,high" in Hz from "eq.txt" in the current folder. A missing number keeps its default;
// a pair that is not 0 < low < high below half the design rate is ignored as a whole.
void ReadCrossovers(int32_t& low, int32_t& high) {
    low = CEQComponent::kDefaultLowCrossover;
    high = CEQComponent::kDefaultHighCrossover;
    FILE* file = std::fopen("eq.txt", "r");
    if (!file) return;
    int a = low, b = high;
    (void)std::fscanf(file, "%d,%d", &a, &b);
    std::fclose(file);
    // The pair is checked after the defaults have filled the gaps: a file with just 500 gives 500
    // and 4000, while just 5000 fails against 4000 and both defaults stay.
    if (a > 0 && b > a && b < band_splitter::kSampleRate / 2) {
        low = a;
        high = b;
    }
}

// 2^n - 1 for the boost range: the gain a full knob adds above unity.
float BoostSpan(float rangeDb) { return std::exp2(std::floor(rangeDb / 6.0f)) - 1.0f; }

// Knob 0..1 to band gain: 0 kills, 0.5 unity, 1 the full boost.
float KnobToGain(float value, float rangeDb) {
    // At 0.75 f is 1.5; the part above unity is stretched by the span, 1 at 6 dB and 3 at 12 dB,
    // giving gains of 1.5 and 2.5.
    float f = 2.0f * value;
    if (f > 1.0f) f = BoostSpan(rangeDb) * (f - 1.0f) + 1.0f;
    return f;
}

bool FindSignal(const float* block, int32_t frames) {
    for (int32_t i = 0; i < 2 * frames; ++i)
        if (std::fabs(block[i]) > kSignalThreshold) return true;
    return false;
}

}  // namespace

CEQComponent::CEQComponent() {
    int32_t fa = kDefaultLowCrossover, fb = kDefaultHighCrossover;
    ReadCrossovers(fa, fb);
    mSplitterA = std::make_unique<band_splitter>(fa, fb);
    mSplitterB = std::make_unique<band_splitter>(fa, fb);
    PushBandGains();
    // Subscribing comes after both splitters exist, since the message handler pushes gains through
    // their pointers.
    SubscribeUserIOInput(kEQGain, this, -1, kDefaultDecks);
    SubscribeUserIOInput(kToggleEasterEgg, this, -1, kDefaultDecks);
}

CEQComponent::~CEQComponent() {
    UnsubscribeUserIOInput(kEQGain, this, -1, kDefaultDecks);
    UnsubscribeUserIOInput(kToggleEasterEgg, this, -1, kDefaultDecks);
    LeaveBands();
}

void CEQComponent::LeaveBands() {
    for (int32_t id : {mLowId, mMidId, mHighId})
        if (id >= 0) UnsubscribeUserIOInput(id, this, mDeck, mDeckSet);
}

void CEQComponent::BindBands(int32_t lowId, int32_t midId, int32_t highId, int32_t deck) {
    // Unsubscribes with the old ids and deck, so it must come before they are overwritten.
    LeaveBands();
    // The boost range first, so that the stored knob positions give the right gains.
    if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(kEQGain, deck, kDefaultDecks, 0)) OnUserIOMessage(kEQGain, stored.get());
    // The handler matches messages against these ids, so they are set before the stored values are
    // replayed.
    mDeck = deck;
    mDeckSet = kDefaultDecks;
    mLowId = lowId;
    mMidId = midId;
    mHighId = highId;
    for (int32_t id : {lowId, midId, highId}) {
        SubscribeUserIOInput(id, this, deck, kDefaultDecks);
        if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, deck, kDefaultDecks, 0)) OnUserIOMessage(id, stored.get());
    }
}

void CEQComponent::PushBandGains() {
    const double low = mLow.load(), mid = mMid.load(), high = mHigh.load();
    mSplitterA->SetTargets(low, mid, high);
    mSplitterB->SetTargets(low, mid, high);
}

void CEQComponent::EnableSuperFilter(bool on) {
    mSuperFilterEngaged.store(on);
    // The direction is stored before the release increment, so an audio thread that acquires the
    // new count also sees the direction.
    mDirection.store(on ? kFadingIn : kFadingOut);
    mArmRequests.fetch_add(1, std::memory_order_release);
}

bool CEQComponent::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    CLockGuard guard(mControlLock);
    if (id == kEQGain) {
        const float oldRange = mBoostRange.load();
        const float newRange = message->GetBool() ? 12.0f : 6.0f;
        mBoostRange.store(newRange);
        // A boosted band keeps its knob position under the new range.
        for (std::atomic<float>* gain : {&mLow, &mMid, &mHigh}) {
            const float g = gain->load();
            // Undoes the old span and applies the new one: 1.5 at 6 dB becomes 0.5 / 1 x 3 + 1 =
            // 2.5 at 12 dB. Gains up to 1 do not depend on the range.
            if (g > 1.0f) gain->store((g - 1.0f) / BoostSpan(oldRange) * BoostSpan(newRange) + 1.0f);
        }
        PushBandGains();
        return false;
    }
    if (id == kToggleEasterEgg) {
        EnableSuperFilter(message->GetBool());
        return false;
    }
    const float value = message->GetValue();
    const float gain = KnobToGain(value, mBoostRange.load());
    // While the super filter is active the mid knob sets the low band's gain, as the low knob is
    // taken by the sweep. The flag turns true only when the fade-in has ended.
    const bool superFilter = mSuperFilterActive.load();
    if (id == mHighId) {
        mHigh.store(gain);
    } else if (id == mMidId) {
        (superFilter ? mLow : mMid).store(gain);
    } else if (id == mLowId) {
        // While the super filter is on, the low knob sweeps it.
        if (superFilter)
            mSuperFilter.SetPosition(value);
        else
            mLow.store(gain);
    } else {
        return false;
    }
    PushBandGains();
    return false;
}

float* CEQComponent::Process(float* block, int32_t frames) {
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kScratchFrames, frames - done);
        ProcessPiece(block + 2 * static_cast<ptrdiff_t>(done), n);
        done += n;
    }
    return block;
}

void CEQComponent::ProcessPiece(float* block, int32_t frames) {
    // Once set the flag stays set, so silence after the first signal still runs through the
    // splitters.
    if (!mSignalSeen) {
        mSignalSeen = FindSignal(block, frames);
        if (!mSignalSeen) return;
    }
    const uint32_t arms = mArmRequests.load(std::memory_order_acquire);
    if (arms != mArmsSeen) {
        mArmsSeen = arms;
        mRamp.Arm();
    }
    if (mSuperFilterActive.load(std::memory_order_relaxed)) {
        SuperFilterPath(block, frames);
        return;
    }
    mSplitterA->ProcessStereo(block, frames);
    if (mDirection.load(std::memory_order_relaxed) != kIdle) SuperFilterPath(block, frames);
}

void CEQComponent::SuperFilterPath(float* block, int32_t frames) {
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    const int32_t direction = mDirection.load(std::memory_order_relaxed);
    std::memcpy(mScratch, block, bytes);
    // Switching on again while active leaves kFadingIn as the direction; this branch ignores it
    // and plays the filtered sound in full.
    if (mSuperFilterActive.load(std::memory_order_relaxed)) {
        // The scratch keeps the unequalised input to fade back to.
        mSplitterB->ProcessStereo(block, frames);
        mSuperFilter.Process(block, 2 * frames);
        if (direction == kFadingOut) {
            // The ramp leads from the first buffer to the second, here from the filtered sound to
            // the kept input.
            mRamp.Blend(block, mScratch, block, frames);
            if (mRamp.Ended()) {
                mSuperFilterActive.store(false);
                mDirection.store(kIdle);
            }
        }
        return;
    }
    // Works on the copy, so that the block still holds the sound the blend starts from.
    mSplitterB->ProcessStereo(mScratch, frames);
    mSuperFilter.Process(mScratch, 2 * frames);
    if (direction == kFadingIn) {
        mRamp.Blend(block, mScratch, block, frames);
        if (mRamp.Ended()) {
            mSuperFilterActive.store(true);
            mDirection.store(kIdle);
        }
    } else {
        // Switched off before it had faded in: nothing is left to fade out.
        mDirection.store(kIdle);
    }
}
