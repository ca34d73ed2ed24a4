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

// The right channel's lfo runs this share of a cycle ahead of the left's.
constexpr float kRightLfoPhase = 0.234375f;

constexpr int32_t kEntryTypes[CNuvelEffectMap::kEntryCount] = {
    kEffectTypeModulatedHighPass, kEffectTypeModulatedLowPass, kEffectTypeFlanger,
    kEffectTypePhaser,            kEffectTypeEcho,             kEffectTypeReverb};

// The curves of the types 0..11 (only the six of the list are filled).
struct CurveTable {
    CNuvelEffectMap::TypeCurves types[12];
    CurveTable() {
        auto set = [this](int32_t type, int32_t k, bool on, float start, float a, float end, float b, float fallback) {
            CNuvelEffectMap::TypeCurves& t = types[type];
            t.curve_on[k] = on;
            t.curve_start[k] = start;
            t.curve_point_a[k] = a;
            t.curve_end[k] = end;
            t.curve_point_b[k] = b;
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
        types[kEffectTypePhaser].beat_factor = 8;
        types[kEffectTypeFlanger].beat_factor = 8;
    }
};

const CurveTable& TheCurves() {
    static const CurveTable table;
    return table;
}

// A 128-step table from lo to hi, indexed by (x x 127) truncated and masked to 0..127.
float LogTableValue(const double (&table)[128], float x) {
    if (std::isnan(x)) x = 0.0f;
    const int32_t index = static_cast<int32_t>(std::clamp(x * 127.0, -1.0e6, 1.0e6)) & 127;
    return static_cast<float>(table[index]);
}

struct LogTables {
    double phaserQ[128];
    double flangerDelay[128];
    LogTables() {
        MakeLogTable(phaserQ, static_cast<double>(0.01f), static_cast<double>(0.2f));
        MakeLogTable(flangerDelay, 0.5, 10.0);
    }
};

const LogTables& TheLogTables() {
    static const LogTables tables;
    return tables;
}

}  // namespace

CNuvelEffectMap::CNuvelEffectMap() { std::copy(std::begin(kEntryTypes), std::end(kEntryTypes), entry_types); }

const CNuvelEffectMap::TypeCurves& CNuvelEffectMap::Curves(int32_t type) {
    static const TypeCurves kNone;
    return type >= 0 && type < 12 ? TheCurves().types[type] : kNone;
}

float CNuvelEffectMap::CurveValue(int32_t type, int32_t which, float main) {
    const TypeCurves& t = Curves(type);
    const int32_t k = std::clamp(which, 1, 3) - 1;
    if (!t.curve_on[k]) return t.default_param[k];
    const float span = t.curve_point_b[k] - t.curve_point_a[k];
    const float share = span != 0.0f ? std::clamp((main - t.curve_point_a[k]) / span, 0.0f, 1.0f) : 0.0f;
    return t.curve_start[k] + (t.curve_end[k] - t.curve_start[k]) * share;
}

float CNuvelEffectMap::PhaserQFromParam(float x) { return LogTableValue(TheLogTables().phaserQ, x); }

float CNuvelEffectMap::FlangerDelayFromParam(float x) { return LogTableValue(TheLogTables().flangerDelay, x); }

float CNuvelEffectMap::FlangerFeedbackCurve(float x) {
    const float y = 3.0f * x;
    if (y <= 1.0f) return 0.0f;
    if (y <= 2.0f) return (y - 1.0f) * 0.5f;
    return (y - 2.0f) * 0.39999998f + 0.5f;
}

void CNuvelEffectMap::PopulateNames(CFXProcessor& slot) {
    for (int32_t i = 0; i < kEntryCount; ++i) {
        const char* name = EffectNameFromType(entry_types[i]);
        slot.SetEntryName(i, std::u16string(name, name + std::char_traits<char>::length(name)));
        gCurrentEffectTypes[i].store(entry_types[i]);
    }
}

void CNuvelEffectMap::BuildEffects(CFXProcessor& slot) {
    for (int32_t i = 0; i < kEntryCount; ++i) RebuildEffect(slot, i);
}

