/*
 * Adds a swept, high-passed copy of the input to the input, using one ring buffer per channel. New
 * settings start ramps for levels and delay and, if the sweep changed, give the oscillator new
 * settings. For each piece the ring fills the wet block, the high-pass filters that block in
 * place, and the mix adds it to the buffer; this order is fixed because all three steps share the
 * block. The stereo class tries to run both channels in step and otherwise falls back to running
 * them separately.
 */
#include "effects/Flanger.h"

#include <algorithm>
#include <cstring>
#include <new>

// The stereo settings own their two sides, so the old ones are deleted and each side gets an
// object of its own; sharing one would delete it twice.
void SetDefaultStereoFlangerSpec(stereo_processor_spec& spec) {
    delete spec.left_spec;
    delete spec.right_spec;
    auto* left = new flanger_spec;
    auto* right = new flanger_spec;
    left->rate = right->rate = spec.rate;
    spec.left_spec = left;
    spec.right_spec = right;
}

// ---------------------------------------------------------------------------------------------
// flanger

flanger::flanger(const flanger_spec& settings) {
    processor::SetSpec(&settings);
    // The ceiling is cut to whole samples: 15 ms at 44100 Hz is 661.5, so 661, and the line gets
    // 662 floats. The extra slot lets a delay of the full 661 samples be read before its slot is
    // overwritten.
    max_delay = static_cast<float>(static_cast<uint32_t>(kCeilingMilliseconds * 0.001 * settings.rate));
    const size_t length = static_cast<size_t>(max_delay) + 1;
    // A failed allocation leaves line null instead of throwing; Dsp then returns with the buffer
    // unchanged.
    line.reset(new (std::nothrow) float[length]);
    if (line) std::memset(line.get(), 0, sizeof(float) * length);
    filter_spec highPass;
    highPass.rate = settings.rate;
    highPass.type = 1;
    highPass.cutoff = 100.0f;
    highPass.q = 1.0f;
    high_pass.TakeSpec(highPass);
}

void flanger::Ramp(interpolator& ramp, float& value, float goal, int32_t steps) {
    if (steps <= 0) {
        value = goal;
        // Starting with the value already at its goal marks the ramp done. Without this an earlier
        // ramp would go on pulling the value to its old goal.
        ramp.Start(value, goal, 1);
        return;
    }
    ramp.Start(value, goal, steps);
}

void flanger::ApplySpec() {
    const auto* settings = dynamic_cast<const flanger_spec*>(spec);
    if (!settings) return;
    const double wanted = settings->delay_ms * 0.001 * settings->rate;
    float samples = max_delay;  // a delay past the ceiling (or none to count) is cut to it
    // 1 ms at 44100 Hz is 44.1, cut to 44 samples. Zero or negative delays become 0.
    if (wanted < max_delay) samples = wanted > 0.0 ? static_cast<float>(static_cast<uint32_t>(wanted)) : 0.0f;
    // Step counts scale with the rate, so the ramps last equally long at any rate: 2000 and 200
    // steps at 44100 Hz, 2177 and 218 at 48000 Hz.
    const float r = static_cast<float>(settings->rate) / 44100.0f;
    const auto longSteps = static_cast<int32_t>(r * 2000.0f + 0.5f);
    const auto shortSteps = static_cast<int32_t>(r * 200.0f + 0.5f);
    Ramp(wet_ramp, wet_level, settings->wet, longSteps);
    Ramp(feedback_ramp, feedback, settings->feedback, longSteps);
    Ramp(depth_ramp, depth, settings->depth, shortSteps);
    Ramp(delay_ramp, current_delay, samples, shortSteps);

    lfo_spec sweep;
    sweep.rate = settings->rate;
    sweep.shape = 5;
    sweep.frequency = settings->lfo_frequency;
    // RunLine relies on a sweep within 0 to 1 to keep the delay between the set delay and the
    // ceiling.
    sweep.minimum = 0.0;
    sweep.maximum = 1.0;
    sweep.phase = settings->lfo_phase;
    const lfo_spec* running = oscillator.Current();
    // The running restart value is carried over so that it cannot make the two settings differ by
    // itself. A change of wet, depth or feedback alone thus leaves the oscillator as it is.
    sweep.restart = running ? running->restart : 0;
    if (!running || *running != sweep) oscillator.Take(sweep);
}

void flanger::Dsp(float* buffer, int32_t count) {
    if (!line) return;
    RunPendingReset();
    for (int32_t done = 0; done < count;) {
        // The wet block holds kWetChunk samples, so longer blocks are cut: 7000 samples run as
        // 3072, 3072 and 856. The lfo buffer is read at the same offset and must cover the whole
        // block.
        const int32_t n = std::min(kWetChunk, count - done);
        RunPiece(buffer + done, lfo_buffer.get() + done, n);
        done += n;
    }
}

void flanger::RunPiece(float* buffer, const float* sweep, int32_t count) {
    RunLine(buffer, sweep, count);
    high_pass.ProcessSamples(wet, count);
    MixWet(buffer, count);
}

