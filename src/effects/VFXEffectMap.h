// CVFXEffectMap: the effect list of the VFX-style, AHFX-style and Twitch surfaces: twelve ready-made
// effects, three knobs each, of which the last three entries are the user's, who may give each any
// type of the list (kept in the user presets).
//
// Threads: the slot's control threads, under its control lock.
#pragma once

#include "effects/EffectMap.h"

class CVFXEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntryCount = 12;
    static constexpr int32_t kUserEntries = 3;

    CVFXEffectMap();

    // Every entry's effect of the type in the list.
    void BuildEffects(CFXProcessor& slot) override;
    std::u16string GetParamName(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    std::u16string FormatParamValue(int32_t which, float value, int32_t type, int32_t slotIndex) override;
    float GetDefaultParam(int32_t which, int32_t entry, int32_t slotIndex) override;
    int32_t GetEffectCount() const override { return kEntryCount; }
    // Parameter 1 acts on the entry's effect, 2 and 3 on the slot's selected one.
    void ApplyParam(int32_t which, CFXProcessor& slot, int32_t entry) override;
    // The selected effect's delay time or lfo cycle from the fraction at its tempo.
    void ApplyNoteDuration(CFXProcessor& slot, int32_t numerator, int32_t denominator) override;

    // Entries 9, 10 and 11.
    bool IsUserEntry(int32_t entry) const;
    // The entry made again with the type, keeping its effect's name; when it is the selected one it
    // takes the defaults of the type's first position in the list and the slot's beat time.
    void UpdateEntryType(CFXProcessor& slot, int32_t entry, int32_t type);
    // The type of the list's position (the list as built, before any user change).
    static int32_t ListType(int32_t position);
};
