/*
 * Turns assign messages and tap presses into an attachment to targets and one current tempo.
 * OnUserIOMessage drops assign messages for other units and passes the rest to Assign, AssignMulti
 * or PickTempoSource, which set the tempo-source slots that ChooseBPM reads. UpdateBPM stores that
 * choice and calls BPMChanged. TapPressed starts a tap sequence and Run ends it, sharing mTapping
 * and mLastTapPress.
 */
#include "audio/Insert.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>

namespace {

constexpr int32_t kAssignIds[] = {kEffectSingleSouceAssign, kEffectMultiSouceAssign, kEffectMixAssign, kEffectAuxAssign};
constexpr int32_t kInsertDecks = 4;

}  // namespace

CInsert::CInsert(int32_t unit) : mUnit(unit) {
    for (int32_t id : kAssignIds) SubscribeUserIOInput(id, this, -1, kDefaultDecks);
    SubscribeUserIOInput(kInsertTask, this, -1, kDefaultDecks);
    // ReplayUserIOValue is virtual, but a derived effect unit is not built yet, so an override of
    // it does not take part in this replay.
    for (int32_t deck = 0; deck < kInsertDecks; ++deck)
        for (int32_t id : {kEffectSingleSouceAssign, kEffectMultiSouceAssign, kEffectMixAssign, kEffectAuxAssign})
            ReplayUserIOValue(id, deck, kDefaultDecks, mUnit);
}

CInsert::~CInsert() {
    Deactivate();
    for (int32_t id : kAssignIds) UnsubscribeUserIOInput(id, this, -1, kDefaultDecks);
    UnsubscribeUserIOInput(kInsertTask, this, -1, kDefaultDecks);
    // The guard is a local, so it releases the lock at the end of the body, before mTargets itself
    // is destroyed.
    CLockGuard guard(mTargets.GetLock());
    mTargets.RemoveAll();
}

void CInsert::ReplayUserIOValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property) {
    // A stored value takes the same path and the same unit check as a live message; the shared
    // pointer keeps it alive during the call.
    if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, deck, deckSet, property)) OnUserIOMessage(id, stored.get());
}

bool CInsert::TargetMatches(const CInsertTarget* target, int32_t id, int32_t deck) const {
    return target && target->mDescriptorId == id && target->mDescriptorDeck == deck;
}

float CInsert::SourceDeckTempo() const {
    // A slot of -1 means no source, so the larger slot is the one in use: slots of -1 and 2 give
    // deck 2. With both at -1 the result is 0, which ChooseBPM turns into the default tempo.
    const int32_t deck = std::max(mTempoSources[0].load(), mTempoSources[1].load());
    return deck >= 0 && deck < 4 ? mDeckTempos[deck].load() : 0.0f;
}

float CInsert::ChooseBPM() const {
    if (mTempoMode == 1 && mTapTempo.mTempo != 0.0) return static_cast<float>(mTapTempo.mTempo);
    const float tempo = SourceDeckTempo();
    return tempo != 0.0f ? tempo : kDefaultTempo;
}

void CInsert::UpdateBPM() {
    const float tempo = ChooseBPM();
    if (tempo == mBPM) return;
    mBPM = tempo;
    BPMChanged();
}

void CInsert::NotifyAssignment(int32_t code) {
    BroadcastMessage(kEffectAssignmentChanged, code, reinterpret_cast<intptr_t>(this));
}

// Only the tempo moves to this deck; the attached target stays. Clearing mSelectOnly makes this a
// one-time choice, so the next press assigns again.
bool CInsert::PickTempoSource(int32_t deck) {
    mTempoSources[0].store(deck);
    mTempoSources[1].store(deck);
    UpdateBPM();
    mSelectOnly = 0;
    return true;
}

bool CInsert::Assign(int32_t id, int32_t deck) {
    mAuxAssigned = id == kEffectAuxAssign;
    {
        // The lock covers only the list work; the block ends before NotifyAssignment broadcasts,
        // so receivers do not run under it.
        CLockGuard guard(mTargets.GetLock());
        if (mCurrentTarget && TargetMatches(mCurrentTarget, id, deck)) {
            // The same assignment pressed again removes it.
            mCurrentTarget->Detach(this);
            mCurrentTarget = nullptr;
        } else {
            // Detach is called on each target that does not match, attached or not, so an
            // implementation has to accept an insert it does not hold.
            for (void* item = mTargets.First(); item; item = mTargets.Next()) {
                auto* target = static_cast<CInsertTarget*>(item);
                if (!TargetMatches(target, id, deck)) {
                    target->Detach(this);
                    continue;
                }
                target->Attach(this);
                mCurrentTarget = target;
                // Only a single deck brings a tempo of its own; a mix or aux assignment leaves the
                // slots alone.
                if (id == kEffectSingleSouceAssign) {
                    mTempoSources[0].store(deck);
                    mTempoSources[1].store(deck);
                }
            }
        }
    }
    // The same code goes out whether the press attached or removed the target. Deck 1 has its own
    // code; other decks share kAssignedDeck.
    int32_t code = kAssignedMix;
    if (id == kEffectSingleSouceAssign)
        code = deck == 1 ? kAssignedDeckB : kAssignedDeck;
    else if (id == kEffectAuxAssign)
        code = kAssignedAux;
    NotifyAssignment(code);
    return true;
}

