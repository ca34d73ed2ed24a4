/*
 * Runs one stereo effect slot, where control calls choose the effect and ask for on or off, and
 * the audio side carries the change out. Process takes a waiting request, then cuts the block into
 * pieces for ProcessPiece, which runs the selected effect, mixes in the previous one during a
 * change and feeds the cue send. SetOn records the wish in mWantOff and mOn at once, while mOff
 * follows only when the audio side acts on the request. ReplaceEffect and SwitchEffect hold
 * Process out with mSwitching and mProcessing before they touch the effect table.
 */
#include "effects/FXProcessor.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "effects/EffectsWindowHook.h"
#include "effects/FXProcessorTimer.h"
#include "effects/NuvelEffectMap.h"
#include "effects/Processor.h"
#include "effects/UserPresets.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr int32_t kBusIds[] = {kVFXHardwareConnected,     kNSFXHardwareConnected, kAHFXHardwareConnected,
                               kPNFXHardwareConnected,    kTwitchFXHardwareConnected, kNuvelFXConnected,
                               kUpdateEffectType,         kEffectSelect};
constexpr int32_t kSlot0BusIds[] = {kEffectsParameterA2,         kEffectsParameterA3,           kEffectProcessor1Toggle,
                                    kEffectsParameterA2Increase, kEffectsParameterA2Decrease,   kEffectsParameterA3Increase,
                                    kEffectsParameterA3Decrease, kEffectsChangeToPrevEffectTypeA, kEffectsChangeToNextEffectTypeA};
constexpr int32_t kSlot1BusIds[] = {kEffectsParameterB2, kEffectsParameterB3, kEffectProcessor2Toggle};
constexpr int32_t kGroupBBusIds[] = {kEffectsParameterB2Increase,     kEffectsParameterB2Decrease,
                                     kEffectsParameterB3Increase,     kEffectsParameterB3Decrease,
                                     kEffectsChangeToPrevEffectTypeB, kEffectsChangeToNextEffectTypeB};
constexpr int32_t kTempoDecks = 4;
constexpr int32_t kInsertInputIds[] = {kEffectSingleSouceAssign, kEffectMultiSouceAssign, kEffectMixAssign,
                                       kEffectAuxAssign, kInsertTask};

template <size_t N>
void ForBusIds(const int32_t (&ids)[N], bool join, CMessageReceiver* receiver) {
    for (int32_t id : ids) {
        if (join)
            SubscribeInternalMessage(id, receiver);
        else
            UnsubscribeInternalMessage(id, receiver);
    }
}

// The constructor joins and the destructor leaves through this one function, so both cover the
// same ids. Slot 2 shares the group B steps with slot 1 but has no parameter or toggle ids of its
// own here.
void SlotBusIds(int32_t slot, bool join, CMessageReceiver* receiver) {
    ForBusIds(kBusIds, join, receiver);
    if (slot == 0) ForBusIds(kSlot0BusIds, join, receiver);
    if (slot == 1) ForBusIds(kSlot1BusIds, join, receiver);
    if (slot == 1 || slot == 2) ForBusIds(kGroupBBusIds, join, receiver);
}

std::unique_ptr<float[]> WorkBlock() {
    // Two floats per frame, left and right interleaved; the helpers below take frames and do the
    // same doubling.
    auto block = std::make_unique<float[]>(2 * static_cast<size_t>(CFXProcessor::kWorkFrames));
    std::memset(block.get(), 0, sizeof(float) * 2 * static_cast<size_t>(CFXProcessor::kWorkFrames));
    return block;
}

void CopyFrames(float* to, const float* from, int32_t frames) {
    std::memcpy(to, from, sizeof(float) * 2 * static_cast<size_t>(frames));
}

void ZeroFrames(float* block, int32_t frames) { std::memset(block, 0, sizeof(float) * 2 * static_cast<size_t>(frames)); }

}  // namespace