void CNuvelEffectMap::RebuildEffect(CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount) return;
    const int32_t type = entry_types[entry];
    stereo_processor_spec* stored = NewStoredSpec(entry, slot.GetSampleRate());
    CEffect* effect = nullptr;
    switch (type) {
        case kEffectTypeModulatedLowPass:
            if (stored) SetDefaultStereoModulatedFilterSpec(*stored);
            effect = new stereo_modulated_filter();
            break;
        case kEffectTypeModulatedHighPass: {
            stereo_processor_spec highPass;
            highPass.rate = slot.GetSampleRate();
            SetDefaultStereoModulatedFilterSpec(highPass);
            for (processor_spec* channel : {highPass.left_spec, highPass.right_spec})
                static_cast<modulated_filter_spec*>(channel)->type = 1;
            if (stored) stored->SetChannelSpecs(highPass.left_spec, highPass.right_spec);
            effect = new stereo_modulated_filter(highPass);
            break;
        }
        case kEffectTypeEcho:
            if (stored) SetDefaultStereoDelaySpec(*stored, stored->rate);
            effect = new stereo_echo();
            break;
        case kEffectTypeReverb:
            if (stored) SetDefaultStereoReverbSpec(*stored);
            effect = new stereo_new_fdn_reverb();
            break;
        case kEffectTypePhaser:
            if (stored) {
                SetDefaultStereoPhaserSpec(*stored);
                static_cast<phaser_spec*>(stored->right_spec)->lfo_phase = kRightLfoPhase;
            }
            effect = new stereo_phaser(stored);
            break;
        case kEffectTypeFlanger:
            if (stored) {
                SetDefaultStereoFlangerSpec(*stored);
                static_cast<flanger_spec*>(stored->right_spec)->lfo_phase = kRightLfoPhase;
            }
            effect = new stereo_flanger();
            break;
        default:
            // Every other type has no effect here.
            break;
    }
    if (effect) {
        effect->effect_type = type;
        const char* name = EffectNameFromType(type);
        const std::u16string wide(name, name + std::char_traits<char>::length(name));
        effect->SetName(wide.c_str());
    }
    slot.ReplaceEffect(entry, effect);
}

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
    const double v = x;
    if (which == 1) return FormatEffectText("%3.1f%%", 100.0 * v);
    if (which == 2) {
        switch (type) {
            case kEffectTypeReverb: return FormatEffectText("%3.1f", 99.0 * v + 1.0);
            case kEffectTypePhaser: return FormatEffectText("%1.3f", 0.95 * v);
            case kEffectTypeModulatedLowPass:
            case kEffectTypeModulatedHighPass: return FormatEffectText("%1.2f", 2.9 * v + 0.1);
            default: return FormatEffectText("%3.1f%%", 100.0 * v);
        }
    }
    if (which == 3) {
        switch (type) {
            case kEffectTypeReverb: return u" ";
            case kEffectTypePhaser: return FormatEffectText("%0.3f", PhaserQFromParam(x));
            case kEffectTypeFlanger: return FormatEffectText("%0.3f", FlangerDelayFromParam(x));
            case kEffectTypeEcho: return FormatEffectText("%4.1f hz", EchoFilterFreqFromParam(x));
            default: return FormatEffectText("%3.1f%%", 100.0 * v);
        }
    }
    return {};
}

float CNuvelEffectMap::GetDefaultParam(int32_t which, int32_t entry, int32_t) {
    if (entry < 0 || entry >= kEntryCount || which < 1 || which > 3) return 0.0f;
    return Curves(entry_types[entry]).default_param[which - 1];
}

BeatFraction CNuvelEffectMap::GetBeatFraction(int32_t, int32_t index) {
    return gNuvelBeatFractions[std::clamp(index, 0, kBeatCount - 1)];
}

void CNuvelEffectMap::SetParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (which == 0)
        ApplyMain(slot, entry);
    else
        CEffectMap::SetParam(which, slot, entry);
}

void CNuvelEffectMap::ApplyToChannel(int32_t which, int32_t type, float x, processor_spec* channel) {
    if (!channel) return;
    if (type == kEffectTypeEcho) {
        auto* echo = dynamic_cast<delay_spec*>(channel);
        if (!echo) return;
        if (which == 1) {
            echo->dry = 1.0f;
            echo->wet = x;
            echo->send = x;
        } else if (which == 2) {
            echo->feedback = 1.625f * x;
        } else if (which == 3) {
            echo->filter_frequency = EchoFilterFreqFromParam(x);
        }
    }
    if (type == kEffectTypePhaser) {
        auto* phase = dynamic_cast<phaser_spec*>(channel);
        if (!phase) return;
        if (which == 1) {
            phase->dry = 1.0f - x / 2.0f;
            phase->wet = x / 2.0f;
        } else if (which == 2) {
            phase->feedback = 0.95f * x;
        } else if (which == 3) {
            phase->q = PhaserQFromParam(x);
        }
    }
    if (type == kEffectTypeFlanger) {
        auto* flange = dynamic_cast<flanger_spec*>(channel);
        if (!flange) return;
        if (which == 1) {
            flange->wet = std::min(2.0f * x, 1.0f);
            flange->feedback = FlangerFeedbackCurve(x);
        } else if (which == 2) {
            flange->depth = x;
        } else if (which == 3) {
            flange->delay_ms = FlangerDelayFromParam(x);
        }
    }
    if (type == kEffectTypeReverb && which == 2) {
        if (auto* room = dynamic_cast<new_fdn_reverb_spec*>(channel)) room->room_size = x;
    }
    if (type == kEffectTypeModulatedLowPass || type == kEffectTypeModulatedHighPass) {
        auto* swept = dynamic_cast<modulated_filter_spec*>(channel);
        if (!swept) return;
        if (which == 1) {
            swept->position = x;
            swept->mix = x <= 0.25f ? 4.0f * x : 1.0f;
        } else if (which == 2) {
            swept->q = 2.9f * x + 0.1f;
        } else if (which == 3) {
            swept->depth = x;
        }
    }
    // The other types' settings come with their effects.
}

