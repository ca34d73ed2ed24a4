// The whole-hertz sine and cosine tables that the effects' biquads read instead of calling
// trigonometric functions per sample: entry i is the sine (cosine) of 2 pi i / rate. Rebuilt when a
// stream opens at a new output rate, before any audio runs; read by the audio thread without a lock.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSineTableCapacity = 48000;  // output rates up to 96000 Hz

extern float gSineTable[kSineTableCapacity];
extern float gCosineTable[kSineTableCapacity];
// Entries in use: rate / 2; 0 before the first build.
extern uint32_t gSineTableSize;

// The output rate the tables were last built for; 44100 before the first build. The fixed filters
// designed for the output rate (the Linkwitz-Riley sections) read it, on any thread.
uint32_t EffectOutputRate();

// Fills rate / 2 entries of both tables (at most the capacity) unless they were already built for
// this rate. The audio engine calls it with its output rate when a stream opens.
void RebuildEffectSineTables(uint32_t sampleRate);
