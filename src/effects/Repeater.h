// The REPEATER and REVERSER effects. `repeater` records the stereo input into 16 seconds of memory
// and, at each cycle of a beat-synced falling ramp, decides whether this cycle plays back from a
// captured start point over (or instead of) the input: forward it repeats the captured slice (a
// beat repeat), backward it plays the most recent audio in reverse. It takes the whole interleaved
// block, one lfo value per frame; `stereo_repeater` and `stereo_reverser` each hand it theirs.
//
// Threads: settings and the note duration from a control thread; ApplySpec, Dsp and the reset on the
// audio thread, which alone touches the recording.
#pragma once

#include "effects/EffectRandom.h"
#include "effects/Interpolator.h"
#include "effects/Lfo.h"
#include "effects/RecordBuffer.h"

#include <atomic>
#include <cstdint>

class repeater_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new repeater_spec(*this); }
    void CopyParams(repeater_spec& other) const { other = *this; }

    float tempo = 120.0f;         // not read
    float level = 0.0f;           // playback level; above 0.5 the input is lowered as well
    float chance = 1.0f;          // probability that a cycle plays back
    float spare1 = 0.0f;
    float repeat_count = 0.0f;    // whole n above 0: a new start point every n cycles
    float spare2 = 0.0f;
    float lfo_frequency = 0.01f;  // twice the cycle frequency in Hz
};

// The stereo settings' left side becomes the repeater's defaults at their rate (the right side is
// unused: the effect has one repeater for both channels).
void SetDefaultStereoRepeaterSpec(stereo_processor_spec& spec);

class repeater : public lfo_user, public ResettableState {
public:
    static constexpr int32_t kFrames = record_buffer::kFrames;
    static constexpr int32_t kLevelSteps = 200;

    explicit repeater(bool reverse = false);

    // Audio thread: the interleaved block, count floats (an odd last float is left as it is).
    void ProcessSamples(float* buffer, int32_t count) override { ProcessFrames(buffer, count); }
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // The lfo alone runs one cycle per note duration until the next settings.
    void ApplyNoteDuration() override;
    // A reverser clears its recording and plays from the second cycle start on; both stop playing
    // and take a new start point at the next cycle start.
    void ResetState() override;
    void Retrigger(bool on) override;

    bool IsReverse() const { return reverse; }
    bool IsPlaying() const { return playing; }
    bool IsRecordingStopped() const { return recording_stopped; }
    int32_t GetWritePosition() const { return write_position; }
    int32_t GetStartPosition() const { return start_position; }
    const record_buffer& GetRecording() const { return recording; }

    effect_random random;  // the dice of the cycle starts; tests seed it

private:
    float level = 0.0f;
    float previous_value = 0.5f;
    float previous_step = 0.1f;
    float chance = 1.0f;
    int32_t repeat_count = 0;
    int32_t cycle_counter = 0;
    bool playing = false;
    bool capture = false;
    bool retrigger_pending = false;
    bool recording_stopped = false;
    bool last_retrigger = false;
    int32_t read_position = 0;
    int32_t write_position = 0;
    int32_t start_position = 0;
    record_buffer recording;
    bool reverse = false;
    int32_t pending_reverse_retriggers = 0;
    interpolator level_ramp;
    std::atomic<bool> switched_on{false};  // the last Retrigger, for the audio thread
};

class stereo_repeater : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    stereo_repeater() : stereo_repeater(false) {}

    // The whole block to the repeater, after a pending reset.
    void Dsp(float* buffer, int32_t count) override;
    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
    void ResetState() override { ResetChannels(); }

    repeater& Channel() { return *static_cast<repeater*>(left.get()); }

protected:
    explicit stereo_repeater(bool reverse);
};

class stereo_reverser : public stereo_repeater {
public:
    stereo_reverser() : stereo_repeater(true) {}
};
