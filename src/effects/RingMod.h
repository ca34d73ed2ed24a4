// The RINGMOD effect: the signal, low-passed below the carrier's top frequency, times an
// audio-rate sine carrier whose frequency a slower sine sweeps. `ringmod` runs one channel;
// `stereo_ringmod` one per channel.
//
// The carrier is an lfo the effect owns and drives itself: its frequency is set in place every
// sample, without a clone or a lock, and its phase runs on across samples and settings.
//
// Threads: settings and knobs from a control thread; ApplySpec and Dsp on the audio thread, which
// alone touches the carrier and the input filter.
#pragma once

#include "effects/Filter.h"
#include "effects/Lfo.h"

#include <cstdint>

class ringmod_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new ringmod_spec(*this); }
    void CopyParams(ringmod_spec& other) const { other = *this; }

    float carrier_frequency = 1.0f;  // the carrier's highest frequency, Hz
    float mix = 1.0f;                // share of the modulated signal
    float lfo_frequency = 0.01f;     // the sweep's frequency, Hz
};

void SetDefaultStereoRingModSpec(stereo_processor_spec& spec);

class ringmod : public lfo_user {
public:
    explicit ringmod(const ringmod_spec& settings);

    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // mix = x.
    void SetParam1(float x) override;
    // carrier_frequency = 8 x + 66.
    void SetParam2(float x) override;
    // The sweep's lowest value 1 - x / 2, until the next settings.
    void SetParam3(float x) override;
    void ApplyNoteDuration() override;

    float GetCarrierFrequency() const { return base_frequency; }

private:
    ringmod_spec CurrentSettings();
    // The sweep lfo's settings: a sine from minimum to 1 at the frequency.
    static lfo_spec Sweep(double frequency, double minimum);

    float mix = 1.0f;
    float base_frequency = 100.0f;
    filter input_filter;
    lfo carrier;
    lfo_spec carrier_settings;  // audio thread
};

class stereo_ringmod : public stereo_processor, public UsesNoteDuration {
public:
    stereo_ringmod();

    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
};
