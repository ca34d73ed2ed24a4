/*
 * Bridges the graph's frame counts to the effects' float counts, in place.
 */
#include "effects/Effect.h"

float* CEffect::Process(float* block, int32_t frames) {
    ProcessSamples(block, frames * 2);
    return block;
}