CFXProcessor::CFXProcessor(int32_t unit, int32_t slotIndex)
    : CInsert(unit),
      mSlotIndex(slotIndex),
      mNullEffect(std::make_unique<stereo_null_effect>()),
      mSelected(slotIndex == 0 ? 2 : 5),
      mPendingSelection(slotIndex == 0 ? 2 : 5),
      mSelectTimer(std::make_unique<SlotTimer>(*this, &CFXProcessor::OnSelectTimer)),
      mSaveTimer(std::make_unique<SlotTimer>(*this, &CFXProcessor::OnSaveTimer)),
      mScratch(WorkBlock()),
      mDry(WorkBlock()),
      mOld(WorkBlock()),
      mSilence(WorkBlock()) {
    // Matches mWantOff, which starts true: the slot begins switched off.
    mCueSend.SetBypass(true);
    SlotBusIds(mSlotIndex, true, this);
    SetDeckId(unit);
    SetDeckSet(kDefaultDecks);
    for (int32_t deck = 0; deck < kTempoDecks; ++deck) SubscribeUserIOOutput(kPitchedBPM, this, deck, kDefaultDecks);
    ClearUserPresetTables();
    CLockGuard guard(mControlLock);
    LoadUserPresets();
}

CFXProcessor::~CFXProcessor() {
    {
        // The settings are saved while the effects and the list still exist, and the timers go
        // under the same lock. The scope ends before the unsubscribing below, which must not run
        // with the lock held.
        CLockGuard guard(mControlLock);
        SaveSettings();
        mSelectTimer.reset();
        mSaveTimer.reset();
    }
    // The leaving waits for calls on other threads, which may wait for the control lock. The
    // insert's own inputs go too, before the slot's members: a call arriving later would reach
    // this class's handler.
    UnsubscribeUserIOInputs();
    FollowSourceSelector(0);
    for (int32_t id : kInsertInputIds) UnsubscribeUserIOInput(id, this, -1, kDefaultDecks);
    SlotBusIds(mSlotIndex, false, this);
    UnsubscribeUserIOOutputEverywhere(kPitchedBPM, this);
    // Runs last, once the subscriptions that could lead a handler to an effect are gone.
    for (std::atomic<CEffect*>& effect : mEffects) delete effect.exchange(nullptr);
}

const std::u16string& CFXProcessor::GetEntryName(int32_t entry) const {
    // Static, so that the returned reference stays valid after the call for an entry out of range.
    static const std::u16string kNone;
    return entry >= 0 && entry < kEntries ? mNames[entry] : kNone;
}

void CFXProcessor::SetEntryName(int32_t entry, std::u16string_view name) {
    if (entry >= 0 && entry < kEntries) mNames[entry].assign(name.substr(0, CEffectMap::kMaxTextLength - 1));
}

// ---------------------------------------------------------------------------------------------
// The node

void CFXProcessor::SetName(const char16_t* name) {
    CAudioProcessingComponent::SetName(name);
    // A null name must not reach the string constructor below, so the cue send's name is cleared
    // here instead.
    if (!name) {
        mCueSend.SetName(nullptr);
        return;
    }
    const std::u16string cue = std::u16string(name) + u" Cue Send";
    mCueSend.SetName(cue.c_str());
}

void CFXProcessor::SetBypass(bool off) {
    CLockGuard guard(mControlLock);
    SetOn(off);
    mTailReady.store(true);
    // Retrigger runs on every call, also when the on state does not change, which is what makes
    // RefreshOnState more than a no-op.
    if (CEffect* effect = GetSelectedEffect()) effect->Retrigger(!off);
}

bool CFXProcessor::IsBypassed() const {
    // During a fade towards on, mOff stays set until the blend has ended, so mOff alone would
    // report the slot as bypassed while the effect is already heard.
    return mOff.load(std::memory_order_acquire) && !mFadeRunning.load(std::memory_order_acquire);
}

