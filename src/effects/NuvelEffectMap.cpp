/*
 * Turns a slot's single main value into three effect parameters and writes them into the settings
 * of the slot's effect. A table built once holds, per effect type, a straight line for each driven
 * parameter, and CurveValue reads a point on it. ApplyMain, ApplyParam and ApplyNoteDuration all
 * work from an entry's stored left and right settings, so a change made by one is still there when
 * the next hands them over. An entry has to be built first: with no stereo effect or no stored
 * settings in place, these three return without touching anything.
 */
#include "effects/NuvelEffectMap.h"

#include "effects/Delay.h"
#include "effects/FXProcessor.h"
#include "effects/Filter.h"
#include "effects/Flanger.h"
#include "effects/Lfo.h"
#include "effects/ModulatedFilter.h"
#include "effects/Phaser.h"
#include "effects/Reverb.h"

#include <algorithm>
#include <cmath>

namespace {

// The position in this list is the entry index used throughout, so reordering it changes which
// effect an index builds.
constexpr int32_t kEntryTypes[CNuvelEffectMap::kEntryCount] = {
    kEffectTypeModulatedHighPass, kEffectTypeModulatedLowPass, kEffectTypeFlanger,
    kEffectTypePhaser,            kEffectTypeEcho,             kEffectTypeReverb};

// The curves of the types 0..11 (only the six of the list are filled).
struct CurveTable {
    CNuvelEffectMap::TypeCurves types[12];
    CurveTable() {
        // The numbers come in pairs: the value at A, then A, the value at B, then B; k counts from
        // 0. Echo's k = 1 row thus gives 1.0 at main 0.915, falling to 0.215 at main 0.295.
        auto set = [this](int32_t type, int32_t k, bool on, float start, float a, float end, float b, float fallback) {
            CNuvelEffectMap::TypeCurves& t = types[type];
            t.curve_on[k] = on;
            t.curve_start[k] = start;
            t.curve_point_a[k] = a;
            t.curve_end[k] = end;
            t.curve_point_b[k] = b;
            // With the curve off this is the parameter's constant value. With it on, CurveValue
            // ignores it and only GetDefaultParam reports it; those rows repeat the value at B, so
            // the default matches the low end of the knob.
            t.default_param[k] = fallback;
        };
        set(kEffectTypeReverb, 0, true, 0.789878f, 1.0f, 0.0f, 0.0f, 0.0f);
        set(kEffectTypeReverb, 1, false, 0, 0, 0, 0, 0.75f);
        set(kEffectTypeReverb, 2, false, 0, 0, 0, 0, 0.0f);
        set(kEffectTypePhaser, 0, true, 1.0f, 0.67f, 0.0f, 0.0f, 0.0f);
        set(kEffectTypePhaser, 1, true, 0.657991f, 0.985f, 0.205563f, 0.27f, 0.205563f);
        set(kEffectTypePhaser, 2, true, 0.368636f, 1.0f, 0.603636f, 0.49f, 0.603636f);
        set(kEffectTypeFlanger, 0, true, 1.0f, 0.625f, 0.0f, 0.0f, 0.0f);
        set(kEffectTypeFlanger, 1, true, 0.52f, 1.0f, 0.34f, 0.79f, 0.34f);
        set(kEffectTypeFlanger, 2, true, 0.117365f, 1.0f, 0.167365f, 0.795f, 0.167365f);
        set(kEffectTypeEcho, 0, true, 1.0f, 0.395f, 0.0f, 0.0f, 0.0f);
        set(kEffectTypeEcho, 1, true, 1.0f, 0.915f, 0.215f, 0.295f, 0.215f);
        set(kEffectTypeEcho, 2, true, 0.67f, 1.0f, 0.205f, 0.695f, 0.205f);
        set(kEffectTypeModulatedLowPass, 0, true, 0.75f, 1.0f, 0.0f, 0.0f, 0.0f);
        set(kEffectTypeModulatedLowPass, 1, false, 0, 0, 0, 0, 1.0f);
        set(kEffectTypeModulatedLowPass, 2, false, 0, 0, 0, 0, 0.0f);
        set(kEffectTypeModulatedHighPass, 0, true, 0.85f, 1.0f, 0.0f, 0.0f, 0.0f);
        set(kEffectTypeModulatedHighPass, 1, false, 0, 0, 0, 0, 1.0f);
        set(kEffectTypeModulatedHighPass, 2, false, 0, 0, 0, 0, 0.0f);
        // Types not set here keep a factor of 1.
        types[kEffectTypePhaser].beat_factor = 8;
        types[kEffectTypeFlanger].beat_factor = 8;
    }
};

// The table is built on the first call and only read afterwards; the language makes that first
// construction safe between threads.
const CurveTable& TheCurves() {
    static const CurveTable table;
    return table;
}

}  // namespace

