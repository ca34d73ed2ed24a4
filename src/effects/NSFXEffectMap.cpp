/*
 * Translates the two knobs of an effect slot into settings for the twelve effects of a fixed list,
 * and supplies the names, texts and defaults shown for them. BuildEffects creates the entries, and
 * ApplyParam then edits an entry's stored stereo settings in place and sends both sides to the
 * effect. Because the stored settings persist, each knob changes its own fields and keeps what the
 * other has set. The first knob works mainly through ApplyMixToChannel, the second through a beat
 * fraction or a direct value.
 */
#include "effects/NSFXEffectMap.h"

#include "effects/Braker.h"
#include "effects/Crusher.h"
#include "effects/Delay.h"
#include "effects/EffectsWindowHook.h"
#include "effects/FXProcessor.h"
#include "effects/Filter.h"
#include "effects/Flanger.h"
#include "effects/Phaser.h"
#include "effects/Repeater.h"
#include "effects/Reverb.h"
#include "effects/Tremolo.h"

#include <algorithm>
#include <cmath>

namespace {

// The order sets the entry numbers used by every method that takes an entry.
constexpr int32_t kListTypes[CNSFXEffectMap::kEntryCount] = {
    kEffectTypeDelay,   kEffectTypeEcho,    kEffectTypeReverb,   kEffectTypeHighPass,
    kEffectTypeLowPass, kEffectTypePhaser,  kEffectTypeFlanger,  kEffectTypeTremolo,
    kEffectTypeRepeater, kEffectTypeReverser, kEffectTypeBraker, kEffectTypeCrusher};

struct CutoffTables {
    double highPass[128];
    double lowPass[128];
    CutoffTables() {
        // The high-pass table rises and the low-pass table falls, so turning the knob up removes
        // more of the sound in both cases.
        MakeLogTable(highPass, 20.0, 16000.0);
        MakeLogTable(lowPass, 22000.0, 40.0);
    }
};

const CutoffTables& Cutoffs() {
    static const CutoffTables tables;
    return tables;
}

// Feedback stays at 0 over the first half of the knob, where the wet level is still rising, and
// then grows: 0.75 gives 0.25 and 1 gives 0.5. The echo's curve has the same shape but ends at
// 0.685.
float DelayFeedbackCurve(float x) { return 2.0f * x <= 1.0f ? 0.0f : (2.0f * x - 1.0f) * 0.5f; }
float EchoFeedbackCurve(float x) { return 2.0f * x <= 1.0f ? 0.0f : (2.0f * x - 1.0f) * 0.685f; }
// Fades the filter in over the first twentieth of the travel, so 0.02 gives a mix of 0.4, and
// leaves it fully in beyond that.
float FilterMixCurve(float x) { return x <= 0.05f ? x * 20.0f : 1.0f; }

// For these types the second knob picks a note length; GetParamName and FormatParamValue both rely
// on this list.
bool FollowsBeats(int32_t type) {
    switch (type) {
        case kEffectTypeDelay:
        case kEffectTypeEcho:
        case kEffectTypePhaser:
        case kEffectTypeFlanger:
        case kEffectTypeTremolo:
        case kEffectTypeRepeater:
        case kEffectTypeReverser:
        case kEffectTypeBraker:
            return true;
        default:
            return false;
    }
}

}  // namespace

CNSFXEffectMap::CNSFXEffectMap() { std::copy(std::begin(kListTypes), std::end(kListTypes), entry_types); }

float CNSFXEffectMap::HighPassCutoff(float x) { return std::clamp(LogTableAt(Cutoffs().highPass, x), 1.0f, 22000.0f); }

float CNSFXEffectMap::LowPassCutoff(float x) { return std::clamp(LogTableAt(Cutoffs().lowPass, x), 1.0f, 22000.0f); }

int32_t CNSFXEffectMap::RingLeds(float x) {
    // std::clamp lets a NaN through, and converting one to an integer is undefined, so it is
    // turned into 0 first. The result runs from 0 to 10: 0.47 gives 4.
    const float held = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    return static_cast<int32_t>(held * 10.0f);
}

void CNSFXEffectMap::BuildEffects(CFXProcessor& slot) {
    for (int32_t i = 0; i < kEntryCount; ++i) {
        BuildEntry(slot, i, kListTypes[i], nullptr);
        stereo_processor_spec* stored = GetStoredSpec(i);
        if (!stored || (kListTypes[i] != kEffectTypeRepeater && kListTypes[i] != kEffectTypeReverser)) continue;
        // Both sides are set in the stored settings, whose values ApplyParam passes on with the
        // next knob change.
        for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
            if (auto* repeats = dynamic_cast<repeater_spec*>(channel)) {
                repeats->repeat_count = 0.0f;
                repeats->level = 1.0f;
            }
        }
    }
}

