// effect_random: the dice of the effects that decide at random at a cycle start whether to play
// (the repeater, the braker). Whole numbers 0..32767 from a linear congruential generator of the
// effect's own: no shared state, no lock, the same sequence for the same seed (tests seed it).
//
// Threads: the audio thread of the effect that owns it; a test may seed it before processing.
#pragma once

#include <cstdint>

class effect_random {
public:
    static constexpr int32_t kMax = 32767;

    explicit effect_random(uint32_t seed = 1) : state(seed) {}

    void Seed(uint32_t seed) { state = seed; }
    // The next value, 0..kMax.
    int32_t Next() {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>((state >> 16) & 0x7fffu);
    }

private:
    uint32_t state;
};
