// sweep_filter: the one-knob DJ filter of the channel filter and the equaliser. Below the knob's
// centre it is a low-pass, above it a high-pass, each a cascade of two resonant filters; near the
// centre the active side's mix fades to nothing (0.5 is transparent), and a block in which the knob
// crosses the centre fades from the old side to the new one over its last 127 samples.
#pragma once

#include "effects/Filter.h"

#include <atomic>
#include <cstdint>

class sweep_filter {
public:
    static constexpr int32_t kMaxSamples = 3072;

    sweep_filter();
    sweep_filter(const sweep_filter&) = delete;
    sweep_filter& operator=(const sweep_filter&) = delete;

    // Knob 0..1, 0.5 flat. Any thread but the audio thread; the filters glide to the new settings
    // over 300 samples.
    void SetPosition(float knob);
    // Filters count floats of interleaved stereo in place. Audio thread; longer blocks are taken in
    // pieces of kMaxSamples.
    void Process(float* buffer, int32_t count);

    filter_spec mLowPassSettings;
    filter_spec mHighPassSettings;
    stereo_filter mLowPass[2];
    stereo_filter mHighPass[2];
    std::atomic<float> mPosition{0.0f};
    std::atomic<float> mPreviousPosition{0.0f};
    double mLowPassTable[128];   // 80 Hz .. 17000 Hz
    double mHighPassTable[128];  // 60 Hz .. 17000 Hz

private:
    void ProcessPiece(float* buffer, int32_t count);
    void PushSettings();
};
