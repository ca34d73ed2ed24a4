#include "effects/Filter.h"

#include "effects/SineTables.h"

#include <algorithm>
#include <cmath>
#include <memory>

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

void filter::TakeSpec(const filter_spec& given) {
    settings = given;
    StartGlides();
    has_spec.store(true, std::memory_order_release);
}

void filter::StartGlides() {
    cutoff_glide.Start(running_cutoff, settings.cutoff, kGlideSamples);
    mix_glide.Start(running_mix, settings.mix, kGlideSamples);
    q_glide.Start(running_q, settings.q, kGlideSamples);
}

void filter::ResetState() { x1 = x2 = y1 = y2 = 0.0; }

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
    const int32_t index = static_cast<int32_t>(std::clamp(x * 127.0, -1.0e6, 1.0e6)) & 127;
    changed.cutoff = std::clamp(static_cast<float>(cutoff_table[index]), 1.0f, 22000.0f);
    SetSpec(&changed);
}

void filter::SetParam2(float x) {
    filter_spec changed;
    if (!CurrentSettings(changed)) return;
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
    const double alpha = sn / (2.0 * running_q);
    double n0 = 1.0;
    switch (settings.type) {
        case 1:  // high-pass
            n0 = 1.0 + alpha / settings.gain;
            b0 = b2 = (1.0 + cs) / 2.0;
            b1 = -(1.0 + cs);
            break;
        case 3:  // band-pass, constant skirt gain
            n0 = 1.0 + alpha;
            b0 = sn / 2.0;
            b1 = 0.0;
            b2 = -sn / 2.0;
            break;
        default:  // low-pass
            n0 = 1.0 + alpha / settings.gain;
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

void filter::Dsp(float* buffer, int32_t count) {
    RunPendingReset();
    for (int32_t i = 0; i < count; ++i) {
        const bool cutoffMoved = cutoff_glide.Advance();
        const bool mixMoved = mix_glide.Advance();
        const bool qMoved = q_glide.Advance();
        if (cutoffMoved || mixMoved || qMoved) UpdateCoefficients();

        const float x = buffer[i];
        float y = static_cast<float>(b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2);
        y = (y + 1e-32f) - 1e-32f;  // keeps denormals out of the feedback
        if (y > 10.0f || y < -10.0f) {
            // A runaway ends in silence instead of growing.
            x1 = x2 = y1 = y2 = 0.0;
            y = 0.0f;
        }
        buffer[i] = (1.0f - running_mix) * x + running_mix * y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
}

// ---------------------------------------------------------------------------------------------
// Stereo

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