void CFXProcessor::SetSkip(bool skip) {
    CLockGuard guard(mControlLock);
    CAudioProcessingComponent::SetSkip(skip);
    if (CEffect* effect = GetSelectedEffect()) effect->Reset();
    mCueSend.Clear();
    // Only the closing is done here. When the skip ends, the cue send stays bypassed until a later
    // SetOn reaches UpdateCueSendForMode.
    if (skip && mSurfaceMode == kNSFXSurface && !mCueSend.IsBypassed()) {
        mCueSend.SetBypass(true);
        BroadcastMessage(kUpdateMonitorMix, reinterpret_cast<intptr_t>(this));
    }
}

void CFXProcessor::SetOn(bool off) {
    // mRampRequest holds a single request, so a newer one overwrites one not yet taken. Off and
    // then on again before the next block leaves only the on request, which TakeRampRequest drops
    // because mOff never changed.
    if (off != mWantOff) {
        mWantOff = off;
        mOn.store(!off);
        // A skipped slot gets the immediate switch, which needs no ramp to run to its end.
        if (IsSkipped())
            mRampRequest.store(off ? kSwitchOffAtOnce : kSwitchOnAtOnce);
        else if (mTailMode.load())
            mRampRequest.store(off ? kTailOff : kTailOn);
        else
            mRampRequest.store(off ? kFadeOff : kFadeOn);
        UpdateFaderDrive();
    }
    UpdateCueSendForMode();
}

void CFXProcessor::UpdateCueSendForMode() {
    if (mSurfaceMode != kNSFXSurface) return;
    CInsertTarget* target = GetCurrentTarget();
    const bool mixOnDeck0 = target && target->mDescriptorId == kEffectMixAssign && target->mDescriptorDeck == 0;
    const bool bypass = mWantOff || mixOnDeck0;
    // The broadcast goes out only on a real change, so repeated SetOn calls do not send it again.
    if (bypass != mCueSend.IsBypassed()) {
        mCueSend.SetBypass(bypass);
        BroadcastMessage(kUpdateMonitorMix, reinterpret_cast<intptr_t>(this));
    }
}

void CFXProcessor::RefreshOnState() { SetBypass(!IsOn()); }

int32_t CFXProcessor::GetTailKind() const {
    const CEffect* effect = GetSelectedEffect();
    if (!effect) return 2;
    const int32_t type = effect->effect_type;
    return type == kEffectTypeDelay || type == kEffectTypeReverb || type == kEffectTypeEcho ? 2 : 1;
}

// ---------------------------------------------------------------------------------------------
// The effect table

CEffect* CFXProcessor::GetEffect(int32_t entry) const {
    return entry >= 0 && entry < kEntries ? mEffects[entry].load(std::memory_order_acquire) : nullptr;
}

void CFXProcessor::ReplaceEffect(int32_t position, CEffect* effect) {
    // Ownership is taken before the range check, so an effect offered for a bad position is
    // deleted rather than leaked.
    std::unique_ptr<CEffect> owned(effect);
    if (position < 0 || position >= kEntries) return;
    // The flag is raised before mProcessing is read, and Process does the two in the opposite
    // order. With sequentially consistent atomics at least one side sees the other, so the table
    // is never changed in the middle of a block.
    mSwitching.store(true);
    while (mProcessing.load()) std::this_thread::yield();
    // The old effect is deleted when this pointer leaves scope, after mSwitching is cleared, so
    // the audio passes through unprocessed only for the exchange and not for the destructor.
    std::unique_ptr<CEffect> old(mEffects[position].exchange(owned.release()));
    mSwitching.store(false);
}

