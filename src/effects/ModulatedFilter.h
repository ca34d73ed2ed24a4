// The swept low-pass and high-pass effects (HPF and LPF of the effect lists): a resonant biquad
// whose cutoff a sine LFO moves along a fine logarithmic frequency scale. `position` is where the
// cutoff rests (0 fully open, 1 fully closed: a low-pass falls from 22000 Hz towards 10 Hz, a
// high-pass rises from 20 Hz towards 22000 Hz), and the LFO opens it by up to depth x position.
// Position and mix glide to each new setting over 1000 samples, so a new effect fades in; after a
// reset the first chunk fades in from silence. `modulated_filter` is one channel,
// `stereo_modulated_filter` two.
//
// The coefficients are recomputed every sample from the shared whole-hertz sine and cosine tables.
// A sample whose swept cutoff reaches half the output rate passes unfiltered; the next sample below
// it is filtered again.
//
// Threads: settings and note durations from a control thread; ApplySpec, Dsp and the reset on the
// audio thread, which gives the LFO its settings by value (no clone, no lock).
#pragma once

#include "effects/Interpolator.h"
#include "effects/Lfo.h"

#include <cstdint>

class modulated_filter_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new modulated_filter_spec(*this); }
    void CopyParams(modulated_filter_spec& other) const { other = *this; }

    int32_t type = 0;            // 0 low-pass, 1 high-pass
    float lfo_frequency = 1.0f;  // Hz
    float depth = 0.5f;          // how far the LFO opens the filter, 0..1
    float lfo_phase = 0.0f;      // cycles
    float mix = 1.0f;            // 0 input only .. 1 filtered only
    float position = 0.5f;       // 0..1 on the frequency scale
    float q = 0.5f;
    int32_t reserved = 2;
};

// The stereo settings' channel settings become the modulated filter's defaults at their rate.
void SetDefaultStereoModulatedFilterSpec(stereo_processor_spec& spec);

class modulated_filter : public lfo_user, public ResettableState {
public:
    static constexpr int32_t kGlideSamples = 1000;
    static constexpr int32_t kSweepSteps = 16384;

    explicit modulated_filter(const modulated_filter_spec& settings);

    // A settings object of another type is ignored.
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // The current settings with the LFO at one cycle per note duration at the effect's tempo.
    void ApplyNoteDuration() override;
    // Clears the history and fades the next chunk in from silence.
    void ResetState() override;

    // Both channels of a stereo swept filter in one loop, a sample of each in turn: each channel's
    // output waits on its own last output, and the two chains interleave. Each channel gives what it
    // gives alone. False, with nothing done, when the pair cannot run together (a channel without
    // settings, a block longer than one lfo chunk, or no samples); the caller then runs the channels
    // one after the other.
    static bool ProcessPair(modulated_filter& left, float* leftSamples, modulated_filter& right, float* rightSamples,
                            int32_t count);

    // destination[i] = 10^(log10 low + i / 16384 x (log10 high - log10 low)), i = 0..16384.
    static void MakeSweepTable(double* destination, double low, double high);
    // The shared sweep tables, built once: 20 Hz rising to 22000 Hz, and 22000 Hz falling to 10 Hz.
    static const double* RisingTable();
    static const double* FallingTable();

    float depth = 0.5f;
    float running_position = 0.0f;
    float q = 0.5f;
    int32_t type = 0;
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    float running_mix = 0.0f;
    interpolator mix_glide, position_glide;
    bool fade_in = false;

private:
    // What one call's loop keeps from sample to sample.
    struct Run {
        const double* table;
        bool filtering;
        uint32_t designed_hz;
    };
    // The reset and the fade-in a call starts with; the loop's starting state.
    Run StartRun(float* buffer, int32_t count);
    // Sample j of the call, x its input; its output.
    float Step(Run& run, int32_t j, float x);

    const double* rising;
    const double* falling;
};

class stereo_modulated_filter : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    // Both channels at the default low-pass settings.
    stereo_modulated_filter();
    // From a stereo settings object whose two sides are modulated filter settings; anything else gives the
    // defaults.
    explicit stereo_modulated_filter(const processor_spec& given);

    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
    void ResetState() override { ResetChannels(); }
    // Both channels in one loop where they can (modulated_filter::ProcessPair).
    void ProcessChannels(int32_t frames) override;

private:
    void Build(const modulated_filter_spec& left, const modulated_filter_spec& right, const processor_spec& given);
};
