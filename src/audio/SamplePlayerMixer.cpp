/*
 * Adds the buses of gSamplePlayerInput onto a stereo block in place, reading from each bus's first
 * frame, so the player's steps must have run before.
 */
#include "audio/SamplePlayerMixer.h"

#include "audio/SamplePlayerDecoderInput.h"

#include <algorithm>

namespace {

void AddBus(float* block, int32_t frames, int32_t bus) {
    if (bus < 0 || bus >= CSamplePlayerDecoderInput::kBusCount) return;
    const float* from = gSamplePlayerInput.GetBus(bus);
    if (!from) return;
    const int32_t n = std::min(frames, CSamplePlayerDecoderInput::kBusFrames);
    for (int32_t i = 0; i < 2 * n; ++i) block[i] += from[i];
}

}  // namespace

float* CSamplePlayerMixer::Process(float* block, int32_t frames) {
    AddBus(block, frames, mBus);
    // The second test keeps the master bus from being added twice.
    if (mAlsoMaster && mBus != kMasterBus) AddBus(block, frames, kMasterBus);
    return block;
}
