#include "effects/Phaser.h"

#include "effects/SineTables.h"

#include <algorithm>
#include <cmath>

namespace {

// The high-pass that keeps the phased signal's lows out of the mix.
filter_spec WetHighPass(uint32_t rate, float cutoff) {
    filter_spec settings;
    settings.rate = rate;
    settings.type = 1;
    settings.cutoff = cutoff;
    settings.q = 1.0f;
    return settings;
}

}  // namespace

void phaser_spec::CopyParams(phaser_spec& other) const {
    other.rate = rate;
    other.feedback = feedback;
    other.wet = wet;
    other.lfo_frequency = lfo_frequency;
    other.dry = dry;
    other.stages = stages;
    other.q = q;
    other.lfo_phase = lfo_phase;
}

void SetDefaultStereoPhaserSpec(stereo_processor_spec& spec) {
    delete spec.left_spec;
    delete spec.right_spec;
    auto* left = new phaser_spec;
    auto* right = new phaser_spec;
    left->rate = right->rate = spec.rate;
    spec.left_spec = left;
    spec.right_spec = right;
}

// ---------------------------------------------------------------------------------------------
// The all-pass sections

phaser::Coefficients phaser::AllPassAt(uint32_t f, float q) {
    const double alpha = gSineTable[f] / (2.0 * q);
    const double n = 1.0 / (1.0 + alpha);
    return {(1.0 - alpha) * n, -2.0 * gCosineTable[f] * n, (1.0 + alpha) * n};
}

namespace {

// u through the first `stages` sections whose history terms are summed; the last section's stored
// output, 0 without sections.
[[gnu::always_inline]] inline float RunChain(phaser::Sections& h, double u, const double* history, double b0, uint32_t stages) {
    float last = 0.0f;
    for (uint32_t s = 0; s < stages; ++s) {
        double y = b0 * u + history[s];
        // Near-zero outputs become 0. One test of the magnitude (a NaN fails it as it fails both
        // bounds): a branch that is almost never taken costs the chain nothing, where two tests
        // of the sign mispredict half the time.
        if (__builtin_expect(std::fabs(y) < 1e-10, 0)) y = 0.0;
        h.x2[s] = h.x1[s];
        h.x1[s] = static_cast<float>(u);
        h.y2[s] = h.y1[s];
        last = static_cast<float>(y);
        h.y1[s] = last;
        u = y;
    }
    return last;
}

}  // namespace

double phaser::Sections::Run(double u, const Coefficients& c, uint32_t stages) {
    // The all-pass's feedback terms are its b1 and b0 again (b2 is 1). What does not depend on
    // this sample's input is summed first, for every section at once (it vectorises), so that the
    // chain of sections waits only for one multiply and one add each.
    double history[kMaxStages];
    for (int32_t s = 0; s < kMaxStages; ++s) history[s] = c.b1 * x1[s] + c.b2 * x2[s] - c.b1 * y1[s] - c.b0 * y2[s];
    // The full chain, the usual case, is laid out without a test after each section.
    if (stages >= kMaxStages) return RunChain(*this, u, history, c.b0, kMaxStages);
    return RunChain(*this, u, history, c.b0, stages);
}

void phaser::Sections::Clear(uint32_t from) {
    for (uint32_t s = from; s < kMaxStages; ++s) x1[s] = x2[s] = y1[s] = y2[s] = 0.0f;
}

// ---------------------------------------------------------------------------------------------
// phaser

phaser::phaser(const phaser_spec& settings)
    : sweep_span(static_cast<float>(settings.rate * 0.5 - settings.rate / 44100.0 * 2000.0)),
      ceiling(static_cast<float>(settings.rate / 44100.0 * 22000.0)),
      sweep_base(static_cast<float>(settings.rate / 44100.0 * 1000.0)) {
    processor::SetSpec(&settings);
    high_pass.TakeSpec(WetHighPass(settings.rate, 120.0f));
}

void phaser::Retrigger(bool on) {
    if (on) DoReset();
    lfo_user::Retrigger(on);
}

