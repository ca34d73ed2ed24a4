/*
 * Runs samples through a biquad whose coefficients are recomputed while cutoff, mix or q move. A
 * parameter call copies the current settings, changes one field and hands the copy to SetSpec; the
 * audio side later stores them in settings and starts three glides, which write the running values
 * that UpdateCoefficients reads. A block takes a plain loop once the glides rest and recomputes
 * sample by sample while they move. The stereo class sends both channels through one shared loop,
 * which needs a fixed order before it: takeover, reset, idle test, history copy.
 */
#include "effects/Filter.h"

#include "effects/SineTables.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Both ends must be above 0 for the logarithms, and destination needs room for 128 values.
// Neighbouring entries differ by a constant ratio: from 20 to 20000, entry 0 is 20, entry 127 is
// 20000 and entry 64 is about 650.
double* MakeLogTable(double* destination, double low, double high) {
    const double lo = std::log10(low);
    const double hi = std::log10(high);
    for (int i = 0; i < 128; ++i) destination[i] = std::pow(10.0, lo + i / 127.0 * (hi - lo));
    return destination;
}

filter::filter() { MakeLogTable(cutoff_table, 20.0, 20000.0); }

filter::filter(const filter_spec& given) : filter() { processor::SetSpec(&given); }

void filter::ApplySpec() {
    const auto* given = dynamic_cast<const filter_spec*>(spec);
    if (!given) return;
    settings = *given;
    StartGlides();
}

// Leaves the spec pointer alone, so SetParam1 and SetParam2, which start from CurrentSettings, do
// not build on settings given this way.
void filter::TakeSpec(const filter_spec& given) {
    settings = given;
    StartGlides();
    // Stored last: the release order puts the settings and glides before the flag for a thread
    // that reads it with acquire.
    has_spec.store(true, std::memory_order_release);
}

// Each glide starts from the value now running, so settings that arrive in mid-glide change its
// direction without a jump. A new filter given 3000 Hz starts at 1000 and moves 2000 / 300, about
// 6.7 Hz, per sample.
void filter::StartGlides() {
    cutoff_glide.Start(running_cutoff, settings.cutoff, kGlideSamples);
    mix_glide.Start(running_mix, settings.mix, kGlideSamples);
    q_glide.Start(running_q, settings.q, kGlideSamples);
}

void filter::ResetState() { x1 = x2 = y1 = y2 = 0.0; }

// The guard ends with the return, so the callers no longer hold it when they pass the changed copy
// to SetSpec.
bool filter::CurrentSettings(filter_spec& copy) {
    CLockGuard guard(lock);
    const auto* current = dynamic_cast<const filter_spec*>(spec);
    if (!current) return false;
    current->CopyParams(copy);
    return true;
}

void filter::SetParam1(float x) {
    filter_spec changed;
    if (!CurrentSettings(changed)) return;
    if (std::isnan(x)) x = 0.0f;
    // The clamp keeps the integer cast defined for huge x, and the mask keeps the index inside the
    // table by wrapping: 0.5 gives 63.5, entry 63, about 615 Hz; 1.0 gives entry 127; 1.01 gives
    // 128, which wraps to entry 0.
    const int32_t index = static_cast<int32_t>(std::clamp(x * 127.0, -1.0e6, 1.0e6)) & 127;
    changed.cutoff = std::clamp(static_cast<float>(cutoff_table[index]), 1.0f, 22000.0f);
    SetSpec(&changed);
}

void filter::SetParam2(float x) {
    filter_spec changed;
    if (!CurrentSettings(changed)) return;
    // x from 0 to 1 gives q from 0.1 to 3.0. The lower bound keeps q above 0, because
    // UpdateCoefficients divides by it.
    changed.q = std::clamp(x * 2.9f + 0.1f, 0.01f, 100.0f);
    SetSpec(&changed);
}

void filter::UpdateCoefficients() {
    // The cutoff is used in whole hertz at the tables' rate; at or above half the rate it becomes
    // 22000 Hz, and without a table entry for that either the filter degenerates to cos 1, sin 0.
    const double f = static_cast<uint32_t>(running_cutoff) < gSineTableSize ? static_cast<double>(running_cutoff) : 22000.0;
    double cs = 1.0, sn = 0.0;
    if (static_cast<double>(gSineTableSize) > f) {
        const auto k = static_cast<uint32_t>(f);
        cs = gCosineTable[k];
        sn = gSineTable[k];
    }
    // Resonance enters through alpha alone: at q 0.5 alpha equals the sine, and a larger q makes
    // it smaller and the peak sharper.
    const double alpha = sn / (2.0 * running_q);
    double n0 = 1.0;
    switch (settings.type) {
        case 1:  // high-pass
            n0 = 1.0 + alpha / settings.gain;
            // The three input weights sum to 0, so a constant input is blocked.
            b0 = b2 = (1.0 + cs) / 2.0;
            b1 = -(1.0 + cs);
            break;
        case 3:  // band-pass, constant skirt gain
            n0 = 1.0 + alpha;
            // At the tuned frequency the gain is (sn / 2) / alpha, which is q, so the peak grows
            // with the resonance.
            b0 = sn / 2.0;
            b1 = 0.0;
            b2 = -sn / 2.0;
            break;
        default:  // low-pass
            n0 = 1.0 + alpha / settings.gain;
            // The weights sum to 2 (1 - cs). With gain 1 the feedback side sums to the same, so a
            // constant input passes at level 1.
            b0 = b2 = (1.0 - cs) / 2.0;
            b1 = 1.0 - cs;
            break;
    }
    a0 = n0;
    a1 = -2.0 * cs / n0;
    a2 = (1.0 - alpha) / n0;
    b0 /= n0;
    b1 /= n0;
    b2 /= n0;
}

