// The BRAKER effect: a turntable being stopped. `braker` records the stereo input and, at the start
// of a cycle of a falling ramp, may play the recording back at a speed that falls from 1 to 0 over
// the cycle, fading out over its last quarter; whether a cycle brakes, and whether the recording
// starts over, is decided at random. It takes the whole interleaved block, one lfo value per frame;
// `stereo_braker` hands it its block.
//
// Threads: settings, the third knob and the note duration from a control thread; ApplySpec and Dsp on
// the audio thread, which alone touches the recording.
#pragma once

#include "effects/EffectRandom.h"
#include "effects/Interpolator.h"
#include "effects/Lfo.h"
#include "effects/RecordBuffer.h"

#include <atomic>
#include <cstdint>

class braker_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new braker_spec(*this); }
    void CopyParams(braker_spec& other) const { other = *this; }

    float tempo = 120.0f;         // not read
    float level = 0.0f;           // playback level; above 0.5 the input is lowered as well
    float chance = 1.0f;          // probability that a cycle brakes
    float keep_chance = 0.0f;     // probability that a cycle start leaves the recording running
    float spare = 0.0f;
    float lfo_frequency = 0.01f;  // twice the cycle frequency in Hz
};

// The stereo settings' sides become the braker's defaults at their rate (the left one is used).
void SetDefaultStereoBrakerSpec(stereo_processor_spec& spec);

class braker : public lfo_user {
public:
    static constexpr int32_t kFrames = record_buffer::kFrames;
    static constexpr int32_t kLevelSteps = 200;

    braker();

    // Audio thread: the interleaved block, count floats (an odd last float is left as it is).
    void ProcessSamples(float* buffer, int32_t count) override { ProcessFrames(buffer, count); }
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // keep_chance = x.
    void SetParam3(float x) override;
    // lfo_frequency from the note duration: one brake per two note durations.
    void ApplyNoteDuration() override;
    void Retrigger(bool on) override;

    bool IsBraking() const { return braking; }
    int32_t GetWritePosition() const { return write_position; }

    effect_random random;  // the dice of the cycle starts; tests seed it

private:
    braker_spec CurrentSettings();

    float level = 0.0f;
    float previous_value = 0.0f;
    float chance = 0.0f;
    float keep_chance = 0.0f;
    bool braking = false;
    bool restart_recording = false;
    bool retrigger_pending = false;
    bool last_retrigger = false;
    int32_t write_position = 0;
    double read_position = 0.0;
    record_buffer recording;
    interpolator level_ramp;
    std::atomic<bool> switched_on{false};  // the last Retrigger, for the audio thread
};

class stereo_braker : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    stereo_braker();

    // The whole block to the braker.
    void Dsp(float* buffer, int32_t count) override;
    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
    // A braker keeps nothing a reset clears.
    void ResetState() override {}

    braker& Channel() { return *static_cast<braker*>(left.get()); }
};