CNuvelEffectMap::CNuvelEffectMap() { std::copy(std::begin(kEntryTypes), std::end(kEntryTypes), entry_types); }

const CNuvelEffectMap::TypeCurves& CNuvelEffectMap::Curves(int32_t type) {
    // Stands in for a type outside the table: its curves are off and its defaults 0, so CurveValue
    // gives 0 and the beat factor stays 1.
    static const TypeCurves kNone;
    return type >= 0 && type < 12 ? TheCurves().types[type] : kNone;
}

// Linear between the two points and held flat beyond them. For echo's first parameter (1.0 at
// 0.395, 0.0 at 0), main 0.1975 gives span -0.395, share 0.5 and the result 0.5; any main from
// 0.395 up gives 1.0.
float CNuvelEffectMap::CurveValue(int32_t type, int32_t which, float main) {
    const TypeCurves& t = Curves(type);
    // A number outside 1..3 reads the nearest parameter instead of running off the arrays.
    const int32_t k = std::clamp(which, 1, 3) - 1;
    if (!t.curve_on[k]) return t.default_param[k];
    // Negative in the table's active rows, since A lies above B; the division below still gives a
    // share that grows from A towards B.
    const float span = t.curve_point_b[k] - t.curve_point_a[k];
    const float share = span != 0.0f ? std::clamp((main - t.curve_point_a[k]) / span, 0.0f, 1.0f) : 0.0f;
    return t.curve_start[k] + (t.curve_end[k] - t.curve_start[k]) * share;
}

void CNuvelEffectMap::PopulateNames(CFXProcessor& slot) {
    for (int32_t i = 0; i < kEntryCount; ++i) {
        const char* name = EffectNameFromType(entry_types[i]);
        // Widens char by char without decoding, which suits plain ASCII names only.
        slot.SetEntryName(i, std::u16string(name, name + std::char_traits<char>::length(name)));
        // Indexed by entry alone, so the types stored here are not kept per slot.
        gCurrentEffectTypes[i].store(entry_types[i]);
    }
}

void CNuvelEffectMap::BuildEffects(CFXProcessor& slot) {
    for (int32_t i = 0; i < kEntryCount; ++i) RebuildEffect(slot, i);
}

void CNuvelEffectMap::RebuildEffect(CFXProcessor& slot, int32_t entry) {
    if (entry >= 0 && entry < kEntryCount) BuildEntry(slot, entry, entry_types[entry], nullptr);
}

// An unknown type still gets a general label, while a number outside 1..3 gets an empty string.
std::u16string CNuvelEffectMap::GetParamName(int32_t which, float, int32_t type, int32_t) {
    switch (which) {
        case 1:
            return u"DEPTH";
        case 2:
            switch (type) {
                case kEffectTypeReverb: return u"ROOM SIZE";
                case kEffectTypePhaser: return u"COLOR(FB)";
                case kEffectTypeFlanger: return u"LFO AMOUNT";
                case kEffectTypeEcho: return u"FEEDBACK";
                case kEffectTypeModulatedLowPass:
                case kEffectTypeModulatedHighPass: return u"RESONANCE";
                default: return u"MOD";
            }
        case 3:
            switch (type) {
                case kEffectTypeReverb: return u" ";
                case kEffectTypePhaser: return u"Q";
                case kEffectTypeFlanger: return u"DELAY";
                case kEffectTypeEcho: return u"FB FILT";
                case kEffectTypeModulatedLowPass:
                case kEffectTypeModulatedHighPass: return u"LFO AMOUNT";
                default: return u"X";
            }
        default:
            return {};
    }
}

std::u16string CNuvelEffectMap::FormatParamValue(int32_t which, float x, int32_t type, int32_t) {
    return ValueText(which, x, type);
}

float CNuvelEffectMap::GetDefaultParam(int32_t which, int32_t entry, int32_t) {
    if (entry < 0 || entry >= kEntryCount || which < 1 || which > 3) return 0.0f;
    // Parameters are numbered from 1, the arrays from 0.
    return Curves(entry_types[entry]).default_param[which - 1];
}