std::u16string CNSFXEffectMap::GetParamName(int32_t which, float, int32_t type, int32_t) {
    const bool chance = type == kEffectTypeRepeater || type == kEffectTypeReverser || type == kEffectTypeBraker;
    switch (which) {
        case 1:
            return chance ? u"CHANCE" : u"FX MIX";
        case 2:
            if (FollowsBeats(type)) return u"TIME";
            if (type == kEffectTypeReverb) return u"ROOM SIZE";
            if (type == kEffectTypeHighPass || type == kEffectTypeLowPass) return u"RESONANCE";
            if (type == kEffectTypeCrusher) return u"SKEW";
            return u"FX PARAM";
        case 3:
            return u"P3";
        default:
            return {};
    }
}

std::u16string CNSFXEffectMap::FormatParamValue(int32_t which, float x, int32_t type, int32_t) {
    const double v = x;
    // Only the second knob has units that depend on the type; any other parameter reads as a
    // percentage, so 0.5 gives 50.0%.
    if (which != 2) return FormatEffectText("%3.1f%%", 100.0 * v);
    if (FollowsBeats(type)) {
        const BeatFraction beats = SetBeatFromParam(type, x);
        return FormatEffectText("%.0f", beats.numerator) + u"/" + FormatEffectText("%.0f", beats.denominator);
    }
    if (type == kEffectTypeReverb) return FormatEffectText("%3.1f", 99.0 * v + 1.0);
    // Uses the same mapping as the q in ApplyParam, so the text matches the filter: 0.5 shows
    // 1.55. A change to one needs the same change in the other.
    if (type == kEffectTypeHighPass || type == kEffectTypeLowPass) return FormatEffectText("%1.2f", 2.9 * v + 0.1);
    return FormatEffectText("%3.1f%%", 100.0 * v);
}

float CNSFXEffectMap::GetDefaultParam(int32_t which, int32_t entry, int32_t) {
    // An entry outside the list gives 0 and never reaches the array.
    if (entry < 0 || entry >= kEntryCount) return 0.0f;
    const int32_t type = entry_types[entry];
    switch (which) {
        case 2:
            // These are knob positions, not beat counts; SetBeatFromParam turns them into
            // fractions when they are applied.
            if (type == kEffectTypeDelay || type == kEffectTypeEcho) return 0.64f;
            if (type == kEffectTypePhaser || type == kEffectTypeFlanger) return 0.73f;
            return 0.47f;
        case 3:
            return type == kEffectTypeRepeater || type == kEffectTypeReverser || type == kEffectTypeBraker ? 1.0f : 0.5f;
        default:
            return 0.0f;
    }
}

// Finds the effect from the actual type of the channel settings, so a null or unknown channel
// matches no branch and stays unchanged. The type argument only separates effects that share a
// settings class, such as delay and echo.
void CNSFXEffectMap::ApplyMixToChannel(int32_t type, float x, processor_spec* channel) {
    // Reaches 1 at half travel. For a delay, 0.25 gives a wet level of 0.5 without feedback, and
    // 0.75 gives a full wet level with 0.25 feedback.
    const float twice = std::min(2.0f * x, 1.0f);
    if (auto* d = dynamic_cast<delay_spec*>(channel)) {
        d->dry = 1.0f;
        d->wet = twice;
        if (type == kEffectTypeEcho) {
            d->send = twice;
            d->feedback = EchoFeedbackCurve(x);
        } else {
            d->feedback = DelayFeedbackCurve(x);
        }
    } else if (auto* f = dynamic_cast<filter_spec*>(channel)) {
        f->mix = FilterMixCurve(x);
        f->cutoff = type == kEffectTypeHighPass ? HighPassCutoff(x) : LowPassCutoff(x);
    } else if (auto* p = dynamic_cast<phaser_spec*>(channel)) {
        // At 0.25 the split is 0.75 dry to 0.25 wet. From 0.5 on the levels hold and only the
        // feedback still grows, from 0.175 to 0.25 at full travel.
        if (x < 0.5f) {
            p->dry = 1.0f - x;
            p->wet = x;
            p->feedback = 0.095f;
        } else {
            p->dry = 0.0f;
            p->wet = 0.5f;
            p->feedback = x * 0.15f + 0.1f;
        }
        p->q = PhaserQFromParam(0.1f);
    } else if (auto* fl = dynamic_cast<flanger_spec*>(channel)) {
        fl->wet = twice;
        fl->feedback = FlangerFeedbackCurve(x);
        fl->delay_ms = FlangerDelayFromParam(0.25f);
    } else if (auto* t = dynamic_cast<tremolo_spec*>(channel)) {
        t->depth = x;
    } else if (auto* c = dynamic_cast<crusher_spec*>(channel)) {
        c->offset = 0.25f;
        c->scale = x;
        c->mix = std::min(x, 1.0f);
    } else if (auto* r = dynamic_cast<repeater_spec*>(channel)) {
        r->chance = x;
    } else if (auto* b = dynamic_cast<braker_spec*>(channel)) {
        b->level = 1.0f;
        b->chance = x;
    }
}

