/*
 * Each block is low-passed in place, then every sample is multiplied by a carrier whose frequency
 * follows the sweep values in lfo_buffer. The knob setters take a copy of the settings, change one
 * field and pass the copy to SetSpec; ApplySpec later turns it into the values that Dsp works
 * with. SetParam3 goes round that path and reaches the sweep lfo directly.
 */
#include "effects/RingMod.h"

#include <algorithm>

void SetDefaultStereoRingModSpec(stereo_processor_spec& spec) { SetDefaultChannelSpecs<ringmod_spec>(spec); }

namespace {

filter_spec InputFilter(float carrierFrequency) {
    filter_spec low;
    low.type = 0;
    // A tone at the cutoff times the carrier has its upper sideband at 20000 Hz, below half of
    // 44100: a 66 Hz carrier gives a cutoff of 19934 Hz. Carriers above 19999 Hz end at a cutoff
    // of 1.
    low.cutoff = std::clamp(20000.0f - carrierFrequency, 1.0f, 22000.0f);
    low.q = 1.0f;
    return low;
}

}  // namespace

lfo_spec ringmod::Sweep(double frequency, double minimum) {
    lfo_spec sweep;
    sweep.rate = 44100;
    sweep.shape = 1;
    sweep.frequency = frequency;
    sweep.minimum = minimum;
    sweep.maximum = 1.0;
    return sweep;
}

ringmod::ringmod(const ringmod_spec& settings) : mix(settings.mix) {
    input_filter.TakeSpec(InputFilter(settings.carrier_frequency));
    carrier_settings.rate = 44100;
    carrier_settings.shape = 1;
    carrier_settings.frequency = settings.carrier_frequency;
    carrier_settings.minimum = 0.5;
    carrier_settings.maximum = 1.0;
    carrier.Take(carrier_settings);
}

void ringmod::ApplySpec() {
    const auto* settings = dynamic_cast<const ringmod_spec*>(spec);
    if (!settings) return;
    mix = settings->mix;
    input_filter.TakeSpec(InputFilter(settings->carrier_frequency));
    base_frequency = settings->carrier_frequency;
    const lfo_spec sweep = Sweep(settings->lfo_frequency, 0.0);
    // A sweep equal to the running one is left alone. One set by SetParam3 has another minimum, so
    // it gives way to 0 here.
    const lfo_spec* running = oscillator.Current();
    if (!running || *running != sweep) oscillator.Take(sweep);
}

void ringmod::Dsp(float* buffer, int32_t count) {
    input_filter.ProcessSamples(buffer, count);
    const float* const sweep = lfo_buffer.get();
    for (int32_t i = 0; i < count; ++i) {
        const double frequency = sweep[i] * base_frequency;
        // While the product stays the same the carrier keeps its settings, so a flat sweep costs
        // no Take per sample.
        if (frequency != carrier_settings.frequency) {
            carrier_settings.frequency = frequency;
            carrier.Take(carrier_settings);
        }
        float c = 0.0f;
        carrier.Dsp(&c, 1);
        // With mix 0.25 and c 0.6 a sample of 0.5 becomes 0.075 + 0.375 = 0.45; mix 0 leaves it
        // unchanged.
        buffer[i] = buffer[i] * c * mix + buffer[i] * (1.0f - mix);
    }
}

ringmod_spec ringmod::CurrentSettings() {
    CLockGuard guard(lock);
    ringmod_spec copy;
    // Null or foreign settings fail the cast, and the caller then starts from the defaults.
    if (const auto* current = dynamic_cast<const ringmod_spec*>(spec)) current->CopyParams(copy);
    return copy;
}

void ringmod::SetParam1(float x) {
    ringmod_spec settings = CurrentSettings();
    settings.mix = x;
    SetSpec(&settings);
}

void ringmod::SetParam2(float x) {
    ringmod_spec settings = CurrentSettings();
    settings.carrier_frequency = 8.0f * x + 66.0f;
    SetSpec(&settings);
}

void ringmod::SetParam3(float x) {
    const ringmod_spec settings = CurrentSettings();
    // x = 0 gives a minimum of 1, a flat sweep that holds the carrier at base_frequency; x = 1
    // lets it sink to half of that.
    const lfo_spec sweep = Sweep(settings.lfo_frequency, 1.0 - 0.5 * x);
    oscillator.SetSpec(&sweep);
}

void ringmod::ApplyNoteDuration() {
    ringmod_spec settings = CurrentSettings();
    settings.lfo_frequency = BeatSyncedFrequency(numerator, denominator, GetBPM());
    SetSpec(&settings);
}

stereo_ringmod::stereo_ringmod() {
    const ringmod_spec defaults;
    left = std::make_unique<ringmod>(defaults);
    right = std::make_unique<ringmod>(defaults);
    stereo_processor_spec both;
    SetDefaultStereoRingModSpec(both);
    SetSpec(&both);
}
