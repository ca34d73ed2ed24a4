// The effect types every effect list, the effect units and the user presets file share: their ids
// and names, the type that each of the twelve list positions holds now (gCurrentEffectTypes, one
// table for both units), and the beat fractions the beat choices stand for.
//
// Threads: gCurrentEffectTypes is written by control threads (the GUI and MIDI threads) and read by
// them; its entries are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

enum EffectType : int32_t {
    kEffectTypeDelay = 0,
    kEffectTypeReverb = 1,
    kEffectTypeHighPass = 2,
    kEffectTypeLowPass = 3,
    kEffectTypePhaser = 4,
    kEffectTypeFlanger = 5,
    kEffectTypeRingMod = 6,
    kEffectTypeCrusher = 7,
    kEffectTypeEcho = 8,
    kEffectTypeTremolo = 9,
    kEffectTypeModulatedLowPass = 10,
    kEffectTypeModulatedHighPass = 11,
    kEffectTypeRepeater = 12,
    kEffectTypeReverser = 13,
    kEffectTypeBraker = 14,
    kEffectTypeUser1 = 15,
    kEffectTypeUser2 = 16,
    kEffectTypeUser3 = 17,
    kEffectTypeUnknown = 18,
};

inline constexpr int32_t kEffectListPositions = 12;

// The name of the type ("DELAY" ... "USER3"; both high-passes "HPF", both low-passes "LPF"); null
// for any other value.
const char* EffectNameFromType(int32_t type);
// Case-insensitive: "REVERB" 1, "LPF" 10, "HPF" 11, "TREMOLO" 9, "FLANGER" 5, "PHASER" 4,
// "CRUSHER" 7, "REPEATER" 12, "REVERSER" 13, "BRAKER" 14, "RINGMOD" 6, "ECHO" 8; anything else
// (also "DELAY" and the user types) kEffectTypeUnknown. A name selects the modulated filters.
int32_t EffectTypeFromName(std::string_view name);

// The word is the name, in any case (ASCII letters).
bool EffectNameMatches(std::string_view word, std::string_view name);

extern std::atomic<int32_t> gCurrentEffectTypes[kEffectListPositions];
// The entry at the position for positions 0..11, else the first.
int32_t CurrentEffectType(int32_t position);
// Back to 1, 0, 3, 5, 4, 2, 7, 8, 9, 12, 13, 14.
void ResetCurrentEffectTypes();

struct BeatFraction {
    int32_t numerator = 1;
    int32_t denominator = 1;
    bool operator==(const BeatFraction&) const = default;
};

// In the order of the note-duration ids kEffectNoteDuration1_8 .. kEffectNoteDuration32_1.
extern const BeatFraction gEffectBeatFractions[12];
// The delay and echo rows: 1/32 .. 8/1.
extern const BeatFraction gDelayBeatFractions[12];
// The edition's ten beat choices: 1/8 .. 8/1.
extern const BeatFraction gNuvelBeatFractions[10];

// A beat fraction as a delay time at the tempo: n / d x 60 / bpm x 1000 ms in double precision,
// held to 32000 ms.
double BeatFractionMilliseconds(int32_t numerator, int32_t denominator, float bpm);
