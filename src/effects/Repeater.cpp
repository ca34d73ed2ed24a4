/*
 * Records stereo input and mixes a captured stretch, forward or backward, over it. Dsp follows a
 * falling ramp, one lfo value per frame; its jump back up starts a cycle, which either captures a
 * new start point or draws whether to play from the old one. ApplySpec and ApplyNoteDuration set
 * the ramp's speed, while Retrigger and ResetState request a capture that waits for the next cycle
 * start.
 */
#include "effects/Repeater.h"

#include <cmath>

void SetDefaultStereoRepeaterSpec(stereo_processor_spec& spec) { SetDefaultChannelSpecs<repeater_spec>(spec); }

namespace {

// The falling ramp the repeater's cycles follow, at the given frequency.
lfo_spec CycleRamp(uint32_t rate, double frequency) {
    lfo_spec ramp;
    ramp.rate = rate;
    ramp.shape = 3;
    ramp.frequency = frequency;
    ramp.minimum = 0.0;
    ramp.maximum = 1.0;
    return ramp;
}

// A count that may be anything a settings object holds, as a whole number of cycles.
int32_t WholeCycles(float count) {
    // The negated test sends NaN, like zero and negatives, to 0, and the cap avoids a cast beyond
    // the int32 range, which is undefined. 2.7 becomes 2; 0.5 becomes 0, which turns recapture by
    // count off.
    if (!(count > 0.0f)) return 0;
    return count >= 1.0e9f ? 1000000000 : static_cast<int32_t>(count);
}

}  // namespace

repeater::repeater(bool reverse) : reverse(reverse) {
    oscillator.Take(CycleRamp(44100, 0.1));
    const repeater_spec defaults;
    processor::SetSpec(&defaults);
}

void repeater::Retrigger(bool on) {
    lfo_user::Retrigger(on);
    switched_on.store(on, std::memory_order_relaxed);
}

void repeater::ApplySpec() {
    const auto* settings = dynamic_cast<const repeater_spec*>(spec);
    if (!settings) return;
    level_ramp.Start(level, settings->level, kLevelSteps);
    chance = settings->chance;
    repeat_count = WholeCycles(settings->repeat_count);
    lfo_spec ramp = *oscillator.Current();
    ramp.rate = settings->rate;
    ramp.frequency = settings->lfo_frequency * 0.5f;
    // Settings that change only level, chance or count leave the running oscillator alone.
    if (ramp != *oscillator.Current()) oscillator.Take(ramp);
}

void repeater::ApplyNoteDuration() {
    uint32_t rate = 44100;
    {
        // Keeps SetSpec from deleting spec during the read; the scope releases the lock before the
        // oscillator is set.
        CLockGuard guard(lock);
        if (const auto* settings = dynamic_cast<const repeater_spec*>(spec)) rate = settings->rate;
    }
    const lfo_spec ramp = CycleRamp(rate, BeatSyncedFrequency(numerator, denominator, GetBPM()));
    oscillator.SetSpec(&ramp);
}

void repeater::ResetState() {
    if (reverse) {
        // The first cycle start after the reset takes this to 1 and only captures; the second
        // finds 1 and turns playing on, with a cycle of fresh audio behind it.
        pending_reverse_retriggers = 2;
        recording.Clear();
    }
    playing = false;
    retrigger_pending = true;
}

void repeater::Dsp(float* buffer, int32_t count) {
    if (!recording.Ready()) return;
    RunPendingReset();
    float* const left = recording.left.get();
    float* const right = recording.right.get();
    const bool on = switched_on.load(std::memory_order_relaxed);
    const int32_t frames = count / 2;
    for (int32_t i = 0; i < frames; ++i) {
        const float value = lfo_buffer[i];
        if (i & 1) level_ramp.Advance();
        // Full input up to level 0.5, then falling to none at 1: level 0.75 gives 1 - 0.25 * 2 =
        // 0.5.
        const float inputGain = level < 0.5f ? 1.0f : 1.0f - (level - 0.5f) * 2.0f;
        const float step = value - previous_value;
        if (on && !last_retrigger) retrigger_pending = true;
        last_retrigger = on;

        // Ramp values 0.01, 1.0, 0.99 give steps of +0.99 and -0.01, so the cycle starts at the
        // 0.99 frame.
        if (previous_step > 0.0f && step <= 0.0f) {
            // The first frame after the ramp jumped back up: a new cycle.
            if (retrigger_pending || (reverse && pending_reverse_retriggers > 0)) {
                if (pending_reverse_retriggers == 1) playing = true;
                if (pending_reverse_retriggers > 0) --pending_reverse_retriggers;
                capture = true;
                retrigger_pending = false;
                recording_stopped = false;
                cycle_counter = 0;
            } else if (repeat_count > 0 && cycle_counter >= repeat_count) {
                // With repeat_count 4 the capturing cycle counts as 1 and the next three reach 4,
                // so the start after them captures again. playing keeps its value.
                capture = true;
                cycle_counter = 0;
            } else {
                capture = false;
                playing = chance * static_cast<float>(effect_random::kMax) > static_cast<float>(random.Next());
            }
            if (capture) {
                start_position = write_position;
                recording_stopped = false;
            }
            read_position = start_position;
            if (repeat_count > 0) ++cycle_counter;
        }
        previous_step = step;

        float& l = buffer[2 * i];
        float& r = buffer[2 * i + 1];
        // Recorded before the mix, so the recording holds the unprocessed input and playback does
        // not feed back into it.
        if (!recording_stopped) recording.Write(write_position, l, r);
        if (playing) {
            l = left[read_position] * level + l * inputGain;
            r = right[read_position] * level + r * inputGain;
        }
        if (reverse) {
            if (--read_position < 0) read_position = kFrames - 1;
        } else if (++read_position >= kFrames) {
            read_position = 0;
        }
        if (!recording_stopped && ++write_position >= kFrames) {
            // Full: nothing more is recorded until the next capture starts over at frame 0.
            write_position = 0;
            recording_stopped = true;
        }
        previous_value = value;
    }
}

// ---------------------------------------------------------------------------------------------
// stereo_repeater, stereo_reverser

stereo_repeater::stereo_repeater(bool reverse) {
    // Made before SetSpec, which hands it the defaults; the right side's settings find no channel
    // and are skipped.
    left = std::make_unique<repeater>(reverse);
    stereo_processor_spec both;
    SetDefaultStereoRepeaterSpec(both);
    SetSpec(&both);
}

// The base version returns early without a right channel. Here the repeater gets the interleaved
// block whole, with no split or chunks.
void stereo_repeater::Dsp(float* buffer, int32_t count) {
    RunPendingReset();
    if (left) left->ProcessSamples(buffer, count);
}
