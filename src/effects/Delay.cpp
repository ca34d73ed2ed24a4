/*
 * Delays a signal through a ring of samples, with feedback and, in echo mode, a band-pass on
 * everything written to the ring. Setters copy the settings, change them and call SetSpec, which
 * allocates a longer line on the calling thread when one is needed. ApplySpec swaps that line in,
 * moves the read position and starts the level glides. Dsp then derives the write position from
 * the read position plus the delay, so the two stay locked together. The stereo class runs one
 * such delay per channel.
 */
#include "effects/Delay.h"

#include "effects/EffectTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// A zeroed line of `capacity` + 1 floats, null when it cannot be made.
zeroed_floats NewLine(uint32_t capacity) { return NewZeroedFloats(static_cast<size_t>(capacity) + 1); }

}  // namespace

delay_spec::delay_spec(uint32_t sampleRate)
    : delay_samples(static_cast<uint32_t>(sampleRate * 0.1)), max_delay_samples(sampleRate * 8) {
    rate = sampleRate;
}

void delay_spec::SetNoteDuration(float bpm, int32_t numerator, int32_t denominator) {
    const double ms = BeatFractionMilliseconds(numerator, denominator, bpm);
    // 500 ms at a rate of 44100 gives 22050 samples. A note longer than the 32 seconds set below
    // is turned down by ApplySpec, which leaves the previous delay running.
    delay_samples = static_cast<uint32_t>(ms * 0.001 * rate);
    max_delay_samples = rate * 32;
}

float EchoFilterFreqFromParam(float x) {
    static const struct Table {
        double values[128];
        Table() { MakeLogTable(values, 100.0, 17000.0); }
    } table;
    if (std::isnan(x)) x = 0.0f;
    // The clamp keeps the conversion to an integer defined, and the mask keeps the index in the
    // table by wrapping: x = 1 gives 127, the last entry, but x = 1.01 gives 128, which wraps to
    // entry 0.
    const int32_t index = static_cast<int32_t>(std::clamp(x * 127.0, -1.0e6, 1.0e6)) & 127;
    return static_cast<float>(table.values[index]);
}

void SetDefaultStereoDelaySpec(stereo_processor_spec& spec, uint32_t sampleRate) {
    // The settings object owns its two sides, so the old ones are deleted before they are
    // replaced.
    delete spec.left_spec;
    delete spec.right_spec;
    spec.left_spec = new delay_spec(sampleRate);
    spec.right_spec = new delay_spec(sampleRate);
}

// ---------------------------------------------------------------------------------------------
// delay

delay::delay(const delay_spec& settings) {
    // The base version is called directly because this class's own SetSpec compares against the
    // capacity, which is only set on the next line.
    processor::SetSpec(&settings);
    capacity = static_cast<uint32_t>(settings.rate * kLineSeconds);
    line = NewLine(capacity);
}

void delay::SetSpec(const processor_spec* given) {
    if (!given) return;
    CLockGuard guard(lock);
    // The line that ApplySpec swapped out is freed here, which spares the audio thread the
    // deallocation.
    retired_line.reset();
    const auto* settings = dynamic_cast<const delay_spec*>(given);
    // A longer line still waiting to be swapped in counts as the room available, so repeated
    // settings do not allocate again.
    const uint32_t room = pending_line ? pending_capacity : capacity;
    if (settings && settings->max_delay_samples > room && settings->delay_samples != 0 &&
        settings->delay_samples <= settings->max_delay_samples) {
        pending_line = NewLine(settings->max_delay_samples);
        pending_capacity = pending_line ? settings->max_delay_samples : 0;
    }
    processor::SetSpec(given);
}

void delay::ApplySpec() {
    const auto* settings = dynamic_cast<const delay_spec*>(spec);
    if (!settings) return;
    if (settings->max_delay_samples == 0 || settings->delay_samples == 0 ||
        settings->delay_samples > settings->max_delay_samples)
        return;
    if (capacity < settings->max_delay_samples) {
        // The control thread made the longer line with the settings; without it the settings cannot run.
        if (!pending_line || pending_capacity < settings->max_delay_samples || retired_line) return;
        // The old line is parked rather than freed. This needs an empty retired_line, hence the
        // check above: moving into an occupied one would free memory on this thread.
        retired_line = std::move(line);
        line = std::move(pending_line);
        capacity = pending_capacity;
        pending_capacity = 0;
    }
    if (settings->delay_samples != current_delay) {
        // Writing continues where it was and only the read position jumps. With a length of 101, a
        // write position of 30 and a delay of 50, reading moves to 81, and 81 + 50 wraps back to
        // 30.
        const uint32_t length = capacity + 1;
        read_index = write_index >= settings->delay_samples ? write_index - settings->delay_samples
                                                              : write_index + length - settings->delay_samples;
        current_delay = settings->delay_samples;
    }
    reserved = settings->reserved;
    dry_glide.Start(dry_level, settings->dry, kGlideSamples);
    send_glide.Start(send_level, settings->send, kGlideSamples);
    wet_glide.Start(wet_level, settings->wet, kGlideSamples);
    feedback_glide.Start(feedback_level, settings->feedback, kGlideSamples);

    filter_spec bandPass;
    bandPass.type = 3;
    bandPass.use_q = true;
    bandPass.gain = 1.0f;
    bandPass.mix = 1.0f;
    bandPass.cutoff = std::clamp(settings->filter_frequency, 1.0f, 22000.0f);
    bandPass.q = 0.5f;
    band_pass.TakeSpec(bandPass);
}