void CFXProcessor::SwitchEffect(int32_t entry) {
    if (entry < 0 || entry >= kEntries) return;
    auto* nuvel = dynamic_cast<CNuvelEffectMap*>(mMap.get());
    // Done before the handshake below: the rebuilding takes the slot and may need the table
    // itself, and making an effect would lengthen the gap in processing.
    if (nuvel) nuvel->RebuildEffect(*this, entry);

    mSwitching.store(true);
    while (mProcessing.load()) std::this_thread::yield();
    // The entry that was already the previous one. With 2 selected and 11 previous, switching to 5
    // gives old 11, previous 2, selected 5; switching on to 7 gives old 2, previous 5, selected 7.
    const int32_t old = mPrevious.load();
    mPrevious.store(mSelected.load());
    mSelected.store(entry);
    CEffect* effect = GetEffect(entry);
    if (effect) effect->Reset();
    // Each flag is used up by the first selection of its modulated filter, which sends the slot
    // through the warm-up again; later selections of that type start without it.
    if (effect && ((mFirstHighPass && effect->effect_type == kEffectTypeModulatedHighPass) ||
                   (mFirstLowPass && effect->effect_type == kEffectTypeModulatedLowPass))) {
        if (effect->effect_type == kEffectTypeModulatedHighPass)
            mFirstHighPass = false;
        else
            mFirstLowPass = false;
        mRestartWarmUp.store(true);
    }
    // Only a slot that is on needs the crossfade. mChangeRamp is otherwise used by the audio
    // thread, so it is armed while Process is still held out.
    if (!mOff.load()) {
        mChangeDone.store(false);
        mChangeRamp.Arm(kFadeFrames);
    }
    // The edition's list makes an effect at every selection: the one two selections back goes.
    std::unique_ptr<CEffect> gone;
    // The checks keep an entry that is in use again: going 2, 5, 2 makes old equal to the new
    // entry, and deleting it would remove the running effect.
    if (nuvel && old >= 0 && old < kEntries && old != mPrevious.load() && old != entry)
        gone.reset(mEffects[old].exchange(nullptr));
    mSwitching.store(false);
    // Deleted after the flag is cleared, so that the destructor does not prolong the unprocessed
    // stretch.
    gone.reset();
    // Posted: it carries the unit and the slot, never the slot itself.
    if (mSurfaceMode == kNSFXSurface) PostBusMessage(kUpdateMonitorMix, GetUnit(), mSlotIndex);
}

// ---------------------------------------------------------------------------------------------
// Processing (audio thread)

void CFXProcessor::TakeRampRequest() {
    const int32_t request = mRampRequest.load(std::memory_order_acquire);
    if (request == kNoRequest) return;
    const bool fading = mOnState != 2 || mInputState != 2;
    // A change waits until the fade under way has ended, so that no fade restarts while it is heard.
    if (fading && request != kSwitchOnAtOnce && request != kSwitchOffAtOnce) return;
    // If a control thread stores a newer request after the load above, the exchange fails and that
    // request is left for the next block instead of being erased.
    int32_t expected = request;
    if (!mRampRequest.compare_exchange_strong(expected, kNoRequest)) return;
    const bool off = mOff.load(std::memory_order_relaxed);
    switch (request) {
        case kFadeOn:
            // mOff remains true for the whole fade; ProcessPiece clears it when the ramp has
            // ended. The fade off works the other way round and sets mOff at its end.
            if (!off) break;
            mOnRamp.Arm(kFadeFrames);
            mOnState = 1;
            mFadeRunning.store(true);
            break;
        case kFadeOff:
            if (off) break;
            mOnRamp.Arm(kFadeFrames);
            mOnState = 0;
            break;
        case kTailOn:
        case kTailOff: {
            const bool toOff = request == kTailOff;
            if (toOff == off) break;
            // In tail mode mOff flips at the start, because the off branch of ProcessPiece is the
            // one that fades the effect's input and adds the ring-out to the dry block.
            mOff.store(toOff);
            mInputRamp.Arm(kFadeFrames);
            mDryRamp.Arm(kFadeFrames);
            mInputState = toOff ? 0 : 1;
            // Restarts the count behind the echo's rising gain.
            if (toOff) mTailFadeFrames = 0;
            break;
        }
        case kSwitchOnAtOnce:
        case kSwitchOffAtOnce:
            mOff.store(request == kSwitchOffAtOnce);
            mOn.store(request == kSwitchOnAtOnce);
            // Drops whatever fade was under way, which is why these two requests need not wait for
            // it to end.
            mOnState = mInputState = 2;
            mFadeRunning.store(false);
            break;
        default:
            break;
    }
}

