// CFaderEffectMap: the effect list of the fader-style effects surfaces: seven effects whose first
// knob sets the time (or the filters' resonance) and whose second control, the channel fader, brings
// the effect in as it is pulled down: at the top the filters are open and the wet levels are 0.
//
// Threads: the slot's control threads, under its control lock.
#pragma once

#include "effects/EffectMap.h"

class CFaderEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntryCount = 7;

    CFaderEffectMap();

    // Every entry's effect; the repeater repeats twice and always plays.
    void BuildEffects(CFXProcessor& slot) override;
    std::u16string GetParamName(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    std::u16string FormatParamValue(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    float GetDefaultParam(int32_t which, int32_t entry, int32_t slotIndex) override;
    int32_t GetEffectCount() const override { return kEntryCount; }
    // 1: the entry's time or resonance from the slot's param1; 2: the selected effect's level,
    // cutoff or feedback from param2 (the fader); 3: nothing.
    void ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) override;

    // Whether the fader drives the type: the filters, the phaser, the flanger and the repeater.
    static bool IsFaderDrivenType(int32_t type);
    // The echo's wet level for the fader at x: full in the lower half, gone in the top quarter.
    static float EchoFaderCurve(float x);
    // The cutoffs for the fader at x: the high-pass from 16000 Hz down to 20 Hz, the low-pass from
    // 40 Hz up to 22000 Hz.
    static float HighPassCutoff(float x);
    static float LowPassCutoff(float x);
};