void CNSFXEffectMap::UpdateRingLeds(CFXProcessor& slot) {
    const EffectsWindowHook* hook = GetEffectsWindowHook();
    if (!hook || !hook->setKnobScaledValue) return;
    // The hook hands the knob's change to the GUI thread: this runs on the MIDI thread too.
    const char16_t* knob = slot.GetUnit() == 1 ? u"NSFX Right Ring LED" : u"NSFX Left Ring LED";
    // The added 1 keeps the value above zero even with the knob at rest: 0.47 gives 4, which is
    // sent as 5 / 127.
    hook->setKnobScaledValue(knob, static_cast<float>(RingLeds(slot.param2) + 1) / 127.0f);
}

// Handles the first and second knob; any other number changes nothing, as does an entry outside
// the list.
void CNSFXEffectMap::ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount) return;
    if (which == 1) {
        CEffect* effect = slot.GetEffect(entry);
        stereo_processor_spec* stored = GetStoredSpec(entry);
        if (!effect || !stored) return;
        const int32_t type = effect->effect_type;
        const float x = slot.param1;
        // The reverb takes the stereo settings as a whole, while the other types are set one side
        // at a time with the same value, so both channels stay alike.
        if (type == kEffectTypeReverb) {
            ApplyReverbDepth(x, *stored);
        } else {
            ApplyMixToChannel(type, x, stored->left_spec);
            ApplyMixToChannel(type, x, stored->right_spec);
        }
        SetStereoSpec(effect, stored->left_spec, stored->right_spec);
        return;
    }
    if (which != 2) return;
    // Comes before the checks on effect and settings, so the ring follows the knob even when there
    // is nothing to apply.
    UpdateRingLeds(slot);
    const int32_t type = entry_types[entry];
    const BeatFraction beats = SetBeatFromParam(type, slot.param2);
    CEffect* effect = slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(entry);
    // The cast also fails on a null effect, so this one test covers both a missing effect and one
    // that isn't stereo, ahead of the GetBPM call.
    if (!dynamic_cast<stereo_processor*>(effect) || !stored) return;
    const float bpm = effect->GetBPM();
    // One LFO cycle lasts the chosen fraction of a beat: 1/1 at 120 bpm gives 2 Hz. The modulated
    // and the repeating effects below share this value.
    const float frequency = BeatSyncedFrequency(beats.numerator, beats.denominator, bpm);
    const float x = slot.param2;
    for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
        if (auto* d = dynamic_cast<delay_spec*>(channel)) {
            if (type == kEffectTypeEcho) d->filter_frequency = EchoFilterFreqFromParam(0.5f);
            // A delay takes the tempo and the fraction themselves instead of a frequency.
            d->SetNoteDuration(bpm, beats.numerator, beats.denominator);
        } else if (auto* r = dynamic_cast<new_fdn_reverb_spec*>(channel)) {
            r->room_size = x;
        } else if (auto* f = dynamic_cast<filter_spec*>(channel)) {
            // Maps 0..1 to a q from 0.1 to 3.0, so the clamp only acts on knob values outside that
            // range.
            f->q = std::clamp(x * 2.9f + 0.1f, 0.01f, 100.0f);
        } else if (auto* p = dynamic_cast<phaser_spec*>(channel)) {
            p->lfo_frequency = frequency;
            // ApplyMixToChannel writes q too, from 0.1, so the knob moved last decides it. The
            // flanger's delay_ms behaves the same way.
            p->q = PhaserQFromParam(0.5f);
        } else if (auto* fl = dynamic_cast<flanger_spec*>(channel)) {
            fl->lfo_frequency = frequency;
            fl->delay_ms = FlangerDelayFromParam(0.5f);
        } else if (auto* t = dynamic_cast<tremolo_spec*>(channel)) {
            t->lfo_frequency = frequency;
        } else if (auto* c = dynamic_cast<crusher_spec*>(channel)) {
            c->amount = x;
        } else if (auto* rp = dynamic_cast<repeater_spec*>(channel)) {
            rp->lfo_frequency = frequency;
        } else if (auto* b = dynamic_cast<braker_spec*>(channel)) {
            b->lfo_frequency = frequency;
        }
    }
    SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}