void CFXProcessor::RunEffect(CEffect* effect, float* block, int32_t frames, bool wetOnly) {
    // Set before each run because the same effect is run both ways: wet only for a tail, with its
    // full output otherwise.
    effect->SetWetOnly(wetOnly);
    const float* output = effect->RunAndMeter(block, frames);
    // An effect may return a buffer of its own; the result is copied back so that callers find it
    // in the block. A null result leaves the block as the effect left it.
    if (output && output != block) CopyFrames(block, output, frames);
}

float* CFXProcessor::Process(float* block, int32_t frames) {
    // Must come before the read of mSwitching. Each return below clears it again, otherwise a
    // control thread would wait forever in SwitchEffect or ReplaceEffect.
    mProcessing.store(true);
    if (mSwitching.load() || !mEnabled.load() || !block || frames <= 0) {
        mProcessing.store(false);
        return block;
    }
    // The plain load keeps the usual block free of an atomic exchange.
    if (mRestartWarmUp.load(std::memory_order_acquire) && mRestartWarmUp.exchange(false)) mBlocks = 0;
    // Counts calls, not pieces, and stops at kWarmUpBlocks. As it is raised before use, blocks 1
    // to 49 are warm-up and the 50th is the first with the effect heard.
    if (mBlocks < kWarmUpBlocks) ++mBlocks;
    // Returns before TakeRampRequest, so an on or off request made during thru waits until thru
    // ends.
    if (mThruActive.load(std::memory_order_acquire)) {
        mNullEffect->RunAndMeter(block, frames);
        mProcessing.store(false);
        return block;
    }
    TakeRampRequest();
    // The work blocks hold kWorkFrames frames, so a block two and a half times as long runs as two
    // full pieces and a half one. The ramps carry on from piece to piece.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kWorkFrames, frames - done);
        ProcessPiece(block + 2 * static_cast<ptrdiff_t>(done), n);
        done += n;
    }
    mProcessing.store(false);
    return block;
}