void delay::Dsp(float* buffer, int32_t count) {
    if (!line) return;
    RunPendingReset();
    const uint32_t length = capacity + 1;
    float* const ring = line.get();
    while (count > 0) {
        // The echo band-passes what it feeds back a chunk at a time; a chunk no longer than the
        // delay reads nothing written within it, so the line sees every sample as if one by one.
        int32_t n = count;
        // The lower bound of 1 keeps the loop advancing even while the delay is 0.
        if (echo) n = static_cast<int32_t>(std::min<uint32_t>({static_cast<uint32_t>(count), kFeedChunk, std::max(current_delay, 1u)}));
        // read_index may equal the length after the last increment, so it is wrapped first. The
        // delay never exceeds the capacity, so one subtraction is enough to wrap the sum later.
        const uint32_t firstWrite = read_index % length + current_delay;
        for (int32_t i = 0; i < n; ++i) {
            const float x = buffer[i];
            if (read_index >= length) read_index -= length;
            write_index = current_delay + read_index;
            if (write_index >= length) write_index -= length;
            const float s = x * send_level;
            float r = ring[read_index];
            if (hold_counter > 0) {
                // What was in the line at the reset (up to the write position of that moment) is muted.
                uint64_t h = hold_mark;
                // Example with length 101, delay 50, mark 60 and reading from 10: the distance
                // runs from 50 down to 0 at position 60, all muted; at 61 the mark wraps to 161,
                // the distance is 100 and sound returns. Muting comes before the feedback, so old
                // content is not written back either.
                if (h < read_index) h += length;
                if (h - read_index <= current_delay) r = 0.0f;
                --hold_counter;
            }
            feedback_glide.Advance();
            const float rg = (r + 1e-20f) - 1e-20f;  // keeps denormals out of the feedback
            float w = s;
            if (feedback_level != 0.0f) {
                float t = feedback_level * rg;
                if (echo) t = static_cast<float>(static_cast<double>(t) * 0.97);
                w = t + s;
            }
            if (echo)
                feed[i] = w;
            else
                ring[write_index] = w;
            dry_glide.Advance();
            send_glide.Advance();
            wet_glide.Advance();
            buffer[i] = wet_only ? wet_level * r : wet_level * r + dry_level * x;
            ++write_index;
            ++read_index;
        }
        if (echo) {
            // The filter runs on input and feedback together, so the first repeat is already
            // band-passed and each later one is filtered again.
            band_pass.ProcessSamples(feed, n);
            uint32_t at = firstWrite >= length ? firstWrite - length : firstWrite;
            for (int32_t i = 0; i < n; ++i) {
                ring[at] = feed[i];
                if (++at == length) at = 0;
            }
        }
        buffer += n;
        count -= n;
    }
}

void delay::ResetState() {
    hold_mark = write_index;
    // The count lasts one full lap of the line. Without that end, the same positions would be
    // muted again on every lap, although they hold new sound by then.
    hold_counter = capacity + 1;
}

delay_spec delay::CurrentSettings() {
    CLockGuard guard(lock);
    delay_spec copy;
    if (const auto* current = dynamic_cast<const delay_spec*>(spec)) copy = *current;
    return copy;
}

void delay::SetParam1(float x) {
    delay_spec settings = CurrentSettings();
    settings.dry = x;
    // In echo mode the knob also controls what enters the line, so at 0 no new input is added
    // while the stored repeats ring out.
    if (echo) settings.send = x;
    SetSpec(&settings);
}

void delay::SetParam2(float x) {
    delay_spec settings = CurrentSettings();
    // A knob at 1 gives a feedback of 0.9, so each repeat is weaker than the last; echo mode
    // lowers it further, to about 0.87.
    settings.feedback = x * 0.9f;
    SetSpec(&settings);
}

void delay::ApplyNoteDuration() {
    delay_spec settings = CurrentSettings();
    settings.SetNoteDuration(GetBPM(), numerator, denominator);
    SetSpec(&settings);
}

// ---------------------------------------------------------------------------------------------
// Stereo

stereo_delay::stereo_delay() : stereo_delay(false) {}

stereo_delay::stereo_delay(bool echoMode) {
    const delay_spec defaults;
    auto leftDelay = std::make_unique<delay>(defaults);
    auto rightDelay = std::make_unique<delay>(defaults);
    leftDelay->SetEcho(echoMode);
    rightDelay->SetEcho(echoMode);
    left = std::move(leftDelay);
    right = std::move(rightDelay);
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    SetSpec(&both);
}
