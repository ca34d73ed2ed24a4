// The FLANGER effect: a short delay line with feedback whose delay a squared-triangle lfo swings
// from the set delay up towards a 15 ms ceiling; the delayed signal, high-passed at 100 Hz, is
// added to the input. `flanger` runs one channel; `stereo_flanger` one per channel.
//
// The line is made once, at construction, for the ceiling at the first settings' rate, and never
// again: the audio thread only reads and writes it.
//
// Threads: settings and parameters from a control thread under the processor's lock; ApplySpec, Dsp
// and the reset on the audio thread.
#pragma once

#include "effects/Filter.h"
#include "effects/Interpolator.h"
#include "effects/Lfo.h"

#include <cstdint>
#include <memory>

class flanger_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new flanger_spec(*this); }
    void CopyParams(flanger_spec& other) const { other = *this; }

    float lfo_frequency = 1.0f;  // Hz
    float delay_ms = 1.0f;       // the set delay
    float feedback = 0.5f;       // share of the delayed signal fed back into the line
    float depth = 1.0f;          // how far the lfo moves the delay towards the ceiling, 0..1
    float wet = 1.0f;            // level of the delayed signal added to the input
    float lfo_phase = 0.0f;      // cycles
    float reserved = 0.0f;
};

// The stereo settings' channel settings become the flanger's defaults at their rate.
void SetDefaultStereoFlangerSpec(stereo_processor_spec& spec);

class flanger : public lfo_user, public ResettableState {
public:
    static constexpr uint32_t kCeilingMilliseconds = 15;
    static constexpr int32_t kWetChunk = 3072;

    explicit flanger(const flanger_spec& settings);

    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // wet = x.
    void SetParam1(float x) override;
    // depth = x.
    void SetParam2(float x) override;
    // feedback = 0.9 x.
    void SetParam3(float x) override;
    void ApplyNoteDuration() override;
    // Clears the line.
    void ResetState() override;

    // Both channels of a stereo flanger: each channel's line, then the two high-passes on the wet
    // blocks side by side (filter::ProcessSideBySide), then each channel's mix; the output is what
    // each channel gives alone. False, with nothing done, when the pair cannot run together (a
    // channel without settings, a block longer than one piece, or no samples); the caller then
    // runs the channels one after the other.
    static bool ProcessPair(flanger& left, float* leftSamples, flanger& right, float* rightSamples, int32_t count);

    float GetMaxDelay() const { return max_delay; }
    float GetCurrentDelay() const { return current_delay; }
    float GetFeedback() const { return feedback; }
    float GetDepth() const { return depth; }
    float GetWetLevel() const { return wet_level; }

private:
    flanger_spec CurrentSettings();
    void RunPiece(float* buffer, const float* sweep, int32_t count);
    // The line over the piece: the delayed values into the wet block, the input and feedback in.
    void RunLine(const float* buffer, const float* sweep, int32_t count);
    // The wet ramp and the high-passed wet block added to the buffer.
    void MixWet(float* buffer, int32_t count);
    // Starts the ramp over steps advances; with none the value is set at once.
    static void Ramp(interpolator& ramp, float& value, float goal, int32_t steps);

    float feedback = 0.5f;
    float depth = 0.5f;
    std::unique_ptr<float[]> line;  // max delay + 1 floats
    uint32_t write_position = 0;
    float wet_level = 1.0f;
    float current_delay = 220.0f;  // samples
    float max_delay = 0.0f;
    interpolator wet_ramp, feedback_ramp, depth_ramp, delay_ramp;
    filter high_pass;
    float wet[kWetChunk] = {};
};

class stereo_flanger : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    // Two default channels.
    stereo_flanger();

    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
    void ResetState() override { ResetChannels(); }
    // Both flangers together where they can (flanger::ProcessPair), else one after the other.
    void ProcessChannels(int32_t frames) override;
};