namespace {

// The biquad's coefficients and history, and one sample through it mixed with its input.
struct Coefficients {
    explicit Coefficients(const filter& f) : b0(f.b0), b1(f.b1), b2(f.b2), a1(f.a1), a2(f.a2) {}
    double b0, b1, b2, a1, a2;
};
struct History {
    double x1, x2, y1, y2;
};

// The history holds the filtered value before mixing, so mix changes the output but not what feeds
// back. After a runaway only the dry share (1 - mix) x is returned for that sample.
[[gnu::always_inline]] inline float Step(const Coefficients& f, History& h, float mix, float x) {
    float y = static_cast<float>(f.b0 * x + f.b1 * h.x1 + f.b2 * h.x2 - f.a1 * h.y1 - f.a2 * h.y2);
    y = (y + 1e-32f) - 1e-32f;  // keeps denormals out of the feedback
    if (y > 10.0f || y < -10.0f) {
        // A runaway ends in silence instead of growing.
        h = {0.0, 0.0, 0.0, 0.0};
        y = 0.0f;
    }
    // The older slots are filled first; writing x1 or y1 earlier would lose the previous sample.
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return (1.0f - mix) * x + mix * y;
}

}  // namespace

// A pending reset has to run before the history is copied out, or the write-back at the end would
// restore the old values.
void filter::Dsp(float* buffer, int32_t count) {
    RunPendingReset();
    History h = {x1, x2, y1, y2};
    if (cutoff_glide.Idle() && mix_glide.Idle() && q_glide.Idle()) {
        // Nothing glides: the coefficients, the mix and the history stay in registers.
        const Coefficients settled(*this);
        const float mix = running_mix;
        for (int32_t i = 0; i < count; ++i) buffer[i] = Step(settled, h, mix, buffer[i]);
    } else {
        for (int32_t i = 0; i < count; ++i) {
            // Each glide advances in its own statement, because calls joined by || would stop at
            // the first one that moved. The step that lands on the goal still returns true, so the
            // last coefficients are those of the exact goal.
            const bool cutoffMoved = cutoff_glide.Advance();
            const bool mixMoved = mix_glide.Advance();
            const bool qMoved = q_glide.Advance();
            if (cutoffMoved || mixMoved || qMoved) UpdateCoefficients();
            buffer[i] = Step(Coefficients(*this), h, running_mix, buffer[i]);
        }
    }
    x1 = h.x1, x2 = h.x2, y1 = h.y1, y2 = h.y2;
}

void filter::ProcessSideBySide(filter& a, float* aSamples, filter& b, float* bSamples, int32_t count) {
    // What ProcessSamples does before Dsp, filter by filter.
    const bool hasA = a.HasSpec(), hasB = b.HasSpec();
    // New settings may start a glide, so they are taken over before the idle tests below.
    if (hasA) a.TakePendingSpec();
    if (hasB) b.TakePendingSpec();
    const bool runA = hasA && aSamples && count != 0;
    const bool runB = hasB && bSamples && count != 0;
    if (runA && runB && count > 0) {
        a.RunPendingReset();
        b.RunPendingReset();
        if (a.cutoff_glide.Idle() && a.mix_glide.Idle() && a.q_glide.Idle() && b.cutoff_glide.Idle() && b.mix_glide.Idle() &&
            b.q_glide.Idle()) {
            History ha = {a.x1, a.x2, a.y1, a.y2}, hb = {b.x1, b.x2, b.y1, b.y2};
            const Coefficients ca(a), cb(b);
            const float mixA = a.running_mix, mixB = b.running_mix;
            for (int32_t i = 0; i < count; ++i) {
                aSamples[i] = Step(ca, ha, mixA, aSamples[i]);
                bSamples[i] = Step(cb, hb, mixB, bSamples[i]);
            }
            a.x1 = ha.x1, a.x2 = ha.x2, a.y1 = ha.y1, a.y2 = ha.y2;
            b.x1 = hb.x1, b.x2 = hb.x2, b.y1 = hb.y1, b.y2 = hb.y2;
            return;
        }
    }
    // Reached when only one filter can run or any glide is moving; Dsp then handles each filter
    // alone.
    if (runA) a.Dsp(aSamples, count);
    if (runB) b.Dsp(bSamples, count);
}

// ---------------------------------------------------------------------------------------------
// Stereo

void stereo_filter::ProcessChannels(int32_t frames) {
    auto* l = dynamic_cast<filter*>(left.get());
    auto* r = dynamic_cast<filter*>(right.get());
    if (!l || !r) return stereo_processor::ProcessChannels(frames);
    filter::ProcessSideBySide(*l, left_buffer.get(), *r, right_buffer.get(), frames);
}

stereo_filter::stereo_filter() {
    const filter_spec defaults;
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    Build(defaults, defaults, both);
}

stereo_filter::stereo_filter(const processor_spec& given) {
    const auto* stereo = dynamic_cast<const stereo_processor_spec*>(&given);
    const auto* left_settings = stereo ? dynamic_cast<const filter_spec*>(stereo->left_spec) : nullptr;
    const auto* right_settings = stereo ? dynamic_cast<const filter_spec*>(stereo->right_spec) : nullptr;
    // Both sides must be filter settings. If one is missing or of another type, both channels get
    // the defaults.
    if (left_settings && right_settings) {
        Build(*left_settings, *right_settings, given);
        return;
    }
    const filter_spec defaults;
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    Build(defaults, defaults, both);
}

void stereo_filter::Build(const filter_spec& leftSettings, const filter_spec& rightSettings, const processor_spec& given) {
    left = std::make_unique<filter>(leftSettings);
    right = std::make_unique<filter>(rightSettings);
    SetSpec(&given);
}
