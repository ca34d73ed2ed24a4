/*
 * Runs a sweep filter over a stereo strip and crossfades between the dry and the filtered sound
 * when it is switched. Control messages set the filter position and ask for a fade through
 * SetDirection; the audio thread notices the request count, arms the ramp and blends. mActive
 * changes only when a fade has ended, so it tells which sound the next fade starts from. BindDeck
 * connects the controls and replays stored values through the same handler.
 */
#include "audio/FilterComponent.h"

#include "MessageIds.h"
#include "deck/ControlValue.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cstring>

CFilterComponent::CFilterComponent() : mScratch(std::make_unique<float[]>(2 * static_cast<size_t>(kScratchFrames))) {
    mRamp.Arm();
}

CFilterComponent::~CFilterComponent() { LeaveDeck(); }

void CFilterComponent::SetDirection(int32_t direction) {
    // Repeating the current direction is no new request, so turning a knob during a fade-in does
    // not restart it. The direction is written before the release increment, so a thread that
    // acquires the new count sees it.
    if (mDirection.exchange(direction) != direction) mArmRequests.fetch_add(1, std::memory_order_release);
}

// If the filter is already active, this cancels a running fade-out and keeps it fully on.
void CFilterComponent::FadeIn() { SetDirection(mActive.load() ? kIdle : kFadingIn); }
void CFilterComponent::FadeOut() { SetDirection(mActive.load() ? kFadingOut : kIdle); }
// During a fade mActive still has its old value, so a second toggle asks for the same direction
// and changes nothing.
void CFilterComponent::ToggleActive() { SetDirection(mActive.load() ? kFadingOut : kFadingIn); }

bool CFilterComponent::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    CLockGuard guard(mControlLock);
    const float v = message->GetValue();
    if (id == mFilterId) {
        mFilter.SetPosition(v);
        if (v > 0.48f && v < 0.52f)
            FadeOut();
        else
            FadeIn();
    } else if (id == mLPFId) {
        // Covers the lower half from the centre down: 0 gives 0.5, 0.25 gives 0.375 and 1 gives 0.
        // The mHPFId branch covers the upper half.
        mFilter.SetPosition((1.0f - v) * 0.5f);
        FadeIn();
    } else if (id == mHPFId) {
        mFilter.SetPosition(v * 0.5f + 0.5f);
        FadeIn();
    } else if (id == mResetId) {
        mFilter.SetPosition(0.5f);
        FadeOut();
    } else if (id == mFrequencyId) {
        // Moves the filter only; it starts no fade.
        mFilter.SetPosition(v);
    } else if (id == mActiveId) {
        // An absolute control sends the state; a button press toggles.
        if (message->set_absolute) {
            if (message->GetBool() != mActive.load()) ToggleActive();
        } else if (message->GetBool()) {
            ToggleActive();
        }
    } else if (id == mFrequencyRelId) {
        mRelativePosition = std::clamp(mRelativePosition + GetSignedControlValue(*message) * 0.01f, 0.0f, 1.0f);
        mFilter.SetPosition(mRelativePosition);
    } else if (id == mActiveRelId) {
        if (message->GetBool()) {
            ToggleActive();
            // Both return to the centre, so the next relative step counts from there: +5 gives
            // 0.55.
            mRelativePosition = 0.5f;
            mFilter.SetPosition(0.5f);
        }
    }
    return false;
}

UserIO_MessageData* CFilterComponent::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                     int32_t property) {
    if (id != mActiveId && id != mActiveRelId) return nullptr;
    // While a fade runs this still reports the state before it.
    return InitUserIOIntMessage(scratch, id, mDeckSet, deck, mActive.load() ? 1 : 0, property);
}

void CFilterComponent::LeaveDeck() {
    for (int32_t id : {mFilterId, mLPFId, mHPFId, mResetId, mFrequencyId, mActiveId, mFrequencyRelId, mActiveRelId})
        if (id >= 0) UnsubscribeUserIOInput(id, this, mDeck, mDeckSet);
    if (mActiveId >= 0) UnregisterUserOutputController(mActiveId, this);
    if (mActiveRelId >= 0) UnregisterUserOutputController(mActiveRelId, this);
}

void CFilterComponent::BindDeck(int32_t deck) {
    // Unsubscribes with the old deck, so it must precede the new one.
    LeaveDeck();
    mDeck = deck;
    mDeckSet = kDefaultDecks;
    mOutputDeckSet = kDefaultDecks;
    mFilterId = kDeckFilter;
    mLPFId = kDeckLPF;
    mHPFId = kDeckHPF;
    mResetId = kDeckFilterReset;
    mFrequencyId = kDeckFilterFrequency;
    mActiveId = kDeckFilterActive;
    mFrequencyRelId = kDeckFilterFrequencyRel;
    mActiveRelId = kDeckFilterActiveRel;
    for (int32_t id : {mFilterId, mLPFId, mHPFId, mResetId, mFrequencyId, mActiveId}) {
        SubscribeUserIOInput(id, this, deck, kDefaultDecks);
        if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, deck, kDefaultDecks, 0)) OnUserIOMessage(id, stored.get());
    }
    RegisterUserOutputController(mActiveId, this, deck, kDefaultDecks);
    // Stored values of the relative controls are not replayed, as that would repeat a past step or
    // toggle.
    SubscribeUserIOInput(mFrequencyRelId, this, deck, kDefaultDecks);
    SubscribeUserIOInput(mActiveRelId, this, deck, kDefaultDecks);
    RegisterUserOutputController(mActiveRelId, this, deck, kDefaultDecks);
}

float* CFilterComponent::Process(float* block, int32_t frames) {
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kScratchFrames, frames - done);
        ProcessPiece(block + 2 * static_cast<ptrdiff_t>(done), n);
        done += n;
    }
    return block;
}

void CFilterComponent::ProcessPiece(float* block, int32_t frames) {
    const uint32_t arms = mArmRequests.load(std::memory_order_acquire);
    if (arms != mArmsSeen) {
        mArmsSeen = arms;
        mRamp.Arm();
    }
    const int32_t direction = mDirection.load(std::memory_order_relaxed);
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    float* scratch = mScratch.get();
    if (!mActive.load(std::memory_order_relaxed)) {
        // Without a fade-in the dry block passes untouched and the filter does not run.
        if (direction != kFadingIn) return;
        std::memcpy(scratch, block, bytes);
        mFilter.Process(scratch, 2 * frames);
        mRamp.Blend(block, scratch, block, frames);
        if (mRamp.Ended()) {
            mActive.store(true);
            SetDirection(kIdle);
        }
        return;
    }
    if (direction == kFadingOut) {
        std::memcpy(scratch, block, bytes);
        mFilter.Process(scratch, 2 * frames);
        // The buffers are swapped compared with the fade-in, since the ramp leads from the first
        // to the second.
        mRamp.Blend(scratch, block, block, frames);
        if (mRamp.Ended()) {
            mActive.store(false);
            mDirection.store(kIdle);
        }
        return;
    }
    mFilter.Process(block, 2 * frames);
}
