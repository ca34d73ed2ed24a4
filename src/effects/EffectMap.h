// CEffectMap: the list of effects one kind of effects surface offers in an effect slot, and all
// that depends on the effect type: which stereo effect and settings each entry gets, the labels and
// value texts of the three parameters and their defaults, how a normalised parameter becomes settings
// values, and the beat choices. A slot owns one map at a time.
//
// A map keeps, per entry, the type and the stereo settings it last gave that entry's effect; a
// parameter change edits that settings' channel settings and hands them over with SetStereoSpec, the one
// way a map changes an effect.
//
// Threads: a control thread (the slot's control lock held); never the audio thread.
#pragma once

#include "effects/EffectTypes.h"
#include "effects/Processor.h"

#include <cstdint>
#include <memory>
#include <string>

class CFXProcessor;

class CEffectMap {
public:
    static constexpr int32_t kMaxEntries = kEffectListPositions;
    static constexpr size_t kMaxTextLength = 256;

    virtual ~CEffectMap() = default;

    // Builds every entry's effect and installs it in the slot.
    virtual void BuildEffects(CFXProcessor& slot) = 0;
    // The label (at most 256 characters) of parameter `which` (1..3) for the type.
    virtual std::u16string GetParamName(int32_t which, float value, int32_t type, int32_t slotIndex) = 0;
    // The value text of parameter `which` for the normalised value.
    virtual std::u16string FormatParamValue(int32_t which, float value, int32_t type, int32_t slotIndex) = 0;
    // The initial normalised value of parameter `which` for the entry.
    virtual float GetDefaultParam(int32_t which, int32_t entry, int32_t slotIndex) = 0;
    // The index held to the beat choices, then its fraction.
    virtual BeatFraction SetBeatIndex(int32_t type, int32_t index);
    // x held to 0..1, index = x x (count - 1) truncated, then its fraction.
    virtual BeatFraction SetBeatFromParam(int32_t type, float x);
    // DELAY and ECHO from gDelayBeatFractions, the others from gEffectBeatFractions.
    virtual BeatFraction GetBeatFraction(int32_t type, int32_t index);
    virtual int32_t GetBeatCount() const { return 12; }
    // 1, 2, 3: ApplyParam of that parameter; anything else does nothing.
    virtual void SetParam(int32_t which, CFXProcessor& slot, int32_t entry);
    virtual int32_t GetEffectCount() const = 0;
    // Turns the slot's stored normalised parameter `which` into settings values of the entry's effect.
    virtual void ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) = 0;
    // The selected effect's time or rate from the beat fraction (the maps whose effects follow it).
    virtual void ApplyNoteDuration(CFXProcessor& slot, int32_t numerator, int32_t denominator) {
        (void)slot, (void)numerator, (void)denominator;
    }

    // The value tables the lists share: the phaser's q and the flanger's delay (128-step log
    // tables), the flanger's feedback curve and the ring modulator's carrier (0.1 .. 5000 Hz).
    static float PhaserQFromParam(float x);
    static float FlangerDelayFromParam(float x);
    static float FlangerFeedbackCurve(float x);
    static float RingModFrequencyFromParam(float x);

    // The type of the entry, kEffectTypeUnknown outside the map.
    int32_t GetEntryType(int32_t entry) const;
    // The stored settings of the entry, null before the entry was built.
    stereo_processor_spec* GetStoredSpec(int32_t entry) const;

protected:
    // A 128-step table's value at x: index (x x 127) truncated, masked to 0..127.
    static float LogTableAt(const double (&table)[128], float x);
    // The value text of parameter `which` at x for the type, as the lists show it.
    static std::u16string ValueText(int32_t which, float x, int32_t type);
    // Every type's factory: a new stored settings object at the slot's rate with the type's defaults and a new
    // effect of the type, named displayName (else the type's name) and installed at the entry's
    // position; the slot's name for the position becomes the type's name and gCurrentEffectTypes
    // records it. A type without an effect, or a stored settings object that cannot be made, builds nothing.
    void BuildEntry(CFXProcessor& slot, int32_t entry, int32_t type, const char16_t* displayName);
    // The rule of parameter `which` (1..3) for the type at x into one channel's settings, as every
    // list with that type applies it (the reverb's parameter 1 excepted: ApplyReverbDepth).
    static void ApplyToChannel(int32_t which, int32_t type, float x, processor_spec* channel);
    // The reverb's parameter 1: its dry level and mix, and the output level that follows them and
    // the room size, in both channel settings.
    static void ApplyReverbDepth(float x, stereo_processor_spec& stored);
    // Parameter `which` at x into both of the stored settings' channels, handed to the effect.
    static void ApplyToEffect(int32_t which, int32_t type, float x, stereo_processor_spec& stored, CEffect* effect);

    int32_t entry_types[kMaxEntries] = {};
    std::unique_ptr<stereo_processor_spec> stored_specs[kMaxEntries];
};

// The text of a printf format with one double, at most 256 characters.
std::u16string FormatEffectText(const char* format, double value);
