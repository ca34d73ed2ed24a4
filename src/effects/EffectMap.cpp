/*
 * Builds the effects of a slot's list and turns normalised parameters into settings values, value
 * texts and beat fractions. BuildEntry pairs an effect with a settings object that the map keeps;
 * later ApplyToEffect edits both channels of that object and passes them on through SetStereoSpec.
 * The curves and log tables are shared by the settings and the texts, so a rule changed in
 * ApplyToChannel usually needs its counterpart in ValueText changed too. The log tables are one
 * constant set for the whole process, while types and settings belong to each map.
 */
#include "effects/EffectMap.h"

#include "effects/Braker.h"
#include "effects/Crusher.h"
#include "effects/Delay.h"
#include "effects/FXProcessor.h"
#include "effects/Filter.h"
#include "effects/Flanger.h"
#include "effects/ModulatedFilter.h"
#include "effects/Phaser.h"
#include "effects/Repeater.h"
#include "effects/Reverb.h"
#include "effects/RingMod.h"
#include "effects/Tremolo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

// The right channel's lfo runs this share of a cycle ahead of the left's.
constexpr float kRightLfoPhase = 0.234375f;

// A 128-step table from lo to hi, indexed by (x x 127) truncated and masked to 0..127.
float LogTableValue(const double (&table)[128], float x) {
    // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined,
    // so it counts as 0.
    if (std::isnan(x)) x = 0.0f;
    // The clamp keeps the cast within int32_t; the mask then wraps instead of saturating. x = 1
    // gives 127, but x = 1.01 gives 128, which wraps to entry 0, and x = -0.01 gives -1, which
    // wraps to 127.
    const int32_t index = static_cast<int32_t>(std::clamp(x * 127.0, -1.0e6, 1.0e6)) & 127;
    return static_cast<float>(table[index]);
}

// The phaser's ends are float literals widened to double, so they carry float rounding and differ
// slightly from the doubles 0.01 and 0.2.
struct LogTables {
    double phaserQ[128];
    double flangerDelay[128];
    double ringModFrequency[128];
    LogTables() {
        MakeLogTable(phaserQ, static_cast<double>(0.01f), static_cast<double>(0.2f));
        MakeLogTable(flangerDelay, 0.5, 10.0);
        MakeLogTable(ringModFrequency, 0.1, 5000.0);
    }
};

// Built on the first call, with the language guarding against two threads building it at once, and
// only read after that.
const LogTables& TheLogTables() {
    static const LogTables tables;
    return tables;
}

// The channel settings of the stored settings, as the type's.
template <class Spec, class Change>
void ForChannels(processor_spec* channel, Change change) {
    // A null channel or one holding another type's settings fails the cast, and the change is
    // skipped.
    if (auto* typed = dynamic_cast<Spec*>(channel)) change(*typed);
}

// A value of the lists' arithmetic as a whole number, whatever the float holds.
int32_t Whole(float x) { return std::isfinite(x) ? static_cast<int32_t>(std::clamp(x, -1.0e6f, 1.0e6f)) : 0; }

}  // namespace

float CEffectMap::LogTableAt(const double (&table)[128], float x) { return LogTableValue(table, x); }

float CEffectMap::PhaserQFromParam(float x) { return LogTableValue(TheLogTables().phaserQ, x); }

float CEffectMap::FlangerDelayFromParam(float x) { return LogTableValue(TheLogTables().flangerDelay, x); }

float CEffectMap::RingModFrequencyFromParam(float x) { return LogTableValue(TheLogTables().ringModFrequency, x); }

// Three straight pieces that meet at their ends: 0 up to x = 1/3, then rising to 0.5 at x = 2/3,
// then to about 0.9 at x = 1. For example x = 0.5 gives y = 1.5 and a feedback of 0.25.
float CEffectMap::FlangerFeedbackCurve(float x) {
    const float y = 3.0f * x;
    if (y <= 1.0f) return 0.0f;
    if (y <= 2.0f) return (y - 1.0f) * 0.5f;
    return (y - 2.0f) * 0.39999998f + 0.5f;
}

