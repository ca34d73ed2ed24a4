// How an effect slot is driven: the bus messages it answers, its UserIO inputs, selection,
// parameters, beat times, the choice of the effect list when an effects surface connects, and the
// thru mode.
#include "effects/FXProcessor.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "deck/ControlValue.h"
#include "deck/DeckManager.h"
#include "effects/EffectsWindowHook.h"
#include "effects/FaderEffectMap.h"
#include "effects/FXProcessorTimer.h"
#include "effects/NuvelEffectMap.h"
#include "effects/UserPresets.h"
#include "effects/NSFXEffectMap.h"
#include "effects/VFXEffectMap.h"

#include <vector>
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace {

// A duration's position here is its beat index: IsNoteDurationId returns it and HandleUserIO
// stores it in mBeatIndex, so reordering the ids changes what each button selects. The count of 12
// is repeated as a literal in that search and in the 0 to 11 range of MoveTime.
constexpr int32_t kNoteDurationIds[] = {
    kEffectNoteDuration1_8, kEffectNoteDuration1_6, kEffectNoteDuration1_4, kEffectNoteDuration1_2,
    kEffectNoteDuration3_4, kEffectNoteDuration1_1, kEffectNoteDuration3_2, kEffectNoteDuration2_1,
    kEffectNoteDuration4_1, kEffectNoteDuration8_1, kEffectNoteDuration16_1, kEffectNoteDuration32_1};

// One list serves subscribing, unsubscribing and the filter in OnUserIOMessage. An id with a case
// in HandleUserIO but no place here would go to CInsert instead. kUpfader is left out because it
// is subscribed per side and only in fader mode.
constexpr int32_t kInputIds[] = {
    kEffectSelectMode,        kEffectPreSelect,       kEffectSelectActivate,      kEffectTime,
    kEffectFreeMode,          kEffectCue,             kEffectOn,                  kEffectOnExplicit,
    kEffectPrev,              kEffectNext,            kEffectMenuSelect,          kEffectMenuSelectRelative,
    kEffectMain,              kEffectMainAbs,         kEffectMainRel,             kEffectDepth,
    kEffectDepthRelative,     kEffectMod,             kEffectModRelative,         kEffectX,
    kEffectXRelative,         kDisplayEffectP3,       kEffectAutoMode,            kEffectScroll,
    kEffectNoteDuration1_8,   kEffectNoteDuration1_6, kEffectNoteDuration1_4,     kEffectNoteDuration1_2,
    kEffectNoteDuration3_4,   kEffectNoteDuration1_1, kEffectNoteDuration3_2,     kEffectNoteDuration2_1,
    kEffectNoteDuration4_1,   kEffectNoteDuration8_1, kEffectNoteDuration16_1,    kEffectNoteDuration32_1,
    kEffectBeatsMultIncrease, kEffectBeatsMultDecrease, kEffectBeatsMult,         kEffectBeatsMultAbs,
    kEffectBeatsMultRel,      kThruMute};

// 41 positions make 40 intervals, so one step of a relative knob moves a parameter by 0.025.
constexpr int32_t kParamSteps = 41;
constexpr uint32_t kSelectDelayMs = 20;
// Long enough that a knob can be turned through several entries: each turn restarts the timer, so
// the entry loads one second after the last one.
constexpr uint32_t kPreSelectDelayMs = 1000;
// Limits of the free time in milliseconds. MoveTime clamps to them before it turns the time back
// into a fraction of beats.
constexpr float kFreeTimeMinMs = 10.0f;
constexpr float kFreeTimeMaxMs = 5000.0f;
constexpr char16_t kDecksOnlyText[] = u"Effects can only be applied to Decks 1 and 2.";

// Leaves index untouched when the id is no note duration, so the caller's value is meaningful only
// on true.
bool IsNoteDurationId(int32_t id, int32_t& index) {
    for (int32_t i = 0; i < 12; ++i)
        if (kNoteDurationIds[i] == id) return index = i, true;
    return false;
}

bool IsInputId(int32_t id) { return std::find(std::begin(kInputIds), std::end(kInputIds), id) != std::end(kInputIds); }

// A value of a pointer or a number message as an integer.
int32_t IntegerValue(const UserIO_MessageData& message) {
    if (message.value_type == kUserIOPointerValue) return static_cast<int32_t>(reinterpret_cast<intptr_t>(message.GetPointer()));
    return message.GetInt();
}

// Moves a 0 to 1 value by whole positions and holds it at the ends. With 41 steps, 0.5 is position
// 20; a delta of 1 gives 21 / 40 + 0.0001 = 0.5251, which the next call reads back as 21.004 and
// truncates to 21.
float StepValue(float value, int32_t steps, int32_t delta) {
    // A NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so
    // it counts as 0 here.
    if (std::isnan(value)) value = 0.0f;
    int32_t i = static_cast<int32_t>(static_cast<float>(steps - 1) * std::clamp(value, 0.0f, 1.0f));
    i = std::min(std::max(i + delta, 0), steps - 1);
    // The small addition keeps the stored value just above its position. Without it a rounded-down
    // quotient could truncate to the position below on the next call, and an upward step would
    // appear to do nothing. The clamp stops the last position from exceeding 1.
    return std::clamp(static_cast<float>(i) / static_cast<float>(steps - 1) + 0.0001f, 0.0f, 1.0f);
}

// A NaN fails both comparisons and is therefore out of range.
bool InUnitRange(float value) { return value >= 0.0f && value <= 1.0f; }

// Values outside 0 to 1 are dropped, not clamped, so the effect keeps its last good one. The
// parameters are stored one by one with relaxed ordering, so a reader must not expect two of them
// to change together. Any which other than 1 or 2 writes param3.
void SetEffectParam(CEffect* effect, int32_t which, float value) {
    if (!effect || !InUnitRange(value)) return;
    (which == 1 ? effect->param1 : which == 2 ? effect->param2 : effect->param3).store(value, std::memory_order_relaxed);
}

// Keeps at most 255 characters, so a name that lies further along in a longer text is not found by
// the comparison in HandleInternal.
std::u16string Lowered(std::u16string_view text) {
    std::u16string lowered(text.substr(0, 255));
    for (char16_t& c : lowered) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return lowered;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Subscriptions

void CFXProcessor::SubscribeUserIOInputs() {
    {
        // The flag is tested and set under the lock, which lets only one caller go on to
        // subscribe; the subscriptions themselves are made after the lock is left.
        CLockGuard guard(mControlLock);
        if (mSubscribed) return;
        mSubscribed = true;
    }
    ReplayUserIOValue(kEffectSelectMode, GetUnit(), kDefaultDecks, mSlotIndex);
    for (int32_t id : kInputIds) SubscribeUserIOInput(id, this, GetUnit(), kDefaultDecks);
    bool upfader = false;
    {
        CLockGuard guard(mControlLock);
        // The decision is remembered, because fader_mode or the surface may have changed by the
        // time the inputs are dropped. mSurfaceMode must be set before this method is called, or
        // the fader is not subscribed.
        upfader = mUpfaderSubscribed = fader_mode && mSurfaceMode == kFaderSurface;
    }
    if (upfader) SubscribeUserIOInput(kUpfader, this, mSlotIndex % 2, kDefaultDecks);
}

void CFXProcessor::UnsubscribeUserIOInputs() {
    {
        CLockGuard guard(mControlLock);
        if (!mSubscribed) return;
        mSubscribed = false;
    }
    // Done with the control lock released: unsubscribing can wait for a call that is already
    // running on another thread, and that call may itself be waiting for the lock in
    // OnUserIOMessage.
    for (int32_t id : kInputIds) UnsubscribeUserIOInput(id, this, GetUnit(), kDefaultDecks);
    bool upfader = false;
    {
        CLockGuard guard(mControlLock);
        // Reads the remembered decision and clears it in one step, so the fader is unsubscribed
        // exactly when it was subscribed.
        std::swap(upfader, mUpfaderSubscribed);
    }
    if (upfader) UnsubscribeUserIOInput(kUpfader, this, mSlotIndex % 2, kDefaultDecks);
}

// The ids listed here concern the whole unit and carry no slot. Every other input names its slot
// in userio_property and is ignored by the slots it does not name.
bool CFXProcessor::IsForSlot(int32_t id, const UserIO_MessageData& message) const {
    switch (id) {
        case kThruMute:
        case kEffectAutoMode:
        case kEffectBeatsMultIncrease:
        case kEffectBeatsMultDecrease:
        case kEffectBeatsMult:
        case kEffectBeatsMultAbs:
        case kEffectBeatsMultRel:
            return true;
        default:
            return message.userio_property == mSlotIndex;
    }
}

// ---------------------------------------------------------------------------------------------
// Bus messages

bool CFXProcessor::OnMessage(int32_t id, intptr_t p, intptr_t) {
    // Connection messages are dealt with before the lock is taken, since SelectEffectMap locks in
    // sections and broadcasts between them. Everything else runs under the lock. The answer is
    // false in either case.
    switch (id) {
        case kVFXHardwareConnected:
        case kNSFXHardwareConnected:
        case kAHFXHardwareConnected:
        case kPNFXHardwareConnected:
        case kTwitchFXHardwareConnected:
        case kNuvelFXConnected:
            SelectEffectMap(id, p != 0);
            return false;
        default:
            break;
    }
    std::vector<int32_t> typeUpdates;
    {
        CLockGuard guard(mControlLock);
        HandleInternal(id, p);
        // NextEffectType queues changed entries in mTypeUpdates while the lock is held. The swap
        // takes them out and empties the queue, so each change is broadcast once. The broadcast
        // comes back as kUpdateEffectType and ends in UpdateEntryType.
        typeUpdates.swap(mTypeUpdates);
    }
    // A user entry's new type reaches every slot's list, after the control lock is left.
    for (int32_t entry : typeUpdates) BroadcastMessage(kUpdateEffectType, entry, 0);
    return false;
}

// Expects the control lock to be held, as OnMessage does; NextEffectType and StartSelectTimer
// touch shared state without locking. The result is not used there.
bool CFXProcessor::HandleInternal(int32_t id, intptr_t p) {
    switch (id) {
        case kUpdateEffectType:
            // Here p is the entry number. Lists other than the VFX kind fail the cast and ignore
            // the message.
            if (auto* vfx = dynamic_cast<CVFXEffectMap*>(mMap.get()))
                vfx->UpdateEntryType(*this, static_cast<int32_t>(p), CurrentEffectType(static_cast<int32_t>(p)));
            return false;
        // The text must begin with this processor's own name and contain an effect's name, both
        // compared in lower case. For a processor named "FX 1", the text "fx 1 echo" picks the
        // entry whose effect is called "Echo". The first entry that matches wins.
        case kEffectSelect: {
            const auto* text = reinterpret_cast<const char16_t*>(p);
            const char16_t* name = CAudioProcessingComponent::GetName();
            if (!text || !name || !*name) return false;
            const std::u16string lowered = Lowered(text);
            if (lowered.rfind(Lowered(name), 0) != 0) return false;
            for (int32_t entry = 0; entry < kEntries; ++entry) {
                const CEffect* effect = GetEffect(entry);
                const char16_t* effectName = effect ? effect->CAudioProcessingComponent::GetName() : nullptr;
                if (effectName && *effectName && lowered.find(Lowered(effectName)) != std::u16string::npos) {
                    // The choice goes through the timer, so the effect is switched later in
                    // OnSelectTimer and not inside this message.
                    StartSelectTimer(entry, kSelectDelayMs);
                    break;
                }
            }
            return false;
        }
        case kEffectProcessor1Toggle:
        case kEffectProcessor2Toggle:
            ToggleFromSurface(p != 0);
            return false;
        case kEffectsParameterA2:
        case kEffectsParameterB2:
        case kEffectsParameterA3:
        case kEffectsParameterB3: {
            // These messages carry the address of a float, not the number itself.
            const auto* value = reinterpret_cast<const float*>(p);
            if (!value) return false;
            const int32_t which = id == kEffectsParameterA2 || id == kEffectsParameterB2 ? 2 : 3;
            (which == 2 ? param2 : param3) = *value;
            SetEffectParam(GetSelectedEffect(), which, *value);
            return false;
        }
        case kEffectsParameterA2Increase:
        case kEffectsParameterB2Increase:
        case kEffectsParameterA2Decrease:
        case kEffectsParameterB2Decrease: {
            // Only a non-zero p, the press, counts; the release of the button is ignored.
            if (!p) return false;
            const bool up = id == kEffectsParameterA2Increase || id == kEffectsParameterB2Increase;
            // With a shift button held, the second parameter's step buttons walk through the
            // effect types instead of changing the value.
            if (ShiftHeld())
                NextEffectType(up);
            else
                StepParam(2, up ? 1 : -1);
            return false;
        }
        case kEffectsParameterA3Increase:
        case kEffectsParameterB3Increase:
        case kEffectsParameterA3Decrease:
        case kEffectsParameterB3Decrease:
            if (p) StepParam(3, id == kEffectsParameterA3Increase || id == kEffectsParameterB3Increase ? 1 : -1);
            return false;
        case kEffectsChangeToPrevEffectTypeA:
        case kEffectsChangeToPrevEffectTypeB:
            NextEffectType(false);
            return false;
        case kEffectsChangeToNextEffectTypeA:
        case kEffectsChangeToNextEffectTypeB:
            NextEffectType(true);
            return false;
        default:
            return false;
    }
}

void CFXProcessor::ToggleFromSurface(bool on) {
    SetOn(!on);
    mTailReady.store(true);
    if (CEffect* effect = GetSelectedEffect()) effect->Retrigger(on);
    const EffectsWindowHook* hook = GetEffectsWindowHook();
    const char16_t* button = mSlotIndex == 0 ? u"Effects Processor 1 On/Off" : u"Effects Processor 2 On/Off";
    // The window's button is set only when it differs from the wanted state. If the hook cannot
    // report the state, it is set regardless.
    if (hook && hook->setButtonOn && (!hook->isButtonOn || hook->isButtonOn(button) != on)) hook->setButtonOn(button, on);
}

// Either side's shift counts for both slots. Without a hook the answer is no, and the step buttons
// then always change the parameter.
bool CFXProcessor::ShiftHeld() const {
    const EffectsWindowHook* hook = GetEffectsWindowHook();
    return hook && hook->isButtonOn && (hook->isButtonOn(u"Shift A Modifier") || hook->isButtonOn(u"Shift B Modifier"));
}

void CFXProcessor::NextEffectType(bool forward) {
    // Only the lists with user-assignable entries change an entry's type, and only a user entry's.
    auto* vfx = dynamic_cast<CVFXEffectMap*>(mMap.get());
    const int32_t entry = GetSelected();
    const CEffect* effect = GetSelectedEffect();
    if (!vfx || !effect || !vfx->IsUserEntry(entry)) return;
    const int32_t count = CVFXEffectMap::kEntryCount;
    int32_t position = 0;
    while (position < count && CVFXEffectMap::ListType(position) != effect->effect_type) ++position;
    // A type that is not in the list starts from the end opposite to the direction, so the step
    // below lands on the first or last type. With 8 types, forward gives (7 + 1) % 8 = 0 and
    // backward gives (0 + 7) % 8 = 7.
    if (position == count) position = forward ? count - 1 : 0;
    // Stepping back is written as adding count - 1, because the remainder of a negative number
    // would be negative in C++ and no valid position.
    position = (position + (forward ? 1 : count - 1)) % count;
    gCurrentEffectTypes[entry].store(CVFXEffectMap::ListType(position));
    SaveUserPresetsAs(entry, CVFXEffectMap::ListType(position));
    // Only the type is recorded and saved here. The list takes it up when OnMessage has left the
    // lock and broadcasts the entry.
    mTypeUpdates.push_back(entry);
}

// Steps one parameter, with the number of positions chosen by the surface and the running effect's
// type. Combinations not named below, and a slot without an effect, use the fine division of
// kParamSteps.
void CFXProcessor::StepParam(int32_t which, int32_t delta) {
    const CEffect* effect = GetSelectedEffect();
    const int32_t type = effect ? effect->effect_type : kEffectTypeUnknown;
    const bool vfxStyle = mSurfaceMode == kVFXSurface || mSurfaceMode == kTwitchSurface;
    int32_t steps = kParamSteps;
    if (which == 2) {
        if (vfxStyle && type == kEffectTypeTremolo) {
            // Five positions lie 0.25 apart: 0, 0.25, 0.5, 0.75 and 1, each but the last with the
            // small addition from StepValue.
            steps = 5;
        } else if (mSurfaceMode == kPNFXSurface) {
            switch (type) {
                case kEffectTypeDelay:
                case kEffectTypePhaser:
                case kEffectTypeFlanger:
                case kEffectTypeRingMod:
                case kEffectTypeEcho:
                case kEffectTypeTremolo:
                case kEffectTypeRepeater:
                case kEffectTypeReverser:
                case kEffectTypeBraker:
                    // These types move through 12 positions, 1/11 apart; the other types on this
                    // surface keep the fine steps.
                    steps = 12;
                    break;
                default:
                    break;
            }
        }
    } else if (which == 3 && vfxStyle) {
        // Six positions lie 0.2 apart. The reverser below has seven, 1/6 apart.
        if (type == kEffectTypeRepeater) steps = 6;
        if (type == kEffectTypeReverser) steps = 7;
    }
    float& stored = which == 1 ? param1 : which == 2 ? param2 : param3;
    // The reference writes straight into the slot's member. This has to come before ApplyParam,
    // which reads the member again.
    stored = StepValue(stored, steps, delta);
    ApplyParam(which);
}

// ---------------------------------------------------------------------------------------------
// UserIO input

bool CFXProcessor::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    // Held for the whole handling, so the methods called from here need not lock. UpdateBPM locks
    // once more further in, which means mControlLock must be re-entrant.
    CLockGuard guard(mControlLock);
    // Tested before the id list, which does not contain kUpfader and would pass it to the base
    // class.
    if (id == kUpfader) return OnUpfader(message->GetValue());
    // Inputs that are not in the list, such as the source selectors subscribed by
    // FollowSourceSelector, are left to the base class.
    if (!IsInputId(id)) return CInsert::OnUserIOMessage(id, message);
    if (!IsForSlot(id, *message)) return false;
    return HandleUserIO(id, *message);
}

// Acts on an input that IsForSlot has accepted, with the control lock held. True means the input
// was taken, even if it changed nothing, as with the release of a button.
bool CFXProcessor::HandleUserIO(int32_t id, const UserIO_MessageData& message) {
    const bool pressed = message.GetBool();
    const float value = message.GetValue();
    // The count is 0 when no list is installed, so every case that selects or takes a remainder
    // has to test it first.
    const int32_t count = mMap ? mMap->GetEffectCount() : 0;
    const CEffect* effect = GetSelectedEffect();
    const int32_t type = effect ? effect->effect_type : kEffectTypeUnknown;
    int32_t noteIndex = 0;
    if (IsNoteDurationId(id, noteIndex)) {
        if (!pressed || !mMap) return false;
        mBeatIndex = noteIndex;
        // The list is given the effect's type as well as the index, because the same index may
        // stand for another fraction with another type.
        const BeatFraction fraction = mMap->SetBeatIndex(type, mBeatIndex);
        ApplyBeatTime(fraction.numerator, fraction.denominator);
        return true;
    }
    switch (id) {
        case kThruMute:
            // Only 127 asks for thru; any other number ends it. The request alone is not enough,
            // as UpdateThruMute also needs the aux assignment.
            mThruRequested = message.GetInt() == 127;
            UpdateThruMute();
            ShowThruState();
            return true;
        case kEffectSelectMode:
            if (pressed) {
                select_mode = !select_mode;
                // Leaving select mode without activating puts the pending entry back to the one
                // that is running, so the browsing leaves no trace.
                if (!select_mode) mPendingSelection = GetSelected();
            }
            return true;
        case kEffectPreSelect:
            // The same knob has three uses. In select mode, and on the NSFX surface at any time,
            // it only moves the pending entry. On the PNFX surface it also loads that entry once
            // the knob rests. Otherwise it changes the beat time.
            if (select_mode || mSurfaceMode == kNSFXSurface) {
                MovePending(message);
                return true;
            }
            if (mSurfaceMode == kPNFXSurface) {
                MovePending(message);
                StartSelectTimer(mPendingSelection, kPreSelectDelayMs);
                return true;
            }
            if (!mMap) return false;
            MoveTime(GetSignedControlValue(message));
            return true;
        case kEffectSelectActivate:
            if (!pressed) return false;
            if ((!select_mode && mSurfaceMode != kNSFXSurface) || count <= 0) return true;
            // Activating while the running entry is still pending moves on to the next one, so the
            // button alone can step through the list. The AHFX surface loads the same entry again.
            if (mPendingSelection == GetSelected() && mSurfaceMode != kAHFXSurface) ++mPendingSelection;
            // Wraps past the end: with 8 entries and the last one, 7, running, the increment gives
            // 8 and this turns it into 0.
            mPendingSelection %= count;
            StartSelectTimer(mPendingSelection, kSelectDelayMs);
            select_mode = false;
            return true;
        case kEffectTime:
            if (!mMap) return false;
            MoveTime(GetSignedControlValue(message));
            return true;
        case kEffectFreeMode:
            if (pressed) ToggleFreeMode();
            return true;
        case kDisplayEffectP3:
            show_p3 = message.GetInt() == 1;
            if (pressed) SavePresetPress();
            return true;
        case kEffectDepth:
            StoreParam(1, value);
            return true;
        case kEffectMod: {
            float mod = value;
            // The tremolo's second parameter is cut down to fifths here: 0.5 * 5 = 2.5 becomes 2,
            // which gives 0.4. Only a full 1.0 reaches the top value.
            if (mSurfaceMode == kAHFXSurface && type == kEffectTypeTremolo) mod = std::trunc(mod * 5.0f) / 5.0f;
            StoreParam(2, mod);
            return true;
        }
        case kEffectX:
            param3 = value;
            SetEffectParam(GetSelectedEffect(), 3, value);
            if (mMap) mMap->SetParam(3, *this, GetSelected());
            return true;
        case kEffectMain:
        case kEffectMainAbs:
            // A NaN would otherwise stay in main_value, and kEffectMainRel adds to what it finds
            // there.
            if (std::isnan(value)) return true;
            main_value = value;
            if (mMap) mMap->SetParam(0, *this, GetSelected());
            return true;
        case kEffectMainRel: {
            // At least 1, so a message without a range does not divide by zero. With a range of
            // 128, a turn of 4 adds 4 / 128 = 0.03125.
            const int32_t range = std::max(message.GetRange(), 1);
            main_value = std::clamp(main_value + static_cast<float>(GetSignedControlValue(message)) / static_cast<float>(range),
                                    0.0f, 1.0f);
            if (mMap) mMap->SetParam(0, *this, GetSelected());
            return true;
        }
        case kEffectDepthRelative:
            StepParam(1, GetSignedControlValue(message));
            return true;
        case kEffectModRelative:
            StepParam(2, GetSignedControlValue(message));
            return true;
        case kEffectXRelative:
            StepParam(3, GetSignedControlValue(message));
            return true;
        case kEffectOn:
            if (!pressed) return true;
            WarnDecksOnly(message.deck_id);
            // Toggles: a slot that is on gets bypassed, and the reverse. The broadcast below reads
            // IsOn again, after the change, so listeners get the new state.
            SetBypass(IsOn());
            BroadcastMessage(kEffectOnChanged, IsOn() ? 1 : 0, reinterpret_cast<intptr_t>(this));
            return true;
        case kEffectOnExplicit: {
            // 0 and 1 set the state. Any other number keeps the present one, but the warning, the
            // bypass call and the broadcast still happen.
            const int32_t v = message.GetInt();
            bool on = IsOn();
            if (v == 0) on = false;
            if (v == 1) on = true;
            WarnDecksOnly(message.deck_id);
            SetBypass(!on);
            BroadcastMessage(kEffectOnChanged, on ? 1 : 0, reinterpret_cast<intptr_t>(this));
            return true;
        }
        case kEffectCue:
            if (!pressed) return true;
            mCueSend.SetBypass(!mCueSend.IsBypassed());
            BroadcastMessage(kUpdateMonitorMix, reinterpret_cast<intptr_t>(this));
            return true;
        case kEffectAutoMode:
            // On: the tempo comes from the deck; off: the tapped tempo.
            mTempoMode = pressed ? 0 : 1;
            UpdateBPM();
            return true;
        case kEffectPrev:
            // Steps from the pending entry, not the running one, and stays at the first entry
            // instead of wrapping.
            if (pressed && count > 0) SelectEffect(std::max(mPendingSelection - 1, 0));
            return true;
        case kEffectNext: {
            if (!pressed || count <= 0) return true;
            int32_t n = mPendingSelection + 1;
            // At the end of the list, set_absolute decides whether the step wraps to entry 0 or
            // stays on the last one. kEffectScroll below wraps regardless.
            if (n >= count) n = message.set_absolute ? 0 : count - 1;
            SelectEffect(n);
            return true;
        }
        case kEffectScroll:
            if (pressed && count > 0) SelectEffect((mPendingSelection + 1) % count);
            return true;
        case kEffectMenuSelect: {
            // A menu reports the chosen row's id, the entry + 1; anything else is no entry.
            const int32_t entry = IntegerValue(message) - 1;
            if (entry >= 0 && entry < count) SelectEffect(entry);
            return true;
        }
        case kEffectMenuSelectRelative: {
            if (count <= 0) return true;
            const int32_t n = std::clamp(mPendingSelection + GetSignedControlValue(message), 0, count - 1);
            // Turning on at either end of the list changes nothing. Calling SelectEffect there
            // would reset the running effect and put its defaults back.
            if (n != mPendingSelection) SelectEffect(n);
            return true;
        }
        case kEffectBeatsMultIncrease:
            // May ask for an index past the end; SetBeatIndex clamps it.
            SetBeatIndex(mBeatIndex + 1);
            return true;
        case kEffectBeatsMultDecrease:
            SetBeatIndex(mBeatIndex - 1);
            return true;
        case kEffectBeatsMult:
            SetBeatIndex(message.GetInt());
            return true;
        case kEffectBeatsMultAbs:
            // Spreads the control's travel over the indices and truncates. With 12 beat times, 0.5
            // * 11 = 5.5 gives index 5, and the last index is reached only at full travel.
            if (mMap && !std::isnan(value))
                SetBeatIndex(static_cast<int32_t>(message.GetNormalizedValue() * static_cast<float>(mMap->GetBeatCount() - 1)));
            return true;
        case kEffectBeatsMultRel:
            SetBeatIndex(mBeatIndex + GetSignedControlValue(message));
            return true;
        default:
            return false;
    }
}

// Moves the pending entry without loading it, wrapping both ways. With 8 entries, going 3 back
// from 1 gives -2, then 6. An empty list returns early, since the loop below would never end with
// a count of 0.
void CFXProcessor::MovePending(const UserIO_MessageData& message) {
    const int32_t count = mMap ? mMap->GetEffectCount() : 0;
    if (count <= 0) return;
    int32_t n = mPendingSelection + GetSignedControlValue(message);
    while (n < 0) n += count;
    mPendingSelection = n % count;
}

// Changes the time by milliseconds in free mode and by beat index otherwise. The caller must have
// checked mMap, which the second half uses without a test.
void CFXProcessor::MoveTime(int32_t delta) {
    const float tempo = mBPM > 0.0f ? mBPM : kDefaultTempo;
    if (mFreeMode) {
        // In free mode the numerator is tempo * milliseconds over a denominator of 60000, which is
        // a length in beats. Dividing by the tempo gives milliseconds back: 60000 / 120 = 500 ms,
        // one beat at 120 BPM.
        float t = static_cast<float>(mFreeTime.numerator) / tempo;
        // Each step is one percent of the present time but at least 1 ms: 5 ms at 500 ms and 1 ms
        // at 50 ms. Short times thus still move, and long ones do not take endless turning.
        t = t + static_cast<float>(delta) * std::max(t * 0.01f, 1.0f);
        t = std::clamp(t, kFreeTimeMinMs, kFreeTimeMaxMs);
        mFreeTime = {static_cast<int32_t>(tempo * t), 60000};
        ApplyBeatTime(mFreeTime.numerator, mFreeTime.denominator);
        return;
    }
    mBeatIndex = std::clamp(mBeatIndex + delta, 0, 11);
    const CEffect* effect = GetSelectedEffect();
    const BeatFraction fraction = mMap->SetBeatIndex(effect ? effect->effect_type : kEffectTypeUnknown, mBeatIndex);
    ApplyBeatTime(fraction.numerator, fraction.denominator);
    // Outside free mode the free time is kept equal to the beat time just set.
    mFreeTime = mBeatFraction;
}

// Switches between beat times and a time in milliseconds without a jump in length. 1/2 at 120 BPM
// is 0.25 s, which becomes 120 * 0.25 * 1000 = 30000 over 60000, again half a beat.
void CFXProcessor::ToggleFreeMode() {
    const float tempo = mBPM > 0.0f ? mBPM : kDefaultTempo;
    // Flipped before ApplyBeatTime is called, because that method reads the mode to decide which
    // fraction it passes on.
    mFreeMode = !mFreeMode;
    const double seconds = static_cast<double>(mBeatFraction.numerator) / mBeatFraction.denominator * 60.0 / tempo;
    mFreeTime = {static_cast<int32_t>(tempo * seconds * 1000.0), 60000};
    if (mFreeMode)
        ApplyBeatTime(mFreeTime.numerator, mFreeTime.denominator);
    else
        ApplyBeatTime(mBeatFraction.numerator, mBeatFraction.denominator);
}

// ---------------------------------------------------------------------------------------------
// Selection

void CFXProcessor::SelectEffect(int32_t entry) {
    // An entry outside the list, or no list, is ignored, so callers such as the timer may pass an
    // entry chosen for an earlier list.
    if (!mMap || entry < 0 || entry >= mMap->GetEffectCount()) return;
    // This is the entry's effect as it stands before the switch. It is fetched again after
    // SwitchEffect, which may have put another object in its place.
    if (CEffect* before = GetEffect(entry)) before->Reset();
    SwitchEffect(entry);
    mPendingSelection = entry;
    // Run after the switch, so the tempo refresh applies to the new effect and mBPM is up to date
    // for the lines below.
    UpdateBPM();
    if (CEffect* effect = GetEffect(entry)) {
        // Set for reverb and echo, and cleared for every other type and for an entry without an
        // effect.
        mTailMode.store(effect->effect_type == kEffectTypeReverb || effect->effect_type == kEffectTypeEcho);
        effect->SetBPM(mBPM > 0.0f ? mBPM : kDefaultTempo);
    } else {
        mTailMode.store(false);
    }
    // Except on the AHFX surface, where the parameters stay as they are, a newly chosen entry
    // starts from its preset or default values.
    if (mSurfaceMode != kAHFXSurface) ApplyDefaults(entry);
    mMap->SetParam(0, *this, entry);
    if (mFreeMode)
        ApplyBeatTime(mFreeTime.numerator, mFreeTime.denominator);
    else
        ApplyBeatTime(mBeatFraction.numerator, mBeatFraction.denominator);
    // Has to follow the switch: whether the channel fader drives the slot depends on the new
    // effect's type.
    UpdateFaderDrive();
    PostBusMessage(kEffectLoaded, 1, 0);
}

// Needs an exact match, upper and lower case included. Empty names are passed over, and an unknown
// name leaves the selection alone.
void CFXProcessor::SelectEffectByName(std::u16string_view name) {
    for (int32_t entry = 0; entry < kEntries; ++entry) {
        if (!mNames[entry].empty() && mNames[entry] == name) {
            SelectEffect(entry);
            return;
        }
    }
}

// Each request replaces the entry and restarts the delay, so of several requests in quick
// succession only the last is carried out. The callers hold the control lock, which also guards
// mTimerEntry in OnSelectTimer.
void CFXProcessor::StartSelectTimer(int32_t entry, uint32_t ms) {
    mTimerEntry = entry;
    mSelectTimer->Stop();
    mSelectTimer->Start(ms);
}

void CFXProcessor::OnSelectTimer() {
    CLockGuard guard(mControlLock);
    SelectEffect(mTimerEntry);
}

// Fills the slot's own values for an entry: a saved user preset goes first, then the nuvel curve,
// then the list's defaults. It writes only the members and does not hand them to the effect.
void CFXProcessor::ApplyDefaults(int32_t entry) {
    const bool presets = mSurfaceMode == kVFXSurface || mSurfaceMode == kTwitchSurface;
    // The bounds are tested before the flag, since entry indexes the global preset arrays.
    if (presets && entry >= 0 && entry < kEffectListPositions && gUserPresetFlags[entry].load()) {
        param2 = gUserPresetP2[entry].load();
        param3 = gUserPresetP3[entry].load();
    } else if (mSurfaceMode == kNuvelSurface && !mMapSettled) {
        // While a nuvel list is still being installed, only main_value is set, from the curve of
        // the entry's type; param2 and param3 keep their values. An entry past the list's end
        // starts at 0.
        const int32_t type = mMap ? mMap->GetEntryType(entry) : kEffectTypeUnknown;
        main_value = entry < CNuvelEffectMap::kEntryCount ? CNuvelEffectMap::Curves(type).initial_main : 0.0f;
    } else if (mMap) {
        param2 = mMap->GetDefaultParam(2, entry, mSlotIndex);
        param3 = mMap->GetDefaultParam(3, entry, mSlotIndex);
    }
}

// Puts one value in three places: the slot, the running effect and the list. A NaN is stopped
// before it reaches any of them.
void CFXProcessor::StoreParam(int32_t which, float value) {
    if (std::isnan(value)) return;
    (which == 1 ? param1 : which == 2 ? param2 : param3) = value;
    SetEffectParam(GetSelectedEffect(), which, value);
    if (mMap) mMap->SetParam(which, *this, GetSelected());
}

// Sends a value already stored in the slot to the effect and the list, and unlike StoreParam also
// moves the knob in the effects window.
void CFXProcessor::ApplyParam(int32_t which) {
    const float value = which == 1 ? param1 : which == 2 ? param2 : param3;
    SetEffectParam(GetSelectedEffect(), which, value);
    // Only parameters 2 and 3 have a knob in the table, which is indexed by which - 2; parameter 1
    // would read before its start.
    if (which >= 2) {
        const char16_t* knobs[2][2] = {{u"Effects Processor 1 Parameter 2", u"Effects Processor 1 Parameter 3"},
                                       {u"Effects Processor 2 Parameter 2", u"Effects Processor 2 Parameter 3"}};
        const EffectsWindowHook* hook = GetEffectsWindowHook();
        if (hook && hook->setKnobScaledValue) hook->setKnobScaledValue(knobs[mSlotIndex == 0 ? 0 : 1][which - 2], value);
    }
    if (mMap) mMap->SetParam(which, *this, GetSelected());
}

// ---------------------------------------------------------------------------------------------
// Beat times and the tempo

void CFXProcessor::SetBeatIndex(int32_t index) {
    // Without a list, a beat time or an effect the index stays as it was. Otherwise it is held
    // within the list's own count, and the relative inputs rely on that.
    const CEffect* effect = GetSelectedEffect();
    if (!mMap || mMap->GetBeatCount() < 1 || !effect) return;
    mBeatIndex = std::clamp(index, 0, mMap->GetBeatCount() - 1);
    const BeatFraction fraction = mMap->SetBeatIndex(effect->effect_type, mBeatIndex);
    ApplyBeatTime(fraction.numerator, fraction.denominator);
}

void CFXProcessor::ApplyBeatTime(int32_t numerator, int32_t denominator) {
    // Remembered even if the running effect has no use for note durations, so SelectEffect can
    // hand the time to the next one. In free mode the beat time is left alone at this point.
    if (!mFreeMode) mBeatFraction = {numerator, denominator};
    CEffect* effect = GetSelectedEffect();
    // A dynamic_cast of a null pointer gives null, so this one test covers both a slot without an
    // effect and an effect that does not use note durations.
    if (!dynamic_cast<UsesNoteDuration*>(effect) || !mMap) return;
    int32_t i = mBeatIndex;
    const bool vfxStyle = mSurfaceMode == kVFXSurface || mSurfaceMode == kTwitchSurface;
    // Delay and echo are shifted two places along the twelve durations, wrapping at the end: index
    // 3 becomes 5, 10 becomes 0 and 11 becomes 1. mBeatIndex keeps the unshifted position, so
    // repeated calls do not add up.
    if (vfxStyle && (effect->effect_type == kEffectTypeDelay || effect->effect_type == kEffectTypeEcho))
        i = i >= 10 ? i - 10 : i + 2;
    // Replaces the fraction passed in by the list's own for the possibly shifted index. This also
    // happens in free mode, so it is the time ToggleFreeMode returns to.
    mBeatFraction = mMap->SetBeatIndex(effect->effect_type, i);
    const bool followsNotes = mSurfaceMode == kVFXSurface || mSurfaceMode == kAHFXSurface || mSurfaceMode == kTwitchSurface ||
                              mSurfaceMode == kNuvelSurface;
    // On the remaining surfaces only the index and fraction are kept up to date, and nothing is
    // passed on from here.
    if (!followsNotes) return;
    if (mFreeMode)
        mMap->ApplyNoteDuration(*this, numerator, denominator);
    else
        mMap->ApplyNoteDuration(*this, mBeatFraction.numerator, mBeatFraction.denominator);
}

void CFXProcessor::UpdateBPM() {
    // Also reached with the lock already held, from HandleUserIO, SelectEffect and OnOutputValue.
    CLockGuard guard(mControlLock);
    CInsert::UpdateBPM();
    CEffect* effect = GetSelectedEffect();
    // With no tempo known, the effect keeps the one it has.
    if (!effect || mBPM <= 0.0f) return;
    // Only a real change is passed on and posted, so repeated reports of the same tempo cost
    // nothing.
    if (effect->GetBPM() != mBPM) {
        effect->SetBPM(mBPM);
        PostBusMessage(kEffectBPMChanged, GetUnit(), 0);
        UpdateThruMute();
    }
}

// Note durations are fractions of a beat, so their real length changes with the tempo. The effect
// gets the new tempo first, and then the list applies the current fraction again.
void CFXProcessor::BPMChanged() {
    CLockGuard guard(mControlLock);
    PostBusMessage(kEffectBPMChanged, GetUnit(), 0);
    CEffect* effect = GetSelectedEffect();
    if (effect) effect->SetBPM(mBPM);
    if (mMap && effect) mMap->ApplyNoteDuration(*this, mBeatFraction.numerator, mBeatFraction.denominator);
    // The NSFX list's times follow the tempo through its second knob.
    if (dynamic_cast<CNSFXEffectMap*>(mMap.get()) && effect) mMap->SetParam(2, *this, GetSelected());
}

void CFXProcessor::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_event != kPitchedBPM) return;
    const int32_t deck = message->deck_id;
    // The deck number comes from the message and indexes mDeckTempos, so it is checked first.
    if (deck < 0 || deck >= 4) return;
    CLockGuard guard(mControlLock);
    mDeckTempos[deck].store(message->GetValue());
    UpdateBPM();
}

