/*
 * Multiplies each sample by a gain made from the lfo's value and a gliding depth. ApplySpec aims
 * the depth ramp at the new value and gives the lfo its shape and frequency; Dsp then moves the
 * ramp one step per sample. ApplyNoteDuration changes the frequency alone, through a copy of the
 * current settings.
 */
#include "effects/Tremolo.h"

#include <cmath>

void SetDefaultStereoTremoloSpec(stereo_processor_spec& spec) { SetDefaultChannelSpecs<tremolo_spec>(spec); }

tremolo::tremolo(const tremolo_spec& settings) { processor::SetSpec(&settings); }

void tremolo::ApplySpec() {
    const auto* settings = dynamic_cast<const tremolo_spec*>(spec);
    if (!settings) return;
    // Casting NaN or a value beyond the int32_t range is undefined, so such a wave becomes 0.
    // Fractions are cut: 2.7 is wave 2.
    wave = std::isfinite(settings->wave) && std::fabs(settings->wave) < 1.0e9f ? static_cast<int32_t>(settings->wave) : 0;
    depth_ramp.Start(depth, settings->depth, kDepthSteps);
    lfo_spec gain;
    if (const lfo_spec* running = oscillator.Current()) {
        // Starting from the running settings keeps their rate, minimum and maximum.
        gain = *running;
        gain.frequency = settings->lfo_frequency;
        gain.phase = 0.0;
        // Waves 2 and 3 share shape 3 and differ in phase alone. Wave 1 and any number without a
        // case of its own take shape 2.
        switch (wave) {
            case 0: gain.shape = 4; break;
            case 2: gain.shape = 3; gain.phase = 1.0; break;
            case 3: gain.shape = 3; break;
            case 4: gain.shape = 1; break;
            default: gain.shape = 2; break;
        }
        if (gain != *running) oscillator.Take(gain);
    } else {
        gain.rate = 44100;
        gain.shape = 4;
        gain.frequency = settings->lfo_frequency;
        gain.minimum = 0.0;
        gain.maximum = 1.0;
        gain.phase = 0.0;
        oscillator.Take(gain);
    }
}

void tremolo::Dsp(float* buffer, int32_t count) {
    const float* const sweep = lfo_buffer.get();
    for (int32_t i = 0; i < count; ++i) {
        depth_ramp.Advance();
        // With depth 0.5 an lfo value of 0.2 gives a gain of 0.5 + 0.1 = 0.6. Depth 0 gives 1
        // whatever the lfo does.
        buffer[i] = (1.0f - depth + sweep[i] * depth) * buffer[i];
    }
}

void tremolo::ApplyNoteDuration() {
    tremolo_spec settings;
    {
        CLockGuard guard(lock);
        if (const auto* current = dynamic_cast<const tremolo_spec*>(spec)) current->CopyParams(settings);
    }
    settings.lfo_frequency = BeatSyncedFrequency(numerator, denominator, GetBPM());
    SetSpec(&settings);
}

stereo_tremolo::stereo_tremolo() {
    const tremolo_spec defaults;
    left = std::make_unique<tremolo>(defaults);
    right = std::make_unique<tremolo>(defaults);
    stereo_processor_spec both;
    SetDefaultStereoTremoloSpec(both);
    SetSpec(&both);
}