void CEffectMap::BuildEntry(CFXProcessor& slot, int32_t entry, int32_t type, const char16_t* displayName) {
    // Entries index fixed arrays of kMaxEntries, so anything outside is dropped before it can
    // touch them.
    if (entry < 0 || entry >= kMaxEntries) return;
    const uint32_t rate = slot.GetSampleRate();
    // The new settings stay local until the effect exists too; every early return therefore leaves
    // the entry's former type, settings and effect in place.
    std::unique_ptr<stereo_processor_spec> stored(new (std::nothrow) stereo_processor_spec());
    if (!stored) return;
    stored->rate = rate;
    std::unique_ptr<CEffect> effect;
    switch (type) {
        case kEffectTypeDelay:
            SetDefaultStereoDelaySpec(*stored, rate);
            effect = std::make_unique<stereo_delay>();
            break;
        case kEffectTypeEcho:
            SetDefaultStereoDelaySpec(*stored, rate);
            effect = std::make_unique<stereo_echo>();
            break;
        case kEffectTypeReverb:
            SetDefaultStereoReverbSpec(*stored);
            effect = std::make_unique<stereo_new_fdn_reverb>();
            break;
        case kEffectTypeHighPass:
        case kEffectTypeLowPass: {
            filter_spec channel;
            channel.rate = rate;
            // Type 1 selects the high-pass and 0 the low-pass; both channels are given the same
            // settings.
            channel.type = type == kEffectTypeHighPass ? 1 : 0;
            stored->SetChannelSpecs(&channel, &channel);
            if (type == kEffectTypeHighPass)
                effect = std::make_unique<stereo_filter>(*stored);
            else
                effect = std::make_unique<stereo_filter>();
            break;
        }
        case kEffectTypePhaser:
            SetDefaultStereoPhaserSpec(*stored);
            // The static cast relies on the defaults call just above having put phaser settings in
            // the right channel. The offset is set before the effect is constructed, because the
            // constructor receives these settings.
            static_cast<phaser_spec*>(stored->right_spec)->lfo_phase = kRightLfoPhase;
            effect = std::make_unique<stereo_phaser>(stored.get());
            break;
        case kEffectTypeFlanger:
            SetDefaultStereoFlangerSpec(*stored);
            // The flanger's constructor is not given the stored settings, so this offset travels
            // with them when ApplyToEffect hands them over.
            static_cast<flanger_spec*>(stored->right_spec)->lfo_phase = kRightLfoPhase;
            effect = std::make_unique<stereo_flanger>();
            break;
        case kEffectTypeRingMod:
            SetDefaultStereoRingModSpec(*stored);
            effect = std::make_unique<stereo_ringmod>();
            break;
        case kEffectTypeCrusher:
            SetDefaultStereoCrusherSpec(*stored);
            effect = std::make_unique<stereo_bit_crusher>();
            break;
        case kEffectTypeTremolo:
            SetDefaultStereoTremoloSpec(*stored);
            effect = std::make_unique<stereo_tremolo>();
            break;
        case kEffectTypeModulatedLowPass:
            SetDefaultStereoModulatedFilterSpec(*stored);
            effect = std::make_unique<stereo_modulated_filter>();
            break;
        case kEffectTypeModulatedHighPass:
            SetDefaultStereoModulatedFilterSpec(*stored);
            // Both channels must be switched to type 1 before the effect is constructed from them
            // below.
            for (processor_spec* channel : {stored->left_spec, stored->right_spec})
                static_cast<modulated_filter_spec*>(channel)->type = 1;
            effect = std::make_unique<stereo_modulated_filter>(*stored);
            break;
        case kEffectTypeRepeater:
            SetDefaultStereoRepeaterSpec(*stored);
            effect = std::make_unique<stereo_repeater>();
            break;
        case kEffectTypeReverser:
            SetDefaultStereoRepeaterSpec(*stored);
            effect = std::make_unique<stereo_reverser>();
            break;
        case kEffectTypeBraker:
            SetDefaultStereoBrakerSpec(*stored);
            effect = std::make_unique<stereo_braker>();
            break;
        // These types set no channel defaults here and have no rule in ApplyToChannel.
        case kEffectTypeUser1:
        case kEffectTypeUser2:
        case kEffectTypeUser3:
            effect = std::make_unique<stereo_null_effect>();
            break;
        default:
            return;
    }
    // From here on the entry is replaced. The move frees the entry's previous settings, so
    // pointers taken earlier from GetStoredSpec for this entry become invalid.
    stored_specs[entry] = std::move(stored);
    entry_types[entry] = type;
    // Type and name are set while the map still owns the effect, so the slot receives it complete.
    effect->effect_type = type;
    const char* name = EffectNameFromType(type);
    const std::u16string typeName(name, name + std::char_traits<char>::length(name));
    // A null or empty display name falls back to the type's name.
    effect->SetName(displayName && *displayName ? displayName : typeName.c_str());
    // Ownership passes to the slot; the map keeps no pointer to the effect.
    slot.ReplaceEffect(entry, effect.release());
    if (entry < GetEffectCount()) slot.SetEntryName(entry, typeName);
    if (entry < kEffectListPositions) gCurrentEffectTypes[entry].store(type);
}