void phaser::ApplySpec() {
    const auto* settings = dynamic_cast<const phaser_spec*>(spec);
    if (!settings) return;
    feedback = settings->feedback * 0.135f + 0.765f;
    wet_ramp.Start(wet_level, settings->wet, kRampSamples);
    dry_ramp.Start(dry_level, settings->dry, kRampSamples);
    stage_count = settings->stages < 13 ? settings->stages : kMaxStages;
    // A q of zero or less has no all-pass; the last usable one stays.
    if (settings->q > 0.0f) q = settings->q;
    const double rate = settings->rate;
    sweep_span = static_cast<float>(rate * 0.5 - rate / 44100.0 * 2000.0);
    sweep_base = static_cast<float>(rate / 44100.0 * 1000.0);
    sections.Clear(stage_count);

    lfo_spec sweep;
    sweep.rate = settings->rate;
    sweep.shape = 1;
    sweep.frequency = settings->lfo_frequency;
    sweep.minimum = -0.95;
    sweep.maximum = 0.0;
    sweep.phase = settings->lfo_phase;
    const lfo_spec* running = oscillator.Current();
    sweep.restart = running ? running->restart : 0;
    if (!running || *running != sweep) oscillator.Take(sweep);
}

void phaser::Dsp(float* buffer, int32_t count) {
    RunPendingReset();
    // The lfo values of this call start at lfo_buffer[0]; the wet block holds kWetChunk samples.
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(kWetChunk, count - done);
        RunPiece(buffer + done, lfo_buffer.get() + done, n);
        done += n;
    }
}

void phaser::RunPiece(float* buffer, const float* sweep, int32_t count) {
    const auto size = static_cast<float>(gSineTableSize);
    const double fb = feedback;
    for (int32_t i = 0; i < count; ++i) {
        const double u = buffer[i] + fb * last_output;
        float f = (sweep[i] + 1.0f) * sweep_span + sweep_base;
        if (f < 0.0f) f = 0.0f;
        if (f >= size) f = size - 1.0f;
        if (f > ceiling) f = ceiling;
        if (!(f >= 0.1f)) f = 0.1f;  // also catches a NaN
        last_output = static_cast<float>(sections.Run(u, AllPassAt(static_cast<uint32_t>(f), q), stage_count));
        wet[i] = static_cast<float>(last_output / (1.0 + fb));
    }
    high_pass.ProcessSamples(wet, count);
    const float gain = 1.0f + feedback;
    for (int32_t i = 0; i < count; ++i) {
        wet_ramp.Advance();
        dry_ramp.Advance();
        buffer[i] = dry_level * buffer[i] + wet[i] * wet_level * gain;
    }
}

void phaser::ResetState() {
    sections.Clear(0);
    high_pass.x1 = high_pass.x2 = high_pass.y1 = high_pass.y2 = 0.0;
}

phaser_spec phaser::CurrentSettings() {
    CLockGuard guard(lock);
    phaser_spec copy;
    if (const auto* current = dynamic_cast<const phaser_spec*>(spec)) current->CopyParams(copy);
    return copy;
}

void phaser::SetParam1(float x) {
    phaser_spec settings = CurrentSettings();
    settings.wet = x;
    settings.dry = 1.0f - x;
    SetSpec(&settings);
}

void phaser::SetParam2(float) {
    const phaser_spec settings = CurrentSettings();
    SetSpec(&settings);
}

void phaser::ApplyNoteDuration() {
    phaser_spec settings = CurrentSettings();
    settings.lfo_frequency = BeatSyncedFrequency(numerator, denominator, GetBPM());
    SetSpec(&settings);
}

// ---------------------------------------------------------------------------------------------
// stereo_phaser

stereo_phaser::stereo_phaser() : stereo_phaser(nullptr) {}

stereo_phaser::stereo_phaser(const processor_spec* settings) {
    if (const auto* stereo = dynamic_cast<const stereo_processor_spec*>(settings)) {
        const auto* l = dynamic_cast<const phaser_spec*>(stereo->left_spec);
        const auto* r = dynamic_cast<const phaser_spec*>(stereo->right_spec);
        if (!l || !r) return;
        left = std::make_unique<phaser>(*l);
        right = std::make_unique<phaser>(*r);
        SetSpec(stereo);
        return;
    }
    const phaser_spec defaults;
    left = std::make_unique<phaser>(defaults);
    right = std::make_unique<phaser>(defaults);
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    SetSpec(&both);
}
