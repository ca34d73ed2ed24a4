// Both effect units set up as a user sets them on a connected surface: the surface's effect list
// installed (its connection message), each unit's three slots given an effect from the menu (row =
// entry + 1) and a knob of each turned to a value, for the slots that exist then (the bench's own, or
// the mixer graph's).
#pragma once

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "effects/SineTables.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <cstdint>

namespace bench {

constexpr int32_t kEffectUnits = 2;
constexpr int32_t kSlotsPerUnit = 3;

// The menu rows of the Nuvel list's heaviest three: REVERB, PHASER and HPF (swept).
constexpr intptr_t kNuvelHeavyRows[kSlotsPerUnit] = {6, 4, 1};

inline void ChooseInBothUnits(int32_t connection, const intptr_t (&rows)[kSlotsPerUnit], int32_t knobId, float knob) {
    RebuildEffectSineTables(44100);
    BroadcastMessage(connection, 1, 0);
    for (int32_t unit = 0; unit < kEffectUnits; ++unit) {
        for (int32_t index = 0; index < kSlotsPerUnit; ++index) {
            SendUserIOMessage(kEffectMenuSelect,
                              InitUserIOVoidPtrMessage(nullptr, kEffectMenuSelect, kDefaultDecks, unit,
                                                       reinterpret_cast<void*>(rows[index]), index),
                              true);
            UserIO_FloatMessageData* value = NewUserIOFloatMessage(knobId, kDefaultDecks, unit, knob);
            value->userio_property = index;
            SendUserIOMessage(knobId, value, true);
        }
    }
}

// Every slot of both units switched on, as its "ON" button does.
inline void SwitchBothUnitsOn() {
    for (int32_t unit = 0; unit < kEffectUnits; ++unit)
        for (int32_t index = 0; index < kSlotsPerUnit; ++index)
            SendUserIOMessage(kEffectOnExplicit, InitUserIOIntMessage(nullptr, kEffectOnExplicit, kDefaultDecks, unit, 1, index), true);
}

}  // namespace bench
