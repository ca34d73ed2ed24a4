/*
 * Translates between effect type ids and names, holds the types now assigned to the list
 * positions, and turns a beat fraction into a delay time. The tables are indexed by type id or by
 * list position, so their order is part of their meaning. Id to name and name to id use separate
 * tables because two names each belong to two types.
 */
#include "effects/EffectTypes.h"

#include "core/TextUtils.h"

#include <algorithm>

namespace {

// Indexed by EffectType, so the order must follow the enum. Ids 3 and 10 both read "LPF", but
// EffectTypeFromName("LPF") gives 10: a trip through the name does not bring back id 3.
constexpr const char* kTypeNames[] = {"DELAY",   "REVERB",  "HPF",      "LPF",      "PHASER", "FLANGER",
                                      "RINGMOD", "CRUSHER", "ECHO",     "TREMOLO",  "LPF",    "HPF",
                                      "REPEATER", "REVERSER", "BRAKER", "USER1",    "USER2",  "USER3"};

struct NamedType {
    std::string_view name;
    int32_t type;
};
constexpr NamedType kNamedTypes[] = {
    {"REVERB", kEffectTypeReverb},   {"LPF", kEffectTypeModulatedLowPass}, {"HPF", kEffectTypeModulatedHighPass},
    {"TREMOLO", kEffectTypeTremolo}, {"FLANGER", kEffectTypeFlanger},      {"PHASER", kEffectTypePhaser},
    {"CRUSHER", kEffectTypeCrusher}, {"REPEATER", kEffectTypeRepeater},    {"REVERSER", kEffectTypeReverser},
    {"BRAKER", kEffectTypeBraker},   {"RINGMOD", kEffectTypeRingMod},      {"ECHO", kEffectTypeEcho},
};

// Must stay equal to the initialiser of gCurrentEffectTypes below, or a reset would differ from
// the state at start-up.
constexpr int32_t kInitialTypes[kEffectListPositions] = {1, 0, 3, 5, 4, 2, 7, 8, 9, 12, 13, 14};

}  // namespace

std::atomic<int32_t> gCurrentEffectTypes[kEffectListPositions] = {1, 0, 3, 5, 4, 2, 7, 8, 9, 12, 13, 14};

const BeatFraction gEffectBeatFractions[12] = {{1, 8}, {1, 6}, {1, 4}, {1, 2}, {3, 4},  {1, 1},
                                               {3, 2}, {2, 1}, {4, 1}, {8, 1}, {16, 1}, {32, 1}};
const BeatFraction gDelayBeatFractions[12] = {{1, 32}, {1, 16}, {1, 8}, {1, 6}, {1, 4}, {1, 2},
                                              {3, 4},  {1, 1},  {3, 2}, {2, 1}, {4, 1}, {8, 1}};
const BeatFraction gNuvelBeatFractions[10] = {{1, 8}, {1, 6}, {1, 4}, {1, 2}, {3, 4},
                                              {1, 1}, {3, 2}, {2, 1}, {4, 1}, {8, 1}};

bool EffectNameMatches(std::string_view word, std::string_view name) {
    // The size test comes first so that the comparison stays inside both views, which need not be
    // null-terminated, and so that a prefix such as "ECH" does not match "ECHO".
    return word.size() == name.size() && CompareNoCaseN(word.data(), name.data(), word.size()) == 0;
}

const char* EffectNameFromType(int32_t type) {
    if (type < 0 || type >= static_cast<int32_t>(std::size(kTypeNames))) return nullptr;
    return kTypeNames[type];
}

int32_t EffectTypeFromName(std::string_view name) {
    for (const NamedType& entry : kNamedTypes)
        if (EffectNameMatches(name, entry.name)) return entry.type;
    return kEffectTypeUnknown;
}

int32_t CurrentEffectType(int32_t position) {
    if (position < 0 || position >= kEffectListPositions) position = 0;
    return gCurrentEffectTypes[position].load(std::memory_order_relaxed);
}

void ResetCurrentEffectTypes() {
    for (int32_t i = 0; i < kEffectListPositions; ++i) gCurrentEffectTypes[i].store(kInitialTypes[i]);
}

double BeatFractionMilliseconds(int32_t numerator, int32_t denominator, float bpm) {
    // The casts keep the division from being a whole-number one: 1/4 at 120 bpm is 0.25 * 60 / 120
    // * 1000 = 125 ms.
    const double ms = static_cast<double>(numerator) / static_cast<double>(denominator) * 60.0 /
                      static_cast<double>(bpm) * 1000.0;
    // 32/1 at 50 bpm would be 38400 ms and comes back as 32000.
    return std::min(ms, 32000.0);
}
