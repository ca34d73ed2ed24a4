/*
 * Filters audio through a biquad whose cutoff follows an LFO along a precomputed logarithmic
 * table. Settings arrive in ApplySpec, which starts the glides and hands the sweep to the
 * oscillator. For each chunk StartRun handles a reset and picks the table, and Step then moves the
 * glides, finds the cutoff, redesigns the filter if the cutoff has changed and produces one
 * sample. The stereo class interleaves the two channels' steps when it can and otherwise leaves
 * them to its base class.
 */
#include "effects/ModulatedFilter.h"

#include "effects/SineTables.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

struct SweepTables {
    double rising[modulated_filter::kSweepSteps + 1];
    double falling[modulated_filter::kSweepSteps + 1];
    SweepTables() {
        modulated_filter::MakeSweepTable(rising, 20.0, 22000.0);
        modulated_filter::MakeSweepTable(falling, 22000.0, 10.0);
    }
};

const SweepTables& Tables() {
    // Built on the first call. The filter's constructor makes that call and keeps the pointers, so
    // the audio loop never has to build a table.
    static const SweepTables tables;
    return tables;
}

}  // namespace

void SetDefaultStereoModulatedFilterSpec(stereo_processor_spec& spec) {
    modulated_filter_spec defaults;
    defaults.rate = spec.rate;
    // The stereo settings own their two sides: the old ones are freed, and each side gets its own
    // clone, since a shared one would be deleted twice.
    delete spec.left_spec;
    delete spec.right_spec;
    spec.left_spec = defaults.Clone();
    spec.right_spec = defaults.Clone();
}

void modulated_filter::MakeSweepTable(double* destination, double low, double high) {
    const double lo = std::log10(low);
    const double hi = std::log10(high);
    // Both ends are included, hence the extra array element. Equal steps are equal frequency
    // ratios: halfway from 20 to 22000 Hz, at i = 8192, the entry is about 663 Hz.
    for (int32_t i = 0; i <= kSweepSteps; ++i)
        destination[i] = std::pow(10.0, lo + static_cast<double>(i) / kSweepSteps * (hi - lo));
}

const double* modulated_filter::RisingTable() { return Tables().rising; }
const double* modulated_filter::FallingTable() { return Tables().falling; }

modulated_filter::modulated_filter(const modulated_filter_spec& settings)
    : rising(RisingTable()), falling(FallingTable()) {
    processor::SetSpec(&settings);
}

void modulated_filter::ApplySpec() {
    const auto* given = dynamic_cast<const modulated_filter_spec*>(spec);
    if (!given) return;
    type = given->type;
    q = given->q;
    depth = given->depth;
    // Mix and position glide from their present running values, so settings that arrive in
    // mid-glide cause no jump. Type, q and depth change at once.
    mix_glide.Start(running_mix, given->mix, kGlideSamples);
    position_glide.Start(running_position, given->position, kGlideSamples);

    lfo_spec sweep;
    sweep.rate = given->rate;
    sweep.shape = 1;
    sweep.frequency = given->lfo_frequency;
    sweep.minimum = 0.0;
    sweep.maximum = 1.0;
    sweep.phase = given->lfo_phase;
    // The oscillator clears the flag in its own copy once it has been used, so a zero here lets
    // unchanged sweeps compare equal below and skip the set-up.
    sweep.restart = 0;
    const lfo_spec* current = oscillator.Current();
    if (!current || *current != sweep) oscillator.Take(sweep);
}

void modulated_filter::ResetState() {
    fade_in = true;
    x1 = x2 = y1 = y2 = 0.0;
}

void modulated_filter::ApplyNoteDuration() {
    modulated_filter_spec changed;
    {
        // The lock covers only the copying of the settings; SetSpec runs after it has been
        // released.
        CLockGuard guard(lock);
        const auto* current = dynamic_cast<const modulated_filter_spec*>(spec);
        if (!current) return;
        current->CopyParams(changed);
    }
    changed.lfo_frequency = BeatSyncedFrequency(numerator, denominator, GetBPM());
    SetSpec(&changed);
}

modulated_filter::Run modulated_filter::StartRun(float* buffer, int32_t count) {
    // Comes before the fade test so that a reset made now fades in this very chunk. The fade
    // scales the filter's input: a chunk of 4 gets the factors 0, 0.25, 0.5 and 0.75.
    RunPendingReset();
    if (fade_in) {
        // The first chunk after a reset rises from silence.
        for (int32_t i = 0; i < count; ++i) buffer[i] *= static_cast<float>(i) / static_cast<float>(count);
        fade_in = false;
    }
    constexpr uint32_t kNotDesigned = ~0u;
    // The marker lies beyond any table frequency, so the first filtered sample of each call
    // designs the filter afresh, with the q and type just taken over. A type other than 0 or 1
    // passes the input through.
    return {type == 0 ? falling : rising, type == 0 || type == 1, kNotDesigned};
}