// Writes one channel and hands nothing over. A type or parameter number without a rule leaves the
// settings as they were, and x is used as given, without being held to 0..1.
void CEffectMap::ApplyToChannel(int32_t which, int32_t type, float x, processor_spec* channel) {
    switch (type) {
        case kEffectTypeDelay:
            ForChannels<delay_spec>(channel, [&](delay_spec& d) {
                if (which == 1) d.dry = 1.0f, d.wet = x;
                if (which == 2) d.feedback = 0.95f * x;
            });
            break;
        case kEffectTypeEcho:
            ForChannels<delay_spec>(channel, [&](delay_spec& d) {
                // The input passes both send and wet, so the first repeat's level follows x
                // squared: x = 0.5 gives 0.25. The dry signal stays at full level.
                if (which == 1) d.dry = 1.0f, d.wet = x, d.send = x;
                // Unlike the delay's feedback, which ends at 0.95, this one goes above 1: x = 1
                // gives 1.625, before the damping and band-pass in the echo's loop.
                if (which == 2) d.feedback = 1.625f * x;
                if (which == 3) d.filter_frequency = EchoFilterFreqFromParam(x);
            });
            break;
        case kEffectTypeReverb:
            ForChannels<new_fdn_reverb_spec>(channel, [&](new_fdn_reverb_spec& r) {
                if (which == 2) r.room_size = x;
            });
            break;
        case kEffectTypePhaser:
            ForChannels<phaser_spec>(channel, [&](phaser_spec& p) {
                // Dry and wet add up to 1, and x = 1 ends at an equal half of each.
                if (which == 1) p.dry = 1.0f - x / 2.0f, p.wet = x / 2.0f;
                if (which == 2) p.feedback = 0.95f * x;
                if (which == 3) p.q = PhaserQFromParam(x);
            });
            break;
        case kEffectTypeFlanger:
            ForChannels<flanger_spec>(channel, [&](flanger_spec& f) {
                // The wet level is full from x = 0.5 on, while the feedback only starts above x =
                // 1/3; in the upper half just the feedback still grows. At x = 0.5 they are 1 and
                // 0.25.
                if (which == 1) f.wet = std::min(2.0f * x, 1.0f), f.feedback = FlangerFeedbackCurve(x);
                if (which == 2) f.depth = x;
                if (which == 3) f.delay_ms = FlangerDelayFromParam(x);
            });
            break;
        case kEffectTypeRingMod:
            ForChannels<ringmod_spec>(channel, [&](ringmod_spec& r) {
                if (which == 1) r.mix = x;
                if (which == 2) r.carrier_frequency = RingModFrequencyFromParam(x);
            });
            break;
        case kEffectTypeCrusher:
            ForChannels<crusher_spec>(channel, [&](crusher_spec& c) {
                if (which == 1) c.scale = x, c.mix = std::min(x, 1.0f);
                if (which == 2) c.amount = x;
                // Runs backwards: x = 0 gives 0.5 and x = 1 gives 0.
                if (which == 3) c.offset = (1.0f - x) * 0.5f;
            });
            break;
        case kEffectTypeTremolo:
            ForChannels<tremolo_spec>(channel, [&](tremolo_spec& t) {
                if (which == 1) t.depth = x;
                // A whole number held in a float: x = 0.3 gives 1.2, cut to 1, and 4 is reached
                // only at x = 1. The clamp keeps the integer cast in range.
                if (which == 2) t.wave = static_cast<float>(static_cast<int32_t>(std::clamp(4.0f * x, -1.0e6f, 1.0e6f)));
            });
            break;
        case kEffectTypeModulatedLowPass:
        case kEffectTypeModulatedHighPass:
            ForChannels<modulated_filter_spec>(channel, [&](modulated_filter_spec& m) {
                // The mix fades in over the first quarter, so x = 0.1 gives 0.4, and it meets the
                // full 1 at 0.25 without a jump.
                if (which == 1) m.position = x, m.mix = x <= 0.25f ? 4.0f * x : 1.0f;
                if (which == 2) m.q = 2.9f * x + 0.1f;
                if (which == 3) m.depth = x;
            });
            break;
        case kEffectTypeRepeater:
        case kEffectTypeReverser:
            ForChannels<repeater_spec>(channel, [&](repeater_spec& r) {
                if (which == 1) r.level = x;
                if (which == 2) r.chance = x;
                // x = 0 gives 2, x = 0.5 gives 5 and values just below 1 give 7. Exactly 1 stores
                // 0, which ValueText shows as Inf.
                if (which == 3)
                    r.repeat_count = x != 1.0f ? static_cast<float>(static_cast<int32_t>(std::clamp(6.0f * x + 2.0f, -1.0e6f, 1.0e6f))) : 0.0f;
            });
            break;
        case kEffectTypeBraker:
            ForChannels<braker_spec>(channel, [&](braker_spec& b) {
                if (which == 1) b.level = x;
                if (which == 2) b.chance = x;
            });
            break;
        default:
            break;
    }
}

