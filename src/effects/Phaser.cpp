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

namespace {

using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

// One sample's inputs or outputs of every section, both channels side by side, each value a float
// widened.
struct PairRow {
    Pair x[phaser::kMaxStages];
    Pair y[phaser::kMaxStages];
};

[[gnu::always_inline]] inline Pair Stored(Pair v) { return __builtin_convertvector(__builtin_convertvector(v, FloatPair), Pair); }

// One sample through the first `stages` sections of both channels: `last` holds the sample before's
// values, `older` the ones before that, which are replaced by this sample's. Returns the last
// section's stored output (0 without sections). kFixed, when not 0, is the stage count known at
// compile time, so that the full chain is laid out without a test after each section.
template <uint32_t kFixed>
[[gnu::always_inline]] inline Pair RunPairChain(Pair u, Pair b0, Pair b1, Pair b2, const PairRow& last, PairRow& older,
                                                uint32_t stages) {
    using Bits = int64_t __attribute__((vector_size(16)));
    const uint32_t n = kFixed ? kFixed : stages;
    // What does not wait for this sample's input first, for every section (as Sections::Run).
    Pair history[phaser::kMaxStages];
#pragma GCC unroll 12
    for (uint32_t s = 0; s < phaser::kMaxStages; ++s)
        history[s] = b1 * last.x[s] + b2 * older.x[s] - b1 * last.y[s] - b0 * older.y[s];
    Pair out = {0.0, 0.0};
    const Pair tiny = {1e-10, 1e-10};
    const Bits magnitude = {INT64_MAX, INT64_MAX};
#pragma GCC unroll 12
    for (uint32_t s = 0; s < n; ++s) {
        Pair y = b0 * u + history[s];
        // Near-zero outputs become +0 lane by lane; the test is almost never true, so the chain
        // goes on with y while it is made.
        const Bits small = reinterpret_cast<Pair>(reinterpret_cast<Bits>(y) & magnitude) < tiny;
        if (__builtin_expect((small[0] | small[1]) != 0, 0)) y = reinterpret_cast<Pair>(reinterpret_cast<Bits>(y) & ~small);
        older.x[s] = Stored(u);
        out = Stored(y);
        older.y[s] = out;
        u = y;
    }
    return out;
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

bool phaser::ProcessPair(phaser& left, float* leftSamples, phaser& right, float* rightSamples, int32_t count) {
    if (!left.RunsInOneChunk(leftSamples, count) || !right.RunsInOneChunk(rightSamples, count) || count > kWetChunk) return false;
    // What ProcessSamples and Dsp do before the sections, channel by channel.
    left.StartChunk(count);
    right.StartChunk(count);
    left.RunPendingReset();
    right.RunPendingReset();
    if (left.stage_count != right.stage_count) {
        left.RunPiece(leftSamples, left.lfo_buffer.get(), count);
        right.RunPiece(rightSamples, right.lfo_buffer.get(), count);
        return true;
    }

    const uint32_t stages = left.stage_count;
    PairRow rows[2];
    PairRow* last = &rows[0];
    PairRow* older = &rows[1];
    for (int32_t s = 0; s < kMaxStages; ++s) {
        last->x[s] = Pair{left.sections.x1[s], right.sections.x1[s]};
        older->x[s] = Pair{left.sections.x2[s], right.sections.x2[s]};
        last->y[s] = Pair{left.sections.y1[s], right.sections.y1[s]};
        older->y[s] = Pair{left.sections.y2[s], right.sections.y2[s]};
    }
    const Pair fb = {left.feedback, right.feedback};
    const Pair twiceQ = Pair{2.0, 2.0} * Pair{left.q, right.q};
    const Pair one = {1.0, 1.0};
    const Pair wetScale = one + fb;
    Pair lastOutput = {left.last_output, right.last_output};
    const float* leftSweep = left.lfo_buffer.get();
    const float* rightSweep = right.lfo_buffer.get();
    // The coefficients of a run of samples are worked out before the run's chain, and its wet
    // values after it, in loops of their own: the chain waits on each sample's last output, and
    // the divisions then wait on nothing in it.
    constexpr int32_t kRun = 64;
    Pair b0s[kRun], b1s[kRun], b2s[kRun], outputs[kRun];
    for (int32_t start = 0; start < count; start += kRun) {
        const int32_t run = std::min(kRun, count - start);
        for (int32_t k = 0; k < run; ++k) {
            const uint32_t fl = left.CentreAt(leftSweep[start + k]), fr = right.CentreAt(rightSweep[start + k]);
            // The coefficients of AllPassAt.
            const Pair alpha = Pair{gSineTable[fl], gSineTable[fr]} / twiceQ;
            const Pair n = one / (one + alpha);
            b0s[k] = (one - alpha) * n;
            b1s[k] = Pair{-2.0, -2.0} * Pair{gCosineTable[fl], gCosineTable[fr]} * n;
            b2s[k] = (one + alpha) * n;
        }
        for (int32_t k = 0; k < run; ++k) {
            const int32_t i = start + k;
            const Pair u = Pair{leftSamples[i], rightSamples[i]} + fb * lastOutput;
            lastOutput = stages >= kMaxStages ? RunPairChain<kMaxStages>(u, b0s[k], b1s[k], b2s[k], *last, *older, stages)
                                              : RunPairChain<0>(u, b0s[k], b1s[k], b2s[k], *last, *older, stages);
            std::swap(last, older);
            outputs[k] = lastOutput;
        }
        for (int32_t k = 0; k < run; ++k) {
            const FloatPair wet = __builtin_convertvector(outputs[k] / wetScale, FloatPair);
            left.wet[start + k] = wet[0];
            right.wet[start + k] = wet[1];
        }
    }
    left.last_output = static_cast<float>(lastOutput[0]);
    right.last_output = static_cast<float>(lastOutput[1]);
    for (int32_t s = 0; s < kMaxStages; ++s) {
        left.sections.x1[s] = static_cast<float>(last->x[s][0]);
        right.sections.x1[s] = static_cast<float>(last->x[s][1]);
        left.sections.x2[s] = static_cast<float>(older->x[s][0]);
        right.sections.x2[s] = static_cast<float>(older->x[s][1]);
        left.sections.y1[s] = static_cast<float>(last->y[s][0]);
        right.sections.y1[s] = static_cast<float>(last->y[s][1]);
        left.sections.y2[s] = static_cast<float>(older->y[s][0]);
        right.sections.y2[s] = static_cast<float>(older->y[s][1]);
    }
    filter::ProcessSideBySide(left.high_pass, left.wet, right.high_pass, right.wet, count);
    left.MixWet(leftSamples, count);
    right.MixWet(rightSamples, count);
    return true;
}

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

uint32_t phaser::CentreAt(float sweep) const {
    const auto size = static_cast<float>(gSineTableSize);
    float f = (sweep + 1.0f) * sweep_span + sweep_base;
    if (f < 0.0f) f = 0.0f;
    if (f >= size) f = size - 1.0f;
    if (f > ceiling) f = ceiling;
    if (!(f >= 0.1f)) f = 0.1f;  // also catches a NaN
    return static_cast<uint32_t>(f);
}

void phaser::RunPiece(float* buffer, const float* sweep, int32_t count) {
    const double fb = feedback;
    for (int32_t i = 0; i < count; ++i) {
        const double u = buffer[i] + fb * last_output;
        last_output = static_cast<float>(sections.Run(u, AllPassAt(CentreAt(sweep[i]), q), stage_count));
        wet[i] = static_cast<float>(last_output / (1.0 + fb));
    }
    MixPiece(buffer, count);
}

void phaser::MixPiece(float* buffer, int32_t count) {
    high_pass.ProcessSamples(wet, count);
    MixWet(buffer, count);
}

void phaser::MixWet(float* buffer, int32_t count) {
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

void stereo_phaser::ProcessChannels(int32_t frames) {
    auto* l = dynamic_cast<phaser*>(left.get());
    auto* r = dynamic_cast<phaser*>(right.get());
    if (l && r && phaser::ProcessPair(*l, left_buffer.get(), *r, right_buffer.get(), frames)) return;
    stereo_processor::ProcessChannels(frames);
}
