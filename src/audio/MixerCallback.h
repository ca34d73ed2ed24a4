// The mixer callback: the process function that the stream callback runs once per device block on
// the audio thread. It renders the decks and the sample player in 32-frame steps (the last step
// takes whatever remains), brings in the device inputs, runs the master, cue and master-tap chains
// and writes the master pair to output channels 0 and 1 and the cue pair to 2 and 3; every other
// output channel gets silence. MixerAudioCallbackAlt serves rows whose controller mixes in
// hardware: decks A and B through the direct chains to channels 0-1 and 2-3.
//
// Audio thread only: no allocation, no blocking; the nodes take their locks with try-lock. A block
// longer than the mix buffers is rendered in pieces that fit.
#pragma once

#include "audio/AudioChannelBlock.h"

#include <cstdint>

void MixerAudioCallback(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, int32_t, int32_t);
void MixerAudioCallbackAlt(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, int32_t, int32_t);

// Blocks until the recorder's next wake (0 at start: the first block wakes it).
extern int32_t gRecorderCountdown;
inline constexpr int32_t kRecorderWakeBlocks = 10;