void CNuvelEffectMap::ApplyReverbDepth(float x, stereo_processor_spec& stored) {
    auto* left = dynamic_cast<new_fdn_reverb_spec*>(stored.left_spec);
    auto* right = dynamic_cast<new_fdn_reverb_spec*>(stored.right_spec);
    for (new_fdn_reverb_spec* channel : {left, right}) {
        if (!channel) continue;
        if (x < 0.5f) {
            channel->dry_level = 1.0f;
            channel->mix = 2.0f * x;
        } else {
            channel->mix = 1.0f;
            channel->dry_level = (1.0f - x) * 2.0f;
        }
    }
    // The louder the reverb is against the dry signal, and the smaller the room, the more it is
    // lifted; the left channel's values decide for both.
    const new_fdn_reverb_spec* gauge = left ? left : right;
    if (!gauge) return;
    const auto level = static_cast<float>(
        std::pow(10.0f, ((1.0f - gauge->dry_level) * 15.0f + (1.0f - gauge->room_size) * 3.0f) / 20.0f));
    for (new_fdn_reverb_spec* channel : {left, right}) {
        if (!channel) continue;
        channel->output_level = level;
        channel->wet_level = 1.0f;
    }
}

void CNuvelEffectMap::ApplyMain(CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount) return;
    CEffect* effect = slot.GetEffect(entry);
    stereo_processor_spec* stored = GetStoredSpec(entry);
    if (!dynamic_cast<stereo_processor*>(effect) || !stored) return;
    const int32_t type = effect->effect_type;
    const float values[3] = {CurveValue(type, 1, slot.main_value), CurveValue(type, 2, slot.main_value),
                             CurveValue(type, 3, slot.main_value)};
    slot.param1 = values[0];
    slot.param2 = values[1];
    slot.param3 = values[2];
    for (int32_t k = 0; k < 3; ++k) {
        if (k == 0 && type == kEffectTypeReverb) {
            ApplyReverbDepth(values[0], *stored);
            continue;
        }
        ApplyToChannel(k + 1, type, values[k], stored->left_spec);
        ApplyToChannel(k + 1, type, values[k], stored->right_spec);
    }
    SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}

void CNuvelEffectMap::ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (entry < 0 || entry >= kEntryCount || which < 1 || which > 3) return;
    // Parameter 1 acts on the entry's effect, 2 and 3 on the selected one.
    CEffect* effect = which == 1 ? slot.GetEffect(entry) : slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(entry);
    if (!dynamic_cast<stereo_processor*>(effect) || !stored) return;
    const float x = which == 1 ? slot.param1 : which == 2 ? slot.param2 : slot.param3;
    if (which == 1 && effect->effect_type == kEffectTypeReverb) {
        ApplyReverbDepth(x, *stored);
    } else {
        ApplyToChannel(which, effect->effect_type, x, stored->left_spec);
        ApplyToChannel(which, effect->effect_type, x, stored->right_spec);
    }
    SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}

void CNuvelEffectMap::ApplyNoteDuration(CFXProcessor& slot, int32_t numerator, int32_t denominator) {
    CEffect* effect = slot.GetSelectedEffect();
    stereo_processor_spec* stored = GetStoredSpec(slot.GetSelected());
    if (!dynamic_cast<stereo_processor*>(effect) || !stored || denominator == 0) return;
    const int32_t type = effect->effect_type;
    const int32_t n = numerator * Curves(type).beat_factor;
    const float bpm = effect->GetBPM();
    if (type == kEffectTypeEcho) {
        for (processor_spec* channel : {stored->left_spec, stored->right_spec})
            if (auto* echo = dynamic_cast<delay_spec*>(channel)) echo->SetNoteDuration(bpm, n, denominator);
    }
    if (type == kEffectTypePhaser || type == kEffectTypeFlanger) {
        const float frequency = BeatSyncedFrequency(n, denominator, bpm);
        for (processor_spec* channel : {stored->left_spec, stored->right_spec}) {
            if (auto* phase = dynamic_cast<phaser_spec*>(channel)) phase->lfo_frequency = frequency;
            if (auto* flange = dynamic_cast<flanger_spec*>(channel)) flange->lfo_frequency = frequency;
        }
    }
    if (type == kEffectTypeModulatedLowPass || type == kEffectTypeModulatedHighPass) {
        for (processor_spec* channel : {stored->left_spec, stored->right_spec})
            if (auto* swept = dynamic_cast<modulated_filter_spec*>(channel)) swept->lfo_frequency = BeatSyncedFrequency(n, denominator, bpm);
    }
    SetStereoSpec(effect, stored->left_spec, stored->right_spec);
}
