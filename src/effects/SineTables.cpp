/*
 * Fills one sine and one cosine entry per whole hertz below half the output rate, then publishes
 * the rate.
 */
#include "effects/SineTables.h"

#include <algorithm>
#include <atomic>
#include <cmath>

float gSineTable[kSineTableCapacity];
float gCosineTable[kSineTableCapacity];
uint32_t gSineTableSize = 0;

namespace {
uint32_t gBuiltRate = 0;
bool gBuilt = false;
std::atomic<uint32_t> gOutputRate{44100};
}  // namespace

uint32_t EffectOutputRate() { return gOutputRate.load(std::memory_order_acquire); }

void RebuildEffectSineTables(uint32_t sampleRate) {
    if (sampleRate == 0 || (gBuilt && sampleRate == gBuiltRate)) return;
    gBuiltRate = sampleRate;
    gBuilt = true;
    const double pi = 4.0 * std::atan(1.0);
    // A rate of 48000 gives 24000 entries, and entry 1000 is the sine of 7.5 degrees. Rates above
    // 96000 stop at the capacity.
    const uint32_t size = std::min(sampleRate / 2, kSineTableCapacity);
    for (uint32_t i = 0; i < size; ++i) {
        const double angle = i * pi * 2.0 / sampleRate;
        gSineTable[i] = static_cast<float>(std::sin(angle));
        gCosineTable[i] = static_cast<float>(std::cos(angle));
    }
    gSineTableSize = size;
    // Stored last, with release: a thread that loads this rate with acquire also sees the finished
    // tables.
    gOutputRate.store(sampleRate, std::memory_order_release);
}