bool CInsert::AssignMulti(int32_t deck) {
    {
        CLockGuard guard(mTargets.GetLock());
        // Deck targets are described by the single-source id, so the multi-source press looks them
        // up under that id. It toggles this one deck and leaves the other targets attached.
        auto* target = static_cast<CInsertTarget*>(mTargets.FindItem([&](void* item) {
            return TargetMatches(static_cast<CInsertTarget*>(item), kEffectSingleSouceAssign, deck);
        }));
        if (target) {
            mCurrentTarget = target;
            // The range check guards the array index; a unit outside it counts as not attached.
            const bool attached = mUnit >= 0 && mUnit < CInsertTarget::kMaxUnits && target->mUnitFlags[mUnit];
            if (attached) {
                target->Detach(this);
                if (mTempoSources[0].load() == deck) mTempoSources[0].store(-1);
            } else {
                target->Attach(this);
                if (mTempoSources[0].load() == -1 && deck >= 0) mTempoSources[0].store(deck);
            }
            // Slot 1 follows slot 0 only while slot 0 holds a deck. From -1 and -1, pressing deck
            // 2 gives 2 and 2; pressing it again gives -1 and 2, so the tempo still follows deck
            // 2. Pressing deck 1 then gives 1 and 1 and updates the tempo.
            const int32_t first = mTempoSources[0].load();
            if (first >= 0 && mTempoSources[1].exchange(first) != first) UpdateBPM();
        }
    }
    BroadcastMessage(kUpdateEffectsChain, reinterpret_cast<intptr_t>(this));
    return true;
}

void CInsert::SendSelector(int32_t id, int32_t deck) {
    // The value 1 and this unit's number let the message pass the checks in OnUserIOMessage, as a
    // button press would.
    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, 1, mUnit), false);
}

bool CInsert::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    const bool forThisUnit = message->userio_property == mUnit;
    const int32_t deck = message->deck_id;
    switch (id) {
        case kEffectSingleSouceAssign:
        case kEffectMixAssign:
        case kEffectAuxAssign:
            if (!forThisUnit || !message->GetBool()) return false;
            return mSelectOnly ? PickTempoSource(deck) : Assign(id, deck);
        case kEffectMultiSouceAssign:
            if (!forThisUnit || !message->GetBool()) return false;
            return mSelectOnly ? PickTempoSource(deck) : AssignMulti(deck);
        case kEffectSourceSelector:
        case kEffectSourceSelectorPioneer: {
            if (!forThisUnit) return false;
            const int32_t v = message->GetInt();
            const bool pioneer = id == kEffectSourceSelectorPioneer;
            // Values 0 and 1 are themselves the deck to assign. The two selector ids give 2 and 3
            // opposite meanings, and a value above 3 sends no assign message.
            if (v <= 1)
                SendSelector(kEffectSingleSouceAssign, v);
            else if (v == 2)
                SendSelector(pioneer ? kEffectMixAssign : kEffectAuxAssign, deck);
            else if (v == 3)
                SendSelector(pioneer ? kEffectAuxAssign : kEffectMixAssign, deck);
            PostBusMessage(kUpdateMonitorMix, reinterpret_cast<intptr_t>(this));
            return false;
        }
        case kInsertTask:
            SetActive(message->GetBool());
            return true;
        default:
            return false;
    }
}

void CInsert::TapPressed(bool released) {
    if (released) {
        SendUserIOMessage(kInsertTask, NewUserIOIntMessage(kInsertTask, kDefaultDecks, mDeck, 0, mUnit), false);
        mTapping = false;
        return;
    }
    // The press time is renewed before the task is activated, so Run measures from this press and
    // not from an older one.
    mLastTapPress = platform::MillisecondClock();
    mTapping = true;
    Activate();
    SendUserIOMessage(kInsertTask, NewUserIOIntMessage(kInsertTask, kDefaultDecks, mDeck, 1, mUnit), false);
    mTapTempo.Tap();
    // The cast drops the fraction, so a tempo below 1 does not switch to tap mode.
    if (static_cast<int64_t>(mTapTempo.mTempo) > 0) mTempoMode = 1;
    UpdateBPM();
}

float CInsert::GetUrgency(uint32_t) { return mTapping ? 1.0f : -10.0f; }

void CInsert::Run() {
    const uint32_t now = platform::MillisecondClock();
    // The unsigned difference stays right when the clock wraps: a press 256 ms before the wrap and
    // a time of 200 after it give 456.
    if (!mTapping || now - mLastTapPress < kTapEndMs) return;
    ResetTapTempoCounter(mTapTempo);
    if (mTempoMode == 1) {
        // Tap mode ends: back to the source deck's tempo.
        mTempoMode = 0;
        UpdateBPM();
        // Restarting the wait here delays the second stage. With the last press at 5000, tap mode
        // ends at 6000 at the earliest and the task at 7000.
        mLastTapPress = now;
        return;
    }
    UpdateBPM();
    mLastTapPress = now;
    mTapping = false;
    Deactivate();
    // The next assign press only picks the tempo-source deck.
    if (mArmSelectOnly) mSelectOnly = 1;
}
