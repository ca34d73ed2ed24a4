// The resonant second-order filter of the effects: `filter`, a mono biquad (low-pass, high-pass or
// band-pass) whose cutoff, resonance and mix glide to each new setting over 300 samples, and
// `stereo_filter`, two of them on the channels of an interleaved block: the plain HPF and LPF
// effects, and the building block of the channel strips' sweep filter. The echo, the flanger and the
// phaser run a `filter` of their own on what they feed back or mix in.
//
// The cutoff is used in whole hertz through the shared sine and cosine tables at the output rate;
// the rate held in its settings plays no part.
//
// Threads: settings come from a control thread (SetSpec and the parameters, which may wait for the
// processor's lock); the audio thread takes them over at its next block only when the lock is free,
// so it never waits, and alone touches the coefficients, the history and the glides.
#pragma once

#include "effects/Interpolator.h"
#include "effects/Processor.h"

#include <cstdint>

class filter_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new filter_spec(*this); }
    void CopyParams(filter_spec& other) const { other = *this; }

    int32_t type = 0;         // 0 low-pass, 1 high-pass, 3 band-pass
    float gain = 1.0f;        // divides alpha in the low- and high-pass normaliser
    float reserved = 1.0f;
    float mix = 1.0f;         // 0 input only .. 1 filtered only
    bool use_q = false;
    float cutoff = 3000.0f;   // Hz
    float q = 0.5f;
    float upper_edge = 6000.0f;
};

// destination[i] = 10^(log10 low + i / 127 x (log10 high - log10 low)), i = 0..127; low may be
// above high (a falling table).
double* MakeLogTable(double* destination, double low, double high);

class filter : public processor, public ResettableState {
public:
    static constexpr int32_t kGlideSamples = 300;

    // No settings: the filter leaves blocks unchanged until it gets some.
    filter();
    // The settings are taken over at the first block.
    explicit filter(const filter_spec& settings);

    // A settings object of another type is ignored; the old settings stay.
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // Clears the history (audio thread, at the next block after Reset).
    void ResetState() override;
    // The current settings with cutoff = cutoff table[x x 127] (held to 1..22000 Hz); nothing without a
    // current settings.
    void SetParam1(float x) override;
    // The current settings with q = 2.9 x + 0.1 (held to 0.01..100); nothing without a current settings object.
    void SetParam2(float x) override;

    // Audio thread, by an owner that runs the filter itself and gives it settings nobody else does
    // (the echo's feedback band-pass): these settings at once, without the lock or a clone.
    void TakeSpec(const filter_spec& settings);

    // Two filters' ProcessSamples on independent signals. Where both have settled (no glide
    // running) they run side by side in one loop: each one's output waits on its own last output,
    // so two chains interleaved cost little more than one. The output is that of the two calls.
    static void ProcessSideBySide(filter& a, float* aSamples, filter& b, float* bSamples, int32_t count);

    double cutoff_table[128];  // 20 Hz .. 20000 Hz
    // Biquad coefficients, already divided by the normaliser a0; until the first update the filter
    // passes its input.
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    float running_mix = 1.0f;
    float running_cutoff = 1000.0f;
    float running_q = 1.0f;
    interpolator cutoff_glide, mix_glide, q_glide;
    filter_spec settings;  // the settings in effect (audio thread)

private:
    void StartGlides();
    void UpdateCoefficients();
    // A copy of the current settings, under the lock; false without one.
    bool CurrentSettings(filter_spec& copy);
};

class stereo_filter : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    // Both channels low-pass at 3000 Hz, q 0.5, fully filtered.
    stereo_filter();
    // From a stereo settings object whose two sides are filter settings; anything else gives the defaults.
    explicit stereo_filter(const processor_spec& given);

    // Passed on only to channels that follow a note duration, which filters do not.
    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
    void ResetState() override { ResetChannels(); }
    // Both channels side by side (filter::ProcessSideBySide).
    void ProcessChannels(int32_t frames) override;

private:
    void Build(const filter_spec& left, const filter_spec& right, const processor_spec& given);
};
