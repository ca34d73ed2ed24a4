/*
 * Ties the twelve list entries to their effect types, and knob and beat changes to the effects'
 * settings. A change goes first into the stereo settings stored for an entry and from there to the
 * effect that plays, so the stored copy gathers what the knobs and the beat time have set.
 * Changing an entry's type rebuilds its effect and, if it is the selected one, gives it defaults
 * and the beat time again. Names, defaults and the choice of settings class all depend on the
 * effect type.
 */
#include "effects/VFXEffectMap.h"

#include "effects/Delay.h"
#include "effects/FXProcessor.h"
#include "effects/Flanger.h"
#include "effects/ModulatedFilter.h"
#include "effects/Phaser.h"
#include "effects/Repeater.h"
#include "effects/Braker.h"
#include "effects/RingMod.h"
#include "effects/Tremolo.h"

#include <algorithm>
#include <cmath>

namespace {

// The index is both the list position and the entry built from it, so the order matters. The last
// three types are what the user entries start with. Each type occurs once, which makes the search
// in UpdateEntryType unambiguous.
constexpr int32_t kListTypes[CVFXEffectMap::kEntryCount] = {
    kEffectTypeReverb,   kEffectTypeDelay,   kEffectTypeModulatedLowPass, kEffectTypeFlanger,
    kEffectTypePhaser,   kEffectTypeModulatedHighPass, kEffectTypeCrusher, kEffectTypeEcho,
    kEffectTypeTremolo,  kEffectTypeRepeater, kEffectTypeReverser,        kEffectTypeBraker};

}  // namespace

int32_t CVFXEffectMap::ListType(int32_t position) {
    return position >= 0 && position < kEntryCount ? kListTypes[position] : kEffectTypeUnknown;
}

// entry_types is this object's own copy of the list; GetDefaultParam looks types up there and not
// in the constant list.
CVFXEffectMap::CVFXEffectMap() { std::copy(std::begin(kListTypes), std::end(kListTypes), entry_types); }

void CVFXEffectMap::BuildEffects(CFXProcessor& slot) {
    for (int32_t i = 0; i < kEntryCount; ++i) BuildEntry(slot, i, kListTypes[i], nullptr);
}

// With 12 entries and 3 user ones the range starts at 9.
bool CVFXEffectMap::IsUserEntry(int32_t entry) const { return entry >= kEntryCount - kUserEntries && entry < kEntryCount; }

void CVFXEffectMap::UpdateEntryType(CFXProcessor& slot, int32_t entry, int32_t type) {
    const CEffect* old = slot.GetEffect(entry);
    if (!old) return;
    const char16_t* oldName = old->CAudioProcessingComponent::GetName();
    // The name is copied before BuildEntry makes the entry anew, since the pointer came from the
    // old effect and may not outlast it. A null name becomes an empty one.
    const std::u16string name = oldName ? oldName : u"";
    BuildEntry(slot, entry, type, name.c_str());
    const auto* first = std::find(std::begin(kListTypes), std::end(kListTypes), type);
    // The position in the list, not the entry: tremolo put into entry 10 gives 8.
    const auto position = static_cast<int32_t>(first - std::begin(kListTypes));
    // The knob values and the beat time belong to the slot's selected effect, so an entry that is
    // not selected is finished once it is built.
    if (entry != slot.GetSelected()) return;
    slot.ApplyDefaults(position);
    SetParam(0, slot, entry);
    // In free mode the slot's free time takes the place of its beat fraction.
    const BeatFraction time = slot.IsFreeMode() ? slot.GetFreeTime() : slot.GetBeatFraction();
    slot.ApplyBeatTime(time.numerator, time.denominator);
}

// Knob 1 has the same name for each type, and numbers outside 1 to 3 give an empty string. For
// delay, reverb, ring mod and tremolo knob 3 is a single space, and ApplyParam passes nothing on
// for it.
std::u16string CVFXEffectMap::GetParamName(int32_t which, float, int32_t type, int32_t) {
    if (which == 1) return u"DEPTH";
    if (which != 2 && which != 3) return {};
    const bool second = which == 2;
    switch (type) {
        case kEffectTypeDelay: return second ? u"FEEDBACK" : u" ";
        case kEffectTypeEcho: return second ? u"FEEDBACK" : u"FB FILT";
        case kEffectTypeReverb: return second ? u"ROOM SIZE" : u" ";
        case kEffectTypePhaser: return second ? u"COLOR(FB)" : u"Q";
        case kEffectTypeFlanger: return second ? u"LFO AMOUNT" : u"DELAY";
        case kEffectTypeRingMod: return second ? u"FREQ" : u" ";
        case kEffectTypeCrusher: return second ? u"SKEW" : u"LOW DRIVE";
        case kEffectTypeTremolo: return second ? u"TYPE" : u" ";
        case kEffectTypeModulatedLowPass:
        case kEffectTypeModulatedHighPass: return second ? u"RESONANCE" : u"LFO AMOUNT";
        case kEffectTypeRepeater:
        case kEffectTypeReverser: return second ? u"CHANCE" : u"COUNT";
        case kEffectTypeBraker: return second ? u"BRAKE CHANCE" : u"HOLD CHANCE";
        default: return second ? u"MOD" : u"X";
    }
}