void CFXProcessor::ProcessPiece(float* block, int32_t frames) {
    CEffect* effect = GetEffect(mSelected.load(std::memory_order_relaxed));
    CEffect* old = GetEffect(mPrevious.load(std::memory_order_relaxed));
    float* scratch = mScratch.get();
    float* dry = mDry.get();
    const float* silence = mSilence.get();
    const bool warm = mBlocks >= kWarmUpBlocks;
    const bool tailMode = mTailMode.load(std::memory_order_relaxed);
    // The effects work in place, so the input is kept for the fade to dry and for feeding the
    // previous effect.
    CopyFrames(dry, block, frames);

    if (mOff.load(std::memory_order_relaxed)) {
        // The effect gets a copy, so that the dry block goes on untouched while the slot is off.
        CopyFrames(scratch, block, frames);
        if (tailMode && mTailReady.load(std::memory_order_relaxed)) {
            // Switched off in tail mode: the effect's input fades out, then it hears silence, and
            // what it gives back (its wet part alone) is added to the dry block.
            if (mInputState == 0) {
                // The end is tested before blending; the piece that finds the ramp ended moves to
                // the steady state and is silenced just below.
                if (mInputRamp.Ended())
                    mInputState = 2;
                else
                    mInputRamp.Blend(scratch, silence, scratch, frames);
            }
            if (mInputState == 2) ZeroFrames(scratch, frames);
            if (effect)
                RunEffect(effect, scratch, frames, true);
            else
                ZeroFrames(scratch, frames);
            // An effect change not yet finished when the slot went off carries on between the two
            // tails. The previous effect gets silence, as its own input is no longer wanted.
            if (!mChangeDone.load(std::memory_order_relaxed) && old) {
                ZeroFrames(mOld.get(), frames);
                RunEffect(old, mOld.get(), frames, true);
                mChangeRamp.Blend(mOld.get(), scratch, scratch, frames);
                if (mChangeRamp.Ended()) mChangeDone.store(true);
            }
            const bool echoFade = effect && effect->effect_type == kEffectTypeEcho && mInputState != 2;
            // Until the warm-up is over the effect runs but nothing of it is added.
            if (warm) {
                for (int32_t i = 0; i < frames; ++i) {
                    // The echo's ring-out rises over the fade; the factor stops at 1.
                    float g = 1.0f;
                    // The gain is the frame count over 2205, so frame 441 is added at 0.2. Once
                    // the input fade is over echoFade is false and the gain stays 1.
                    if (echoFade) g = std::min(1.0f, static_cast<float>(mTailFadeFrames) / static_cast<float>(kFadeFrames));
                    ++mTailFadeFrames;
                    block[2 * i] += g * scratch[2 * i];
                    block[2 * i + 1] += g * scratch[2 * i + 1];
                }
            }
            mCueSend.Process(block, frames);
        } else {
            // In the warm-up the effect hears silence here too.
            if (!warm) ZeroFrames(scratch, frames);
            if (mOnState == 1) {
                if (effect) RunEffect(effect, scratch, frames, false);
                mOnRamp.Blend(block, scratch, block, frames);
                if (mOnRamp.Ended()) {
                    // The switch to on happens only now that the blend has reached the effect, so
                    // the next piece can take the branch below without a jump.
                    mOnState = 2;
                    mOff.store(false);
                    mOn.store(true);
                    mFadeRunning.store(false);
                }
            } else if (effect) {
                // Off: the effect still follows the music, unheard.
                RunEffect(effect, scratch, frames, false);
            }
            // Here the cue send receives the effect's output, or the plain input without an
            // effect, although the main path carries the dry block.
            mCueSend.Process(scratch, frames);
        }
        return;
    }

    // On. During the warm-up the effect hears silence and the block passes dry.
    float* target = warm ? block : scratch;
    // The effect runs on the scratch block for now, and its output is thrown away while the dry
    // block passes.
    if (!warm) ZeroFrames(scratch, frames);
    float* heldInput = mOld.get();
    if (tailMode) {
        // Keeps the input as it was before its fade, for the mix after the effect has run.
        CopyFrames(heldInput, target, frames);
        if (mInputState == 1) {
            if (mInputRamp.Ended())
                mInputState = 2;
            else
                mInputRamp.Blend(silence, target, target, frames);
        }
    }
    if (effect) RunEffect(effect, target, frames, false);
    // While the input fades in the effect alone would sound too quiet, so the output moves from
    // the unfaded input to the effect over the same length.
    if (tailMode && mInputState == 1 && !mDryRamp.Ended()) mDryRamp.Blend(heldInput, target, target, frames);
    if (warm && !mChangeDone.load(std::memory_order_relaxed) && old) {
        // The previous effect needs the original input, since the block already holds the new
        // effect's output. The scratch block is free because a warm slot runs on the block itself.
        CopyFrames(scratch, dry, frames);
        RunEffect(old, scratch, frames, false);
        mChangeRamp.Blend(scratch, block, block, frames);
        if (mChangeRamp.Ended()) mChangeDone.store(true);
    }
    // The fade to dry comes after the effect change, so switching off during a crossfade fades the
    // mixture of both effects.
    if (!tailMode && mOnState == 0) {
        mOnRamp.Blend(block, dry, block, frames);
        if (mOnRamp.Ended()) {
            mOnState = 2;
            mOff.store(true);
            mOn.store(false);
        }
    }
    // Last, so the cue send hears the finished block with its fades; in the warm-up that is the
    // dry input.
    mCueSend.Process(block, frames);
}