BeatFraction CNuvelEffectMap::GetBeatFraction(int32_t, int32_t index) {
    // The clamp keeps the index within 0..9, so the table of fractions needs at least kBeatCount
    // elements.
    return gNuvelBeatFractions[std::clamp(index, 0, kBeatCount - 1)];
}

void CNuvelEffectMap::SetParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (which == 0)
        ApplyMain(slot, entry);
    else
        CEffectMap::SetParam(which, slot, entry);
}

void CNuvelEffectMap::ApplyMain(CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount) return;
    CEffect* effect = slot.GetEffect(entry);
    stereo_processor_spec* stored = GetStoredSpec(entry);
    // The cast of a null pointer is null, so an empty position also leaves here, before the slot's
    // three parameters are overwritten.
    if (!dynamic_cast<stereo_processor*>(effect) || !stored) return;
    // The type comes from the effect actually installed, so the curves match the settings being
    // edited.
    const int32_t type = effect->effect_type;
    const float values[3] = {CurveValue(type, 1, slot.main_value), CurveValue(type, 2, slot.main_value),
                             CurveValue(type, 3, slot.main_value)};
    slot.param1 = values[0];
    slot.param2 = values[1];
    slot.param3 = values[2];
    for (int32_t k = 0; k < 3; ++k) {
        // Reverb depth is applied to the stereo settings as a whole, not to one channel at a time,
        // so it skips the per-channel calls below.
        if (k == 0 && type == kEffectTypeReverb) {
            ApplyReverbDepth(values[0], *stored);
            continue;
        }
        ApplyToChannel(k + 1, type, values[k], stored->left_spec);
        ApplyToChannel(k + 1, type, values[k], stored->right_spec);
    }
    // Handed over once, after the loop, so the effect never receives a mix of new and old
    // parameters.
    SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}

void CNuvelEffectMap::ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount || which < 1 || which > 3) return;
    // Parameter 1 acts on the entry's effect, 2 and 3 on the selected one.
    CEffect* effect = which == 1 ? slot.GetEffect(entry) : slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(entry);
    if (!dynamic_cast<stereo_processor*>(effect) || !stored) return;
    // The value is not an argument: the caller must have put it in the slot beforehand.
    const float x = which == 1 ? slot.param1 : which == 2 ? slot.param2 : slot.param3;
    ApplyToEffect(which, effect->effect_type, x, *stored, effect);
}

void CNuvelEffectMap::ApplyNoteDuration(CFXProcessor& slot, int32_t numerator, int32_t denominator) {
    CEffect* effect = slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(slot.GetSelected());
    // A zero denominator is turned away before any tempo is worked out.
    if (!dynamic_cast<stereo_processor*>(effect) || !stored || denominator == 0) return;
    const int32_t type = effect->effect_type;
    // For a phaser or flanger a choice of 1/4 becomes 8/4; for an echo or a filter it stays 1/4.
    const int32_t n = numerator * Curves(type).beat_factor;
    const float bpm = effect->GetBPM();
    if (type == kEffectTypeEcho) {
        for (processor_spec* channel : {stored->left_spec, stored->right_spec})
            if (auto* echo = dynamic_cast<delay_spec*>(channel)) echo->SetNoteDuration(bpm, n, denominator);
    }
    if (type == kEffectTypePhaser || type == kEffectTypeFlanger) {
        const float frequency = BeatSyncedFrequency(n, denominator, bpm);
        for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
            // The casts pick the field by the settings' real class, so a channel of another class
            // is left as it is.
            if (auto* phase = dynamic_cast<phaser_spec*>(channel)) phase->lfo_frequency = frequency;
            if (auto* flange = dynamic_cast<flanger_spec*>(channel)) flange->lfo_frequency = frequency;
        }
    }
    if (type == kEffectTypeModulatedLowPass || type == kEffectTypeModulatedHighPass) {
        for (processor_spec* channel : {stored->left_spec, stored->right_spec})
            if (auto* swept = dynamic_cast<modulated_filter_spec*>(channel)) swept->lfo_frequency = BeatSyncedFrequency(n, denominator, bpm);
    }
    // Reached for reverb too, whose settings go back unchanged because no branch above applies to
    // it.
    SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}