// A crossfade with both parts full in the middle: x = 0.25 gives dry 1 and mix 0.5, x = 0.5 gives
// 1 and 1, x = 0.75 gives dry 0.5 and mix 1.
void CEffectMap::ApplyReverbDepth(float x, stereo_processor_spec& stored) {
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
    // Neither channel holds reverb settings, so there is nothing to derive a level from.
    if (!gauge) return;
    // The sum is in decibels, up to 15 for a missing dry signal and up to 3 for the smallest room,
    // then turned into a factor. Dry 0.5 and room size 0.5 give 7.5 + 1.5 = 9 dB, a factor of
    // about 2.82. The dry level must already be updated here.
    const auto level = static_cast<float>(
        std::pow(10.0f, ((1.0f - gauge->dry_level) * 15.0f + (1.0f - gauge->room_size) * 3.0f) / 20.0f));
    for (new_fdn_reverb_spec* channel : {left, right}) {
        if (!channel) continue;
        channel->output_level = level;
        channel->wet_level = 1.0f;
    }
}

void CEffectMap::ApplyToEffect(int32_t which, int32_t type, float x, stereo_processor_spec& stored, CEffect* effect) {
    if (which == 1 && type == kEffectTypeReverb) {
        ApplyReverbDepth(x, stored);
    } else {
        ApplyToChannel(which, type, x, stored.left_spec);
        ApplyToChannel(which, type, x, stored.right_spec);
    }
    // Comes after both channels are edited, so the effect gets the new value for left and right in
    // one handover.
    SetStereoSpec(effect, stored.left_spec, stored.right_spec);
}

