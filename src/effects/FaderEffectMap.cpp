/*
 * Supplies a fixed list of seven effects and turns two knob values into their settings, labels and
 * value texts. BuildEffects makes one effect for each list position and keeps its left and right
 * specs; ApplyParam later edits those stored specs and passes them to the effect. The first knob
 * sets a beat time or a filter's resonance, the second the cutoff or how strongly the effect is
 * heard. The text methods use the same formulas as ApplyParam, so a change to one must be made in
 * the other.
 */
#include "effects/FaderEffectMap.h"

#include "effects/Delay.h"
#include "effects/FXProcessor.h"
#include "effects/Filter.h"
#include "effects/Flanger.h"
#include "effects/Lfo.h"
#include "effects/Phaser.h"
#include "effects/Repeater.h"

#include <algorithm>

namespace {

// The position in this list is the entry number used by BuildEffects, GetDefaultParam and
// ApplyParam, so reordering it renumbers the entries.
constexpr int32_t kListTypes[CFaderEffectMap::kEntryCount] = {
    kEffectTypeEcho,    kEffectTypeDelay,  kEffectTypeFlanger, kEffectTypeHighPass,
    kEffectTypeLowPass, kEffectTypePhaser, kEffectTypeRepeater};

struct CutoffTables {
    double highPass[128];
    double lowPass[128];
    CutoffTables() {
        MakeLogTable(highPass, 16000.0, 20.0);
        MakeLogTable(lowPass, 40.0, 22000.0);
    }
};

const CutoffTables& Cutoffs() {
    // Both tables are computed on the first call and shared by all maps; C++ guarantees that this
    // happens once even when threads arrive together.
    static const CutoffTables tables;
    return tables;
}

// The types whose first knob is a beat time.
bool TakesTime(int32_t type) {
    switch (type) {
        case kEffectTypeDelay:
        case kEffectTypePhaser:
        case kEffectTypeFlanger:
        case kEffectTypeEcho:
        case kEffectTypeRepeater:
            return true;
        default:
            return false;
    }
}

bool IsFilter(int32_t type) { return type == kEffectTypeHighPass || type == kEffectTypeLowPass; }

}  // namespace

CFaderEffectMap::CFaderEffectMap() { std::copy(std::begin(kListTypes), std::end(kListTypes), entry_types); }

// Echo and delay are in the list of entries too, but give false here.
bool CFaderEffectMap::IsFaderDrivenType(int32_t type) {
    switch (type) {
        case kEffectTypeHighPass:
        case kEffectTypeLowPass:
        case kEffectTypePhaser:
        case kEffectTypeFlanger:
        case kEffectTypeRepeater:
            return true;
        default:
            return false;
    }
}

// Stays at 1 up to x = 0.5, then falls in a straight line to 0 at x = 0.75 and remains there. For
// x = 0.6, y is 2.4 and the result is 0.6. The pieces meet at both corners, so the level does not
// jump.
float CFaderEffectMap::EchoFaderCurve(float x) {
    const float y = 4.0f * x;
    if (y > 3.0f) return 0.0f;
    if (y < 2.0f) return 1.0f;
    return 1.0f - (y - 2.0f);
}

// The clamp holds the cutoff between 1 and 22000 whatever the table lookup returns.
float CFaderEffectMap::HighPassCutoff(float x) { return std::clamp(LogTableAt(Cutoffs().highPass, x), 1.0f, 22000.0f); }

float CFaderEffectMap::LowPassCutoff(float x) { return std::clamp(LogTableAt(Cutoffs().lowPass, x), 1.0f, 22000.0f); }

void CFaderEffectMap::BuildEffects(CFXProcessor& slot) {
    for (int32_t i = 0; i < kEntryCount; ++i) {
        BuildEntry(slot, i, kListTypes[i], nullptr);
        stereo_processor_spec* stored = GetStoredSpec(i);
        // Only the repeater needs starting values beyond what BuildEntry sets; an entry without
        // stored specs is skipped.
        if (!stored || kListTypes[i] != kEffectTypeRepeater) continue;
        for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
            if (auto* repeats = dynamic_cast<repeater_spec*>(channel)) {
                repeats->repeat_count = 2.0f;
                repeats->chance = 1.0f;
            }
        }
    }
}

// The knob value is not used. Knob 3 gets a label made from the slot index, and a type that is
// neither timed nor a filter gets the placeholder for knobs 1 and 2.
std::u16string CFaderEffectMap::GetParamName(int32_t which, float, int32_t type, int32_t slotIndex) {
    if (which == 3) return FormatEffectText("P3 Hdr %.0f", slotIndex);
    if (which != 1 && which != 2) return {};
    if (TakesTime(type)) return which == 1 ? u"TIME" : u"";
    if (IsFilter(type)) return which == 1 ? u"RESONANCE" : u"CUTOFF";
    return u"ASSIGN ME";
}

