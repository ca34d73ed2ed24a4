/*
 * Adds a braking-turntable sound to interleaved stereo by replaying recorded input ever more
 * slowly during chosen lfo cycles. The setters copy the current settings under the lock, change
 * one field and submit the copy through SetSpec; ApplySpec turns it into a level ramp, two
 * probabilities and the ramp's frequency. Dsp goes frame by frame: it detects a cycle start,
 * decides there whether to brake, records the input, then mixes in the playback. Its positions and
 * flags carry over between blocks.
 */
#include "effects/Braker.h"

#include <algorithm>

void SetDefaultStereoBrakerSpec(stereo_processor_spec& spec) { SetDefaultChannelSpecs<braker_spec>(spec); }

braker::braker() {
    lfo_spec ramp;
    ramp.shape = 3;
    ramp.frequency = 0.1;
    ramp.minimum = 0.0;
    ramp.maximum = 1.0;
    oscillator.Take(ramp);
    const braker_spec defaults;
    processor::SetSpec(&defaults);
}

void braker::Retrigger(bool on) {
    lfo_user::Retrigger(on);
    switched_on.store(on, std::memory_order_relaxed);
}

void braker::ApplySpec() {
    const auto* settings = dynamic_cast<const braker_spec*>(spec);
    if (!settings) return;
    level_ramp.Start(level, settings->level, kLevelSteps);
    chance = settings->chance;
    keep_chance = settings->keep_chance;
    lfo_spec ramp = *oscillator.Current();
    // The default lfo_frequency of 0.01 gives 0.005 Hz, a cycle of 200 seconds.
    ramp.frequency = settings->lfo_frequency * 0.5f;
    if (ramp != *oscillator.Current()) oscillator.Take(ramp);
}

braker_spec braker::CurrentSettings() {
    CLockGuard guard(lock);
    braker_spec copy;
    if (const auto* current = dynamic_cast<const braker_spec*>(spec)) current->CopyParams(copy);
    return copy;
}

void braker::SetParam3(float x) {
    braker_spec settings = CurrentSettings();
    settings.keep_chance = x;
    SetSpec(&settings);
}

void braker::ApplyNoteDuration() {
    braker_spec settings = CurrentSettings();
    settings.lfo_frequency = BeatSyncedFrequency(numerator, denominator, GetBPM());
    SetSpec(&settings);
}

void braker::Dsp(float* buffer, int32_t count) {
    if (!recording.Ready()) return;
    const float* const left = recording.left.get();
    const float* const right = recording.right.get();
    const bool on = switched_on.load(std::memory_order_relaxed);
    const auto dice = static_cast<float>(effect_random::kMax);
    const int32_t frames = count / 2;
    for (int32_t i = 0; i < frames; ++i) {
        const float value = lfo_buffer[i];
        level_ramp.Advance();
        // A level of 0.75 halves the input, and a level of 1 removes it.
        const float inputGain = level < 0.5f ? 1.0f : 1.0f - (level - 0.5f) * 2.0f;
        // Only a change from off to on arms a retrigger, which then waits for the next cycle
        // start; staying on does not force further brakes.
        if (on && !last_retrigger) retrigger_pending = true;
        last_retrigger = on;

        // previous_value starts at 0, so the first positive lfo value also counts as a cycle
        // start.
        if (value - previous_value > 0.0f) {
            // The ramp jumped back up: a new cycle.
            if (retrigger_pending) {
                braking = true;
                restart_recording = true;
                retrigger_pending = false;
            } else {
                const auto r1 = static_cast<float>(random.Next());
                const auto r2 = static_cast<float>(random.Next());
                braking = chance * dice > r1;
                restart_recording = r2 > keep_chance * dice;
            }
            if (restart_recording) write_position = 0;
            // Playback begins at frame 0 even when the recording was not restarted; it then
            // repeats the older sound while new frames are still added behind it.
            if (braking) read_position = 0.0;
        }

        float& l = buffer[2 * i];
        float& r = buffer[2 * i + 1];
        // l and r refer to the buffer itself, so the input has to be recorded before the mix
        // overwrites it.
        if (write_position < kFrames) recording.Write(write_position, l, r);
        if (braking) {
            // The frame is read before the position moves on, so that playback starting with a
            // restarted recording reads only what is already written, never the frame ahead.
            const float speed = std::clamp(value, 0.0f, 1.0f);
            const auto p = static_cast<float>(read_position);
            const auto k = std::min(static_cast<int32_t>(p), kFrames - 1);
            // On the last frame both points coincide, so the interpolation stays inside the
            // recording.
            const int32_t next = std::min(k + 1, kFrames - 1);
            const float fraction = p - static_cast<float>(static_cast<int32_t>(p));
            const float fade = speed < 0.25f ? 4.0f * speed : 1.0f;
            l = (left[k] + (left[next] - left[k]) * fraction) * level * fade + l * inputGain;
            r = (right[k] + (right[next] - right[k]) * fraction) * level * fade + r * inputGain;
            read_position = p + speed;
        } else if (chance == 0.0f) {
            l *= inputGain;
            r *= inputGain;
        }
        // One past the end the recording stops until a cycle starts it over.
        if (write_position < kFrames) ++write_position;
        previous_value = value;
    }
}

// ---------------------------------------------------------------------------------------------
// stereo_braker

stereo_braker::stereo_braker() {
    // One braker serves both sides because it takes interleaved frames.
    left = std::make_unique<braker>();
    stereo_processor_spec both;
    SetDefaultStereoBrakerSpec(both);
    SetSpec(&both);
}

void stereo_braker::Dsp(float* buffer, int32_t count) {
    RunPendingReset();
    if (left) left->ProcessSamples(buffer, count);
}