[[gnu::always_inline]] inline float modulated_filter::Step(Run& run, int32_t j, float x) {
    constexpr uint32_t kNotDesigned = ~0u;
    mix_glide.Advance();
    position_glide.Advance();
    // The LFO value runs from 0 to 1 and only pulls the position down: at position 0.8 and depth
    // 0.5 the result moves between 0.8 and 0.4.
    const float m = running_position - lfo_buffer[j] * depth * running_position;
    // Held to the table; a position outside 0..1 (or not a number) cannot index past it.
    const double scaled = std::clamp(static_cast<double>(m) * kSweepSteps, 0.0, static_cast<double>(kSweepSteps));
    const auto k = static_cast<uint32_t>(scaled >= 0.0 ? scaled : 0.0) % (kSweepSteps + 1);
    const auto f = static_cast<float>(run.table[k]);
    const auto hz = static_cast<uint32_t>(f);

    // A cutoff at or above half the rate has no stable filter: that sample passes. The
    // coefficients depend on the whole hertz alone (the q and the type hold for the call), so
    // a sample at the same hertz as the one before keeps them.
    if (!run.filtering || hz >= gSineTableSize) {
        // The pass-through overwrites the coefficients, so the remembered hertz has to go too;
        // otherwise a return to that frequency would keep on passing the input. The history still
        // advances below, ready for filtering to resume.
        run.designed_hz = kNotDesigned;
        a0 = b0 = 1.0;
        a1 = a2 = b1 = b2 = 0.0;
    } else if (hz != run.designed_hz) {
        run.designed_hz = hz;
        const double cs = gCosineTable[hz];
        const double sn = gSineTable[hz];
        const double alpha = sn / (2.0 * q);
        a0 = 1.0 + alpha;
        if (type == 0) {
            // These give a gain of 1 at 0 Hz for the low-pass; the other branch gives 1 at half
            // the rate for the high-pass.
            b0 = b2 = (1.0 - cs) / 2.0;
            b1 = 1.0 - cs;
        } else {
            b0 = b2 = (1.0 + cs) / 2.0;
            b1 = -(1.0 + cs);
        }
        // All five terms are divided by a0 here, so the difference equation below needs no
        // division. a0 itself must stay undivided until the last of them.
        a1 = -2.0 * cs / a0;
        a2 = (1.0 - alpha) / a0;
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
    }

    float y = static_cast<float>(b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2);
    y = (y + 1e-32f) - 1e-32f;  // keeps denormals out of the feedback
    if (y > 10.0f || y < -10.0f) {
        // An output beyond 10 in either direction drops the history and gives silence for this
        // filtered sample, so that a runaway feedback loop starts again from zero.
        x1 = x2 = y1 = y2 = 0.0;
        y = 0.0f;
    }
    const float out = (1.0f - running_mix) * x + running_mix * y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return out;
}

void modulated_filter::Dsp(float* buffer, int32_t count) {
    Run run = StartRun(buffer, count);
    for (int32_t j = 0; j < count; ++j) buffer[j] = Step(run, j, buffer[j]);
}

bool modulated_filter::ProcessPair(modulated_filter& left, float* leftSamples, modulated_filter& right, float* rightSamples,
                                   int32_t count) {
    // Both channels are checked before either starts, so a false return has consumed no settings
    // or LFO values.
    if (!left.RunsInOneChunk(leftSamples, count) || !right.RunsInOneChunk(rightSamples, count)) return false;
    left.StartChunk(count);
    right.StartChunk(count);
    // StartRun reads the type, which StartChunk may just have changed, so it has to come second.
    Run l = left.StartRun(leftSamples, count), r = right.StartRun(rightSamples, count);
    for (int32_t j = 0; j < count; ++j) {
        leftSamples[j] = left.Step(l, j, leftSamples[j]);
        rightSamples[j] = right.Step(r, j, rightSamples[j]);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Stereo

stereo_modulated_filter::stereo_modulated_filter() {
    const modulated_filter_spec defaults;
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    Build(defaults, defaults, both);
}

stereo_modulated_filter::stereo_modulated_filter(const processor_spec& given) {
    const auto* stereo = dynamic_cast<const stereo_processor_spec*>(&given);
    const auto* leftSettings = stereo ? dynamic_cast<const modulated_filter_spec*>(stereo->left_spec) : nullptr;
    const auto* rightSettings = stereo ? dynamic_cast<const modulated_filter_spec*>(stereo->right_spec) : nullptr;
    // A missing side fails its cast like one of the wrong type, and then both sides fall back to
    // the defaults.
    if (leftSettings && rightSettings) {
        Build(*leftSettings, *rightSettings, given);
        return;
    }
    const modulated_filter_spec defaults;
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    Build(defaults, defaults, both);
}

void stereo_modulated_filter::Build(const modulated_filter_spec& leftSettings, const modulated_filter_spec& rightSettings,
                                    const processor_spec& given) {
    left = std::make_unique<modulated_filter>(leftSettings);
    right = std::make_unique<modulated_filter>(rightSettings);
    SetSpec(&given);
}

void stereo_modulated_filter::ProcessChannels(int32_t frames) {
    auto* l = dynamic_cast<modulated_filter*>(left.get());
    auto* r = dynamic_cast<modulated_filter*>(right.get());
    // A refused pair has touched nothing, so the base class can still process the whole block
    // without doing any of it twice.
    if (l && r && modulated_filter::ProcessPair(*l, left_buffer.get(), *r, right_buffer.get(), frames)) return;
    stereo_processor::ProcessChannels(frames);
}