namespace {

// v mod length. The positions are almost always below the length already (at most one past it),
// so the division, which would hold up every next sample's position, is left to the rare rest.
[[gnu::always_inline]] inline uint32_t Wrapped(uint32_t v, uint32_t length) {
    if (__builtin_expect(v < length, 1)) return v;
    return v == length ? 0 : v % length;
}

}  // namespace

void flanger::RunLine(const float* buffer, const float* sweep, int32_t count) {
    const auto length = static_cast<uint32_t>(max_delay) + 1;
    float* const ring = line.get();
    for (int32_t i = 0; i < count; ++i) {
        feedback_ramp.Advance();
        depth_ramp.Advance();
        delay_ramp.Advance();
        const uint32_t w = Wrapped(write_position, length);
        write_position = w;
        // With a set delay of 44, a ceiling of 661, depth 1 and the sweep at 0.5, d is 44 + 617 x
        // 0.5 = 352.5 samples.
        const double d = current_delay + (max_delay - current_delay) * depth * sweep[i];
        const double frac = d - static_cast<double>(static_cast<int64_t>(d));
        double p = w - d;
        if (p < 0.0) p += length;
        // A tiny negative p plus the length can round to the length itself, which Wrapped turns
        // into slot 0.
        const uint32_t k = Wrapped(static_cast<uint32_t>(p), length);
        const uint32_t k0 = k == 0 ? length - 1 : k - 1;
        const double y = ring[k] + (static_cast<double>(ring[k0]) - ring[k]) * frac;
        // The feedback is taken from the line's raw output, before the high-pass, which only
        // filters the wet block.
        ring[w] = static_cast<float>(feedback * y + buffer[i]);
        wet[i] = static_cast<float>(y);
        ++write_position;
    }
}

bool flanger::ProcessPair(flanger& left, float* leftSamples, flanger& right, float* rightSamples, int32_t count) {
    // These tests come before anything is changed, so after false the caller can process the block
    // from the start.
    if (!left.RunsInOneChunk(leftSamples, count) || !right.RunsInOneChunk(rightSamples, count) || count > kWetChunk) return false;
    left.StartChunk(count);
    right.StartChunk(count);
    // StartChunk has already run here, so the block is finished with Dsp and reported as done. A
    // channel that has its line still gets its effect.
    if (!left.line || !right.line) {
        left.Dsp(leftSamples, count);
        right.Dsp(rightSamples, count);
        return true;
    }
    for (flanger* channel : {&left, &right}) channel->RunPendingReset();
    left.RunLine(leftSamples, left.lfo_buffer.get(), count);
    right.RunLine(rightSamples, right.lfo_buffer.get(), count);
    filter::ProcessSideBySide(left.high_pass, left.wet, right.high_pass, right.wet, count);
    left.MixWet(leftSamples, count);
    right.MixWet(rightSamples, count);
    return true;
}

void flanger::MixWet(float* buffer, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        wet_ramp.Advance();
        buffer[i] = buffer[i] + wet_level * wet[i];
    }
}

// Only the line and its write position start over; the ramps and the current delay carry on.
void flanger::ResetState() {
    if (line) std::memset(line.get(), 0, sizeof(float) * (static_cast<size_t>(max_delay) + 1));
    write_position = 0;
}

// Without flanger settings the copy holds the defaults, so the parameter calls then change one
// field of those.
flanger_spec flanger::CurrentSettings() {
    CLockGuard guard(lock);
    flanger_spec copy;
    if (const auto* current = dynamic_cast<const flanger_spec*>(spec)) current->CopyParams(copy);
    return copy;
}

void flanger::SetParam1(float x) {
    flanger_spec settings = CurrentSettings();
    settings.wet = x;
    SetSpec(&settings);
}

// x must lie within 0 to 1: RunLine adds the line length just once to a negative read position,
// which is enough only up to the ceiling.
void flanger::SetParam2(float x) {
    flanger_spec settings = CurrentSettings();
    settings.depth = x;
    SetSpec(&settings);
}

void flanger::SetParam3(float x) {
    flanger_spec settings = CurrentSettings();
    // At x = 1 each pass through the line keeps 0.9 of the last, so the repeats still die away.
    settings.feedback = x * 0.9f;
    SetSpec(&settings);
}

void flanger::ApplyNoteDuration() {
    flanger_spec settings = CurrentSettings();
    settings.lfo_frequency = BeatSyncedFrequency(numerator, denominator, GetBPM());
    SetSpec(&settings);
}

// ---------------------------------------------------------------------------------------------
// stereo_flanger

stereo_flanger::stereo_flanger() {
    const flanger_spec defaults;
    left = std::make_unique<flanger>(defaults);
    right = std::make_unique<flanger>(defaults);
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    SetSpec(&both);
    const std::unique_ptr<processor_spec> own(GetSpec()->Clone());
    SetSpec(own.get());
}

void stereo_flanger::ProcessChannels(int32_t frames) {
    auto* l = dynamic_cast<flanger*>(left.get());
    auto* r = dynamic_cast<flanger*>(right.get());
    // If either channel is not a flanger, or the pair declines the block, the base class processes
    // it.
    if (l && r && flanger::ProcessPair(*l, left_buffer.get(), *r, right_buffer.get(), frames)) return;
    stereo_processor::ProcessChannels(frames);
}
