// The TREMOLO effect: the signal times a gain that an lfo swings between 1 - depth and 1, in a wave
// the user picks. `tremolo` runs one channel; `stereo_tremolo` one per channel.
//
// Threads: settings and the note duration from a control thread; ApplySpec and Dsp on the audio
// thread.
#pragma once

#include "effects/Interpolator.h"
#include "effects/Lfo.h"

#include <cstdint>

class tremolo_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new tremolo_spec(*this); }
    void CopyParams(tremolo_spec& other) const { other = *this; }

    float tempo = 120.0f;        // not read
    float depth = 0.0f;          // 0..1
    float wave = 0.0f;           // 0 square, 1 triangle, 2 rising ramp, 3 falling ramp, 4 sine
    float lfo_frequency = 0.01f; // Hz
};

void SetDefaultStereoTremoloSpec(stereo_processor_spec& spec);

class tremolo : public lfo_user {
public:
    static constexpr int32_t kDepthSteps = 1000;

    explicit tremolo(const tremolo_spec& settings);

    // The depth glides to the settings'; the lfo takes the wave (from the second settings on: the first
    // runs the square) and the frequency.
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    void ApplyNoteDuration() override;

    int32_t GetWave() const { return wave; }

private:
    float depth = 0.0f;
    int32_t wave = 0;
    interpolator depth_ramp;
};

class stereo_tremolo : public stereo_processor, public UsesNoteDuration {
public:
    stereo_tremolo();

    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
};
