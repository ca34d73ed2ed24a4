// CNSFXEffectMap: the effect list of the NSFX-style surfaces: twelve effects whose first knob mixes
// the effect in (or sets its chance) and whose second sets its time or main setting and lights the
// ring of LEDs around the surface's knob.
//
// Threads: the slot's control threads, under its control lock; the ring LEDs reach the window's knob
// through the window hook, which hands the change to the GUI thread.
#pragma once

#include "effects/EffectMap.h"

class CNSFXEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntryCount = 12;

    CNSFXEffectMap();

    // Every entry's effect; the repeater and reverser play at full level and repeat without end.
    void BuildEffects(CFXProcessor& slot) override;
    std::u16string GetParamName(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    std::u16string FormatParamValue(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    float GetDefaultParam(int32_t which, int32_t entry, int32_t slotIndex) override;
    int32_t GetEffectCount() const override { return kEntryCount; }
    // 1: the entry's effect from the slot's param1; 2: the ring LEDs, then the selected effect's time
    // or main setting from param2; 3: nothing.
    void ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) override;

    // The ring's lit count for the value: (x held to 0..1) x 10, truncated.
    static int32_t RingLeds(float x);
    // The rules of the first knob for the type at x into one channel's settings.
    static void ApplyMixToChannel(int32_t type, float x, processor_spec* channel);
    static float HighPassCutoff(float x);
    static float LowPassCutoff(float x);

private:
    void UpdateRingLeds(CFXProcessor& slot);
};