void CFXProcessor::NotifyAssignment(int32_t code) {
    CLockGuard guard(mControlLock);
    CInsert::NotifyAssignment(code);
    UpdateThruMute();
    // Resets the effect on any assignment, whereas UpdateThruMute does so only while thru is
    // inactive.
    if (CEffect* effect = GetSelectedEffect()) effect->Reset();
}

// ---------------------------------------------------------------------------------------------
// Thru mode and the decks-only warning

void CFXProcessor::UpdateThruMute() {
    // Thru needs both the request and the aux assignment. A change in either must be followed by a
    // call to this method.
    const bool active = mThruRequested && mAuxAssigned;
    mThruActive.store(active);
    if (!active)
        if (CEffect* effect = GetSelectedEffect()) effect->Reset();
}

void CFXProcessor::ShowThruState() {
    const EffectsWindowHook* hook = GetEffectsWindowHook();
    if (!hook) return;
    const int32_t model = hook->connectedModel ? hook->connectedModel() : 0;
    const char16_t* text = u"";
    if (mThruRequested && model == 2) text = u"VCI-300A Thru is on.";
    if (mThruRequested && model == 9) text = u"Novation Twitch Direct Monitoring is on.";
    // The button is disabled by the request alone, whether or not thru is active. The text stays
    // empty for models other than the two named.
    if (hook->setButtonDisabled) hook->setButtonDisabled(u"Mic/Aux Button", mThruRequested, text);
    const bool micOn = hook->isButtonOn && hook->isButtonOn(u"Mic/Aux Button");
    PostBusMessage(kDisplayMicAuxPanel, micOn && !mThruRequested ? 1 : 0, 0);
}