std::u16string CVFXEffectMap::FormatParamValue(int32_t which, float x, int32_t type, int32_t) {
    return ValueText(which, x, type);
}

// Goes by the type now recorded for the entry: delay starts knob 2 at 0.15, phaser starts knobs 2
// and 3 at 1. Knob 1 and any other number give 0, as does an entry outside the list.
float CVFXEffectMap::GetDefaultParam(int32_t which, int32_t entry, int32_t) {
    if (entry < 0 || entry >= kEntryCount) return 0.0f;
    const int32_t type = entry_types[entry];
    switch (which) {
        case 2:
            if (type == kEffectTypeDelay) return 0.15f;
            if (type == kEffectTypePhaser || type == kEffectTypeRepeater || type == kEffectTypeReverser ||
                type == kEffectTypeBraker)
                return 1.0f;
            return 0.5f;
        case 3:
            if (type == kEffectTypePhaser) return 1.0f;
            if (type == kEffectTypeModulatedLowPass || type == kEffectTypeModulatedHighPass) return 0.0f;
            return 0.5f;
        default:
            return 0.0f;
    }
}

void CVFXEffectMap::ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount || which < 1 || which > 3) return;
    CEffect* effect = which == 1 ? slot.GetEffect(entry) : slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(entry);
    // The cast of a null effect is null too, so this one test covers a missing effect as well as
    // one that is not a stereo_processor.
    if (!dynamic_cast<stereo_processor*>(effect) || !stored) return;
    const int32_t type = effect->effect_type;
    // The third knob has nothing to set on these: no hand-over.
    if (which == 3 && (type == kEffectTypeDelay || type == kEffectTypeReverb || type == kEffectTypeRingMod ||
                       type == kEffectTypeTremolo || type == kEffectTypeBraker))
        return;
    // The test at the top limits which to 1, 2 or 3, so the last branch can only mean knob 3.
    const float x = which == 1 ? slot.param1 : which == 2 ? slot.param2 : slot.param3;
    ApplyToEffect(which, type, x, *stored, effect);
}

void CVFXEffectMap::ApplyNoteDuration(CFXProcessor& slot, int32_t numerator, int32_t denominator) {
    CEffect* effect = slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(slot.GetSelected());
    // The zero denominator is turned away before the fraction reaches BeatSyncedFrequency or
    // SetNoteDuration.
    if (!dynamic_cast<stereo_processor*>(effect) || !stored || denominator == 0) return;
    const int32_t type = effect->effect_type;
    const float bpm = effect->GetBPM();
    const float frequency = BeatSyncedFrequency(numerator, denominator, bpm);
    bool changed = true;
    // Both channels are changed in the stored settings themselves, so a later knob turn, which
    // starts from the same settings, keeps the new timing.
    for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
        switch (type) {
            case kEffectTypeDelay:
            case kEffectTypeEcho:
                // Delay and echo take the fraction and the tempo as a note duration, while the
                // other cases store the frequency worked out above. The cast passes over a channel
                // that is null or holds another settings class.
                if (auto* d = dynamic_cast<delay_spec*>(channel)) d->SetNoteDuration(bpm, numerator, denominator);
                break;
            case kEffectTypePhaser:
                if (auto* p = dynamic_cast<phaser_spec*>(channel)) p->lfo_frequency = frequency;
                break;
            case kEffectTypeFlanger:
                if (auto* f = dynamic_cast<flanger_spec*>(channel)) f->lfo_frequency = frequency;
                break;
            case kEffectTypeRingMod:
                if (auto* r = dynamic_cast<ringmod_spec*>(channel)) r->lfo_frequency = frequency;
                break;
            case kEffectTypeTremolo:
                if (auto* t = dynamic_cast<tremolo_spec*>(channel)) t->lfo_frequency = frequency;
                break;
            case kEffectTypeModulatedLowPass:
            case kEffectTypeModulatedHighPass:
                if (auto* m = dynamic_cast<modulated_filter_spec*>(channel)) m->lfo_frequency = frequency;
                break;
            case kEffectTypeRepeater:
            case kEffectTypeReverser:
                if (auto* r = dynamic_cast<repeater_spec*>(channel)) r->lfo_frequency = frequency;
                break;
            case kEffectTypeBraker:
                if (auto* b = dynamic_cast<braker_spec*>(channel)) b->lfo_frequency = frequency;
                break;
            default:
                // Types without a beat-timed setting, reverb and crusher among them, end here, and
                // the effect is not given its settings again.
                changed = false;
                break;
        }
    }
    // One hand-over after the loop, so left and right reach the effect together with the same
    // timing.
    if (changed) SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}
