// CNuvelEffectMap: the program's own effect list, the default of every effect slot: six effects
// (HPF, LPF, FLANGER, PHASER, ECHO, REVERB) played with one knob per slot. The slot's main value
// fans out through a curve per type into the three parameters, which the list turns into settings
// of the selected effect. Each selection makes a fresh effect for its entry (RebuildEffect), so a
// slot holds at most the running effect and the one it crossfades from.
//
// An entry whose effect this build does not make yet (the filters) stays empty: its blocks pass
// unchanged.
//
// Threads: the slot's control threads, under its control lock.
#pragma once

#include "effects/EffectMap.h"

class CNuvelEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntryCount = 6;
    static constexpr int32_t kBeatCount = 10;

    // How the main value becomes one type's three parameters.
    struct TypeCurves {
        float curve_start[3] = {};    // the parameter at main = point A
        float curve_end[3] = {};      // the parameter at main = point B
        float curve_point_a[3] = {};
        float curve_point_b[3] = {};
        float default_param[3] = {};  // the parameter when its curve is off
        bool curve_on[3] = {};
        int32_t beat_factor = 1;      // the LFO's beat fraction is this many times the choice
        float initial_main = 0.0f;
    };

    CNuvelEffectMap();

    // RebuildEffect for every entry.
    void BuildEffects(CFXProcessor& slot) override;
    // The six display names and types into the slot's names and gCurrentEffectTypes.
    void PopulateNames(CFXProcessor& slot);
    // A new stored settings object at the slot's rate and a fresh effect for the entry, installed in the
    // slot; a type without an effect in this build empties the position.
    void RebuildEffect(CFXProcessor& slot, int32_t entry);

    std::u16string GetParamName(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    std::u16string FormatParamValue(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    float GetDefaultParam(int32_t which, int32_t entry, int32_t slotIndex) override;
    BeatFraction GetBeatFraction(int32_t type, int32_t index) override;
    int32_t GetBeatCount() const override { return kBeatCount; }
    int32_t GetEffectCount() const override { return kEntryCount; }
    // 0: ApplyMain; 1, 2, 3: ApplyParam.
    void SetParam(int32_t which, CFXProcessor& slot, int32_t entry) override;
    void ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) override;
    void ApplyNoteDuration(CFXProcessor& slot, int32_t numerator, int32_t denominator) override;
    // The slot's main value through the entry type's curves into its three parameters, handed to
    // the effect in one settings object.
    void ApplyMain(CFXProcessor& slot, int32_t entry);

    // Parameter `which` (1..3) of the type at the main value.
    static float CurveValue(int32_t type, int32_t which, float main);
    static const TypeCurves& Curves(int32_t type);
};