// These texts are for display and need not equal the stored value: the delay's parameter 2 at x =
// 1 reads 100.0% while its feedback is 0.95.
std::u16string CEffectMap::ValueText(int32_t which, float x, int32_t type) {
    const double v = x;
    if (which == 1) return FormatEffectText("%3.1f%%", 100.0 * v);
    if (which == 2) {
        switch (type) {
            case kEffectTypeReverb: return FormatEffectText("%3.1f", 99.0 * v + 1.0);
            case kEffectTypePhaser: return FormatEffectText("%1.3f", 0.95 * v);
            case kEffectTypeRingMod: return FormatEffectText("%4.1f Hz", RingModFrequencyFromParam(x));
            // Counts from 1 where the stored wave counts from 0: x = 0.3 is stored as 1 and shown
            // as 2.
            case kEffectTypeTremolo: return FormatEffectText("%.0f", Whole(4.0f * x) + 1.0);
            case kEffectTypeModulatedLowPass:
            case kEffectTypeModulatedHighPass: return FormatEffectText("%1.2f", 2.9 * v + 0.1);
            default: return FormatEffectText("%3.1f%%", 100.0 * v);
        }
    }
    if (which == 3) {
        switch (type) {
            case kEffectTypeDelay:
            case kEffectTypeReverb:
            case kEffectTypeRingMod:
            // ApplyToChannel has no rule for parameter 3 of these four types, so the text is a
            // single blank.
            case kEffectTypeTremolo: return u" ";
            case kEffectTypePhaser: return FormatEffectText("%0.3f", PhaserQFromParam(x));
            case kEffectTypeFlanger: return FormatEffectText("%0.3f", FlangerDelayFromParam(x));
            case kEffectTypeEcho: return FormatEffectText("%4.1f hz", EchoFilterFreqFromParam(x));
            case kEffectTypeRepeater:
            case kEffectTypeReverser: {
                const float count = 6.0f * x + 2.0f;
                // Shows one less than the stored repeat_count: x = 0.5 stores 5 and reads 4. NaN
                // fails the second test and reads Inf.
                if (x != 1.0f && count > 0.0f) return FormatEffectText("%.0f", Whole(count) - 1.0);
                return u"Inf";
            }
            default: return FormatEffectText("%3.1f%%", 100.0 * v);
        }
    }
    return {};
}

BeatFraction CEffectMap::SetBeatIndex(int32_t type, int32_t index) {
    // A map that overrides GetBeatCount must return at least 1, since std::clamp requires its
    // lower bound not to exceed the upper.
    return GetBeatFraction(type, std::clamp(index, 0, GetBeatCount() - 1));
}

BeatFraction CEffectMap::SetBeatFromParam(int32_t type, float x) {
    const float held = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    // Truncation gives the last choice only to x = 1: with 12 choices, x = 0.5 gives 5.5 and so
    // index 5.
    return GetBeatFraction(type, static_cast<int32_t>(held * static_cast<float>(GetBeatCount() - 1)));
}

BeatFraction CEffectMap::GetBeatFraction(int32_t type, int32_t index) {
    // Held again to 0..11, whatever count an overriding GetBeatCount returns.
    index = std::clamp(index, 0, 11);
    return type == kEffectTypeDelay || type == kEffectTypeEcho ? gDelayBeatFractions[index] : gEffectBeatFractions[index];
}

void CEffectMap::SetParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (which >= 1 && which <= 3) ApplyParam(which, slot, entry);
}

int32_t CEffectMap::GetEntryType(int32_t entry) const {
    // Both limits are needed: the array bounds the read, and the count hides positions beyond this
    // map's list.
    return entry >= 0 && entry < kMaxEntries && entry < GetEffectCount()
               ? entry_types[entry]
               : kEffectTypeUnknown;
}

stereo_processor_spec* CEffectMap::GetStoredSpec(int32_t entry) const {
    // The map stays the owner. Unlike GetEntryType, this does not look at the list's count.
    return entry >= 0 && entry < kMaxEntries ? stored_specs[entry].get() : nullptr;
}

// The format must contain exactly one conversion, and it must take a double.
std::u16string FormatEffectText(const char* format, double value) {
    char text[CEffectMap::kMaxTextLength];
    const int n = std::snprintf(text, sizeof text, format, value);
    std::u16string wide;
    // snprintf returns the length the full text would have had, so the loop also stops at the 255
    // characters that fit; a negative result on failure yields an empty string. The cast through
    // unsigned char keeps bytes above 127 from being sign-extended.
    for (int i = 0; i < n && i < static_cast<int>(sizeof text) - 1; ++i) wide.push_back(static_cast<unsigned char>(text[i]));
    return wide;
}