std::u16string CFaderEffectMap::FormatParamValue(int32_t which, float x, int32_t type, int32_t slotIndex) {
    const double v = x;
    switch (which) {
        case 1:
            if (TakesTime(type)) {
                // The text shows the fraction that ApplyParam would use for the same knob
                // position, so 1 and 4 read as "1/4".
                const BeatFraction beats = SetBeatFromParam(type, x);
                return FormatEffectText("%.0f", beats.numerator) + u"/" + FormatEffectText("%.0f", beats.denominator);
            }
            // Same scale as the q set in ApplyParam: 0 shows 0.10, 0.5 shows 1.55 and 1 shows
            // 3.00.
            if (IsFilter(type)) return FormatEffectText("%1.2f", 2.9 * v + 0.1);
            return FormatEffectText("%3.1f%%", 100.0 * v);
        case 2:
            if (type == kEffectTypeHighPass) return FormatEffectText("%3.1f hz", HighPassCutoff(x));
            if (type == kEffectTypeLowPass) return FormatEffectText("%3.1f hz", LowPassCutoff(x));
            return u"";
        case 3:
            return FormatEffectText("P3 Val %.0f", slotIndex);
        default:
            return {};
    }
}

// An entry outside the list gives 0. Filters start at full resonance, echo and delay at 0.7; any
// knob other than the first starts in the middle, or at 1 for the repeater.
float CFaderEffectMap::GetDefaultParam(int32_t which, int32_t entry, int32_t) {
    if (entry < 0 || entry >= kEntryCount) return 0.0f;
    const int32_t type = entry_types[entry];
    if (which == 1) {
        if (IsFilter(type)) return 1.0f;
        if (type == kEffectTypePhaser || type == kEffectTypeFlanger || type == kEffectTypeRepeater) return 0.5f;
        return 0.7f;
    }
    return type == kEffectTypeRepeater ? 1.0f : 0.5f;
}

void CFaderEffectMap::ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount || (which != 1 && which != 2)) return;
    CEffect* effect = which == 1 ? slot.GetEffect(entry) : slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(entry);
    // Without an effect or stored specs the knob move is dropped.
    if (!effect || !stored) return;
    const int32_t type = effect->effect_type;
    if (which == 1) {
        const float x = slot.param1;
        const BeatFraction beats = SetBeatFromParam(entry_types[entry], x);
        const float bpm = effect->GetBPM();
        const float frequency = BeatSyncedFrequency(beats.numerator, beats.denominator, bpm);
        // The real type of each channel's spec decides which field is set, and a null channel
        // matches no cast. Delays take the beat fraction and tempo themselves; phaser, flanger and
        // repeater take the frequency worked out from them.
        for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
            if (auto* d = dynamic_cast<delay_spec*>(channel)) {
                d->SetNoteDuration(bpm, beats.numerator, beats.denominator);
            } else if (auto* f = dynamic_cast<filter_spec*>(channel)) {
                f->q = x * 2.9f + 0.1f;
            } else if (auto* p = dynamic_cast<phaser_spec*>(channel)) {
                p->lfo_frequency = frequency;
            } else if (auto* fl = dynamic_cast<flanger_spec*>(channel)) {
                fl->lfo_frequency = frequency;
            } else if (auto* r = dynamic_cast<repeater_spec*>(channel)) {
                r->lfo_frequency = frequency;
            }
        }
        // The effect is given the specs once both channels have been changed, so left and right
        // move together.
        SetStereoSpec(effect, stored->left_spec, stored->right_spec);
        return;
    }
    const float x = slot.param2;
    // Delay wet, phaser feedback and flanger feedback fade out over the lower half of the travel
    // and are 0 from the middle up.
    const bool lowerHalf = 2.0f * x <= 1.0f;
    for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
        if (auto* d = dynamic_cast<delay_spec*>(channel)) {
            // The dry signal stays at full level at every position; only the wet part follows the
            // knob.
            d->dry = 1.0f;
            if (type == kEffectTypeEcho) {
                d->wet = EchoFaderCurve(x);
                d->feedback = 1.3000001f;
            } else {
                // At x = 0.25 the wet level is 0.5, and it reaches 0 at x = 0.5, where the two
                // halves join without a step.
                d->wet = lowerHalf ? 1.0f - 2.0f * x : 0.0f;
            }
        } else if (auto* f = dynamic_cast<filter_spec*>(channel)) {
            f->mix = 1.0f;
            f->cutoff = type == kEffectTypeHighPass ? HighPassCutoff(x) : LowPassCutoff(x);
        } else if (auto* p = dynamic_cast<phaser_spec*>(channel)) {
            // Feedback runs from 0.95 at x = 0 through 0.475 at 0.25 to 0 at 0.5, while the wet
            // level falls more slowly and reaches 0 only at x = 1.
            p->feedback = lowerHalf ? 0.95f - 2.0f * x * 0.95f : 0.0f;
            p->wet = 1.0f - x;
        } else if (auto* fl = dynamic_cast<flanger_spec*>(channel)) {
            fl->wet = 1.0f - x;
            // The same fade as the phaser's feedback but from 0.9, so x = 0.25 gives 0.45.
            fl->feedback = lowerHalf ? 0.9f - 2.0f * x * 0.9f : 0.0f;
        } else if (auto* r = dynamic_cast<repeater_spec*>(channel)) {
            r->level = 1.0f - x;
            r->repeat_count = x;
        }
    }
    SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}
