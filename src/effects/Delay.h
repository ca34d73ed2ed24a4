// The DELAY and ECHO effects. `delay` is a mono ring-buffer delay line with feedback and separate
// levels for the dry signal, what goes into the line and what comes out of it; in echo mode what is
// fed back is damped by 0.97 and passes a band-pass, so the repeats lose their lows and highs.
// `stereo_delay` and `stereo_echo` run one on each channel. Times follow the tempo as beat
// fractions (delay_spec::SetNoteDuration), held to 32 seconds.
//
// The line holds 48 seconds at the rate it was made for. A settings object that needs more (a higher rate) has
// its line made on the control thread that hands the settings over; the audio thread only swaps it in
// and leaves the old one for the control thread to free.
//
// Threads: settings, parameters and note durations from a control thread; Dsp, ApplySpec and the
// reset on the audio thread, which alone touches the line, the indices and the band-pass.
#pragma once

#include "effects/Filter.h"
#include "effects/Interpolator.h"
#include "effects/Processor.h"
#include "effects/ZeroedFloats.h"

#include <cstdint>
#include <memory>

class delay_spec : public processor_spec {
public:
    delay_spec() = default;
    // The defaults for the rate: a tenth of a second, a line of 8 seconds.
    explicit delay_spec(uint32_t sampleRate);

    processor_spec* Clone() const override { return new delay_spec(*this); }
    void CopyParams(delay_spec& other) const { other = *this; }
    // The delay of the beat fraction at the tempo (held to 32 s) in samples at the settings' rate; the
    // line long enough for 32 s.
    void SetNoteDuration(float bpm, int32_t numerator, int32_t denominator);

    uint32_t delay_samples = 4410;
    uint32_t max_delay_samples = 352800;
    float feedback = 0.5f;
    float reserved = 1.0f;
    float dry = 0.5f;
    float send = 1.0f;
    float wet = 0.5f;
    float filter_frequency = 3000.0f;  // Hz, the echo's band-pass centre
};

// The echo's band-pass centre for a normalised value: 128 steps from 100 Hz to 17000 Hz.
float EchoFilterFreqFromParam(float x);
// The stereo settings' channel settings become the defaults for the rate.
void SetDefaultStereoDelaySpec(stereo_processor_spec& spec, uint32_t sampleRate);

class delay : public processor, public UsesNoteDuration, public ResettableState {
public:
    static constexpr int32_t kGlideSamples = 1000;
    static constexpr double kLineSeconds = 48.0;
    static constexpr uint32_t kFeedChunk = 256;

    // The settings object is taken over at the first block; the line holds 48 seconds at its rate.
    explicit delay(const delay_spec& settings);

    // Also makes a longer line when the settings' longest delay does not fit the line.
    void SetSpec(const processor_spec* given) override;
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // The current settings with dry (and in echo mode send) = x; feedback = 0.9 x.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void ApplyNoteDuration() override;
    // Mutes, for the next capacity + 1 samples, every read of what was in the line before.
    void ResetState() override;
    void SetWetOnly(bool wetOnly) override { wet_only = wetOnly; }

    void SetEcho(bool on) { echo = on; }
    bool IsEcho() const { return echo; }
    uint32_t GetCapacity() const { return capacity; }
    uint32_t GetDelay() const { return current_delay; }

private:
    // A copy of the current delay_spec (the defaults when there is none), under the lock.
    delay_spec CurrentSettings();

    zeroed_floats line;  // capacity + 1 floats
    bool echo = false;
    uint32_t capacity = 0;
    uint32_t current_delay = 0;
    uint32_t write_index = 0;
    uint32_t read_index = 0;
    uint32_t hold_mark = 0;
    uint32_t hold_counter = 0;
    float reserved = 1.0f;
    float feedback_level = 0.0f;
    float dry_level = 0.0f;
    float send_level = 0.0f;
    float wet_level = 0.0f;
    filter band_pass;
    interpolator dry_glide, send_glide, wet_glide, feedback_glide;
    bool wet_only = false;
    float feed[kFeedChunk] = {};  // the echo's feedback of the current chunk, before its band-pass

    // Under the lock: a longer line made by the control thread, and the old one the audio thread
    // swapped out, which the control thread frees.
    zeroed_floats pending_line;
    uint32_t pending_capacity = 0;
    zeroed_floats retired_line;
};

class stereo_delay : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    // Both channels at the defaults for 44100 Hz.
    stereo_delay();
    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
    void ResetState() override { ResetChannels(); }

protected:
    explicit stereo_delay(bool echo);
};

class stereo_echo : public stereo_delay {
public:
    // stereo_delay with both channels in echo mode.
    stereo_echo() : stereo_delay(true) {}
};