// Each side has two decks, deck and deck + 2: side 0 holds 0 and 2, side 1 holds 1 and 3. The
// message appears when the side's active deck is the second one. It only informs; the caller
// switches the effect all the same.
void CFXProcessor::WarnDecksOnly(int32_t deck) {
    if (!gDeckManager || (deck != 0 && deck != 1)) return;
    const int32_t otherDeck = deck + 2;
    if (gDeckManager->GetActiveDeckOfSide(deck) == otherDeck) PostStatusText(kDecksOnlyText, true, 6000.0f, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The effect list

void CFXProcessor::SelectEffectMap(int32_t message, bool connected) {
    // The nuvel list is installed whatever its flag says; the surfaces' lists when they connect.
    const bool install = message == kNuvelFXConnected || connected;
    bool alreadyInstalled = false;
    bool handled = false;
    {
        CLockGuard guard(mControlLock);
        // Stays false throughout the change of list, and ApplyDefaults looks at it. Every way out,
        // including those through InstallSurfaceMap and InstallFaderMap, sets it to true again.
        mMapSettled = false;
        mRestartWarmUp.store(true);
        alreadyInstalled = mEnabled.load() && mSurfaceMode == kNuvelSurface;
        // False only for a surface that connects and has no mode in SurfaceModeFor.
        handled = message == kNuvelFXConnected || !install || SurfaceModeFor(message) != kNoSurface;
        if (!install && message == kNSFXHardwareConnected) {
            // The surface that switched the slot on and sent it to the cue is gone.
            SetOn(true);
            mCueSend.Clear();
        }
        // Dropping the list here is what makes haveMap false later, so after a disconnect no
        // settings are loaded and no inputs are subscribed.
        if (!install) mMap.reset();
    }
    if (!handled) {
        // The surfaces' own lists come with their effects; until then the current list stays.
        CLockGuard guard(mControlLock);
        mMapSettled = true;
        return;
    }
    // Neither waits for other threads' calls nor broadcasts with the control lock held.
    UnsubscribeUserIOInputs();
    // Lets go of the former surface's source selector; InstallSurfaceMap picks a new one where it
    // is needed.
    if (handled) FollowSourceSelector(0);
    const int32_t surfaceMode = install ? SurfaceModeFor(message) : kNoSurface;
    // The surfaces' lists are finished by InstallSurfaceMap. What continues below is the nuvel
    // list and any disconnect.
    if (surfaceMode != kNoSurface) {
        InstallSurfaceMap(surfaceMode);
        return;
    }
    if (install && !alreadyInstalled) {
        mArmSelectOnly = false;
        BroadcastMessage(mSlotIndex == 0 ? kEffectProcessor1Toggle : kEffectProcessor2Toggle, 0, 0);
    }
    bool haveMap = false;
    {
        CLockGuard guard(mControlLock);
        if (install && !alreadyInstalled) {
            mRestartWarmUp.store(true);
            auto map = std::make_unique<CNuvelEffectMap>();
            // Emptied first, so an entry the new list does not name cannot keep its old name and
            // be found by SelectEffectByName.
            for (std::u16string& name : mNames) name.clear();
            map->PopulateNames(*this);
            mMap = std::move(map);
            mSurfaceMode = kNuvelSurface;
            mEnabled.store(true);
            menu_dirty = true;
        } else if (!install) {
            mSurfaceMode = kNoSurface;
            mEnabled.store(false);
        }
        haveMap = mMap != nullptr;
        // Settings are loaded before the inputs are subscribed, so an input that arrives at once
        // is not overwritten by them.
        if (haveMap) LoadSettings();
    }
    if (haveMap) SubscribeUserIOInputs();
    PostBusMessage(kOpenEffectPanel, connected ? 1 : 0, 0);
    CLockGuard guard(mControlLock);
    if (mMap) {
        mMap->SetParam(0, *this, GetSelected());
        if (mFreeMode)
            ApplyBeatTime(mFreeTime.numerator, mFreeTime.denominator);
        else
            ApplyBeatTime(mBeatFraction.numerator, mBeatFraction.denominator);
    }
    mFirstHighPass = mFirstLowPass = true;
    mMapSettled = true;
}

void CFXProcessor::SetSampleRate(uint32_t rate) {
    CLockGuard guard(mControlLock);
    // A rate of zero or the present rate is ignored, which spares the running effect a needless
    // restart.
    if (rate == 0 || rate == mSampleRate) return;
    mSampleRate = rate;
    // The running effect is made again with settings at the new rate.
    if (mMap && mEnabled.load() && GetEffect(GetSelected())) SelectEffect(GetSelected());
}

// An input that has not sent a value yet counts as off.
bool CFXProcessor::LastInputIsOn(int32_t id, int32_t property) const {
    const std::shared_ptr<UserIO_MessageData> last = GetUserIOLastValue(id, GetUnit(), kDefaultDecks, property);
    return last && last->GetBool();
}

// kNuvelFXConnected also ends in kNoSurface, which makes SelectEffectMap install that list itself.
int32_t CFXProcessor::SurfaceModeFor(int32_t message) {
    switch (message) {
        case kVFXHardwareConnected: return kVFXSurface;
        case kNSFXHardwareConnected: return kNSFXSurface;
        case kAHFXHardwareConnected: return kAHFXSurface;
        case kPNFXHardwareConnected: return kPNFXSurface;
        case kTwitchFXHardwareConnected: return kTwitchSurface;
        default: return kNoSurface;
    }
}

// Must be called without the control lock, since it unsubscribes and broadcasts between its locked
// sections. The order is: drop the inputs, swap the list, subscribe, tell the others, then apply
// the selection.
void CFXProcessor::InstallSurfaceMap(int32_t mode) {
    bool faderMode = false;
    {
        CLockGuard guard(mControlLock);
        // In fader mode the Twitch surface gets the fader list instead of its usual one.
        faderMode = mode == kTwitchSurface && fader_mode;
    }
    if (faderMode) {
        InstallFaderMap();
        return;
    }
    const bool nsfxStyle = mode == kNSFXSurface || mode == kPNFXSurface;
    // Returns at once if SelectEffectMap has already dropped the inputs.
    UnsubscribeUserIOInputs();
    mArmSelectOnly = false;
    BroadcastMessage(mSlotIndex == 0 ? kEffectProcessor1Toggle : kEffectProcessor2Toggle, 0, 0);
    std::vector<int32_t> userEntries;
    {
        CLockGuard guard(mControlLock);
        mRestartWarmUp.store(true);
        for (std::u16string& name : mNames) name.clear();
        if (nsfxStyle)
            mMap = std::make_unique<CNSFXEffectMap>();
        else
            mMap = std::make_unique<CVFXEffectMap>();
        mMap->BuildEffects(*this);
        mSurfaceMode = mode;
        mEnabled.store(true);
        // Every list installed refills the menus with its own names.
        menu_dirty = true;
        auto* vfx = dynamic_cast<CVFXEffectMap*>(mMap.get());
        if (vfx && mode != kTwitchSurface) {
            CVFXEffectMap& list = *vfx;
            // Cleared first, so that after the load it tells whether this load found presets and
            // not an earlier one.
            presets_loaded = false;
            LoadUserPresets();
            if (presets_loaded) {
                // The user entries are made again with the types the presets give them.
                for (int32_t entry = 0; entry < CVFXEffectMap::kEntryCount; ++entry) {
                    // User entries are only collected here, because their broadcast must wait
                    // until the lock is left. On the VFX surface the fixed entries record the type
                    // they were built with.
                    if (list.IsUserEntry(entry))
                        userEntries.push_back(entry);
                    else if (mode == kVFXSurface && GetEffect(entry))
                        gCurrentEffectTypes[entry].store(GetEffect(entry)->effect_type);
                }
            } else if (mode == kVFXSurface) {
                // With nothing to load, the present state is saved as the first set of presets.
                SaveUserPresets();
            }
        }
        LoadSettings();
    }
    SubscribeUserIOInputs();
    if (nsfxStyle) FollowSourceSelector(mode == kNSFXSurface ? kEffectSourceSelector : kEffectSourceSelectorPioneer);
    for (int32_t entry : userEntries) BroadcastMessage(kUpdateEffectType, entry, 0);
    if (mode == kVFXSurface) {
        SendUserIOMessage(kEffectSingleSouceAssign,
                          InitUserIOIntMessage(nullptr, kEffectSingleSouceAssign, kDefaultDecks, mSlotIndex, 1, mSlotIndex), true);
        PostBusMessage(kVFXHardwareState, 1, 0);
    }
    PostBusMessage(kOpenEffectPanel, 1, 0);
    CLockGuard guard(mControlLock);
    // The Twitch list only takes the entry's values. The others go through the whole selection,
    // with the switch, the tempo and the beat time.
    if (mode == kTwitchSurface)
        ApplyDefaults(GetSelected());
    else
        SelectEffect(GetSelected());
    mFirstHighPass = mFirstLowPass = true;
    mMapSettled = true;
}

// ---------------------------------------------------------------------------------------------
// Fader mode

void CFXProcessor::InstallFaderMap() {
    // Stays false when the fader list is already running. A repeated connection then reloads the
    // settings and subscribes again, but keeps the list and its effects.
    bool build = false;
    {
        CLockGuard guard(mControlLock);
        build = !(mEnabled.load() && mSurfaceMode == kFaderSurface);
        if (build) {
            mRestartWarmUp.store(true);
            param1 = 0.0f;
            for (std::u16string& name : mNames) name.clear();
            mMap = std::make_unique<CFaderEffectMap>();
            mMap->BuildEffects(*this);
            mSurfaceMode = kFaderSurface;
            mEnabled.store(true);
            menu_dirty = true;
            // The list starts with the mixer owning the fader and nothing left to hand back;
            // UpdateFaderDrive works from these two flags.
            mTakeoverPending = false;
            mNotFaderDriven = true;
        }
        LoadSettings();
    }
    if (build)
        SendUserIOMessage(kEffectSingleSouceAssign,
                          InitUserIOIntMessage(nullptr, kEffectSingleSouceAssign, kDefaultDecks, mSlotIndex % 2, 1, mSlotIndex),
                          true);
    // Comes after mSurfaceMode is set, as that is what makes SubscribeUserIOInputs add the channel
    // fader.
    SubscribeUserIOInputs();
    PostBusMessage(kOpenEffectPanel, 1, 0);
    CLockGuard guard(mControlLock);
    ApplyDefaults(GetSelected());
    mFirstHighPass = mFirstLowPass = true;
    mMapSettled = true;
}

bool CFXProcessor::DrivenByFader() const {
    const CEffect* effect = GetSelectedEffect();
    return IsOn() && effect && CFaderEffectMap::IsFaderDrivenType(effect->effect_type);
}

void CFXProcessor::SendDisconnectFader(bool disconnect) {
    SendUserIOMessage(kDisconnectFader,
                      InitUserIOIntMessage(nullptr, kDisconnectFader, kDefaultDecks, mSlotIndex % 2, disconnect ? 1 : 0, 0), false);
}

// Compares who held the fader before with who should hold it now and acts on the change. An effect
// that takes it disconnects the mixer's channel. When the effect lets go, the channel is
// reconnected at once or after a takeover.
void CFXProcessor::UpdateFaderDrive() {
    if (!fader_mode || !dynamic_cast<CFaderEffectMap*>(mMap.get())) return;
    const bool wasDriven = !mNotFaderDriven;
    const bool driven = DrivenByFader();
    mNotFaderDriven = !driven;
    const std::shared_ptr<UserIO_MessageData> last = GetUserIOLastValue(kUpfader, mSlotIndex % 2, kDefaultDecks, 0);
    float fader = last ? last->GetValue() : 1.0f;
    // A fader that has not reported yet, or reports a NaN, is taken as fully up.
    if (std::isnan(fader)) fader = 1.0f;
    if (!wasDriven && driven) {
        // The effect takes the fader: the mixer's channel stays where it is meanwhile.
        SendDisconnectFader(true);
        // During an unfinished takeover the stored value still tells where the channel was left,
        // so the present fader position must not replace it.
        if (!mTakeoverPending) mStoredFaderValue = fader;
    } else if (wasDriven && !driven && !mTakeoverPending) {
        // Within 0.05 the channel would hardly jump. Left at 0.8 with the fader now at 0.78, it is
        // handed back at once; at 0.3 the takeover waits, with mFaderBelow true.
        if (std::fabs(mStoredFaderValue - fader) < 0.05f) {
            SendDisconnectFader(false);
        } else {
            // The mixer takes the fader back only when it returns to where the channel was left.
            mTakeoverPending = true;
            mFaderBelow = fader < mStoredFaderValue;
            // While the takeover is pending, the slot works with the channel's stored level and
            // not the fader's position.
            fader = mStoredFaderValue;
        }
    }
    if (IsOn()) {
        param2 = fader;
        ApplyParam(2);
    }
}

// Feeds the channel fader to the second parameter and completes a pending takeover. The result is
// false on every path.
bool CFXProcessor::OnUpfader(float value) {
    if (!fader_mode || mSurfaceMode != kFaderSurface || std::isnan(value)) return false;
    // If an effect has taken the fader again in the meantime, the value goes to that effect and
    // the takeover stays pending.
    if (mTakeoverPending && mNotFaderDriven) {
        const bool near = std::fabs(mStoredFaderValue - value) < 0.05f;
        // Catches a fast move that skips the 0.05 window: left at 0.8 with the fader below, a jump
        // from 0.5 to 0.9 is not near but has passed the point.
        const bool passed = mFaderBelow ? value >= mStoredFaderValue : value <= mStoredFaderValue;
        // Until the fader gets there, its movements reach neither the mixer nor the effect.
        if (!near && !passed) return false;
        mTakeoverPending = false;
        SendDisconnectFader(false);
    }
    if (IsOn()) StoreParam(2, value);
    return false;
}

// Changes which source selector the slot listens to, with 0 for none. The id is swapped under the
// lock, and the subscriptions change after it is left.
void CFXProcessor::FollowSourceSelector(int32_t id) {
    int32_t old = 0;
    {
        CLockGuard guard(mControlLock);
        old = mSourceSelectorId;
        mSourceSelectorId = id;
    }
    if (old == id) return;
    if (old) UnsubscribeUserIOInput(old, this, -1, kDefaultDecks);
    if (!id) return;
    SubscribeUserIOInput(id, this, -1, kDefaultDecks);
    // Asks for the values already known for each of the four decks, so the slot need not wait for
    // the selector to be moved.
    for (int32_t deck = 0; deck < 4; ++deck) ReplayUserIOValue(id, deck, kDefaultDecks, GetUnit());
}
