// AudioChannelBlock: what the device stream and the stand-alone player's drivers hand the render
// routines for each direction: non-interleaved 32-bit float channel buffers. Set up and freed on
// the thread that opens the output; read and written by the render routine on the audio thread.
#pragma once

#include <cstdint>

struct AudioChannelBlock {
    static constexpr int32_t kMaxChannels = 16;

    int32_t channelCount = 0;
    int32_t bytesPerChannel = 0;  // byte length of each channel buffer
    int32_t one = 0;              // always 1 when set up
    float* channels[kMaxChannels] = {};
};

// The render routine: fills `frames` frames of the output block's channels.
using AudioRenderRoutine = void (*)(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output);
