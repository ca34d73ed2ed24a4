/*
 * Computes the coefficients of a two-pole low-pass or high-pass and runs samples through it. Each
 * constructor calls ComputeDenominator first, which stores the feedback terms b1 and b2, then
 * fills a0 to a2 from the returned terms. Filter keeps its state per channel, so successive blocks
 * join up.
 */
#include "effects/LRFilter.h"

#include <cmath>

lr_filter::Design lr_filter::ComputeDenominator(uint32_t frequency, uint32_t sampleRate) {
    const double pi = 4.0 * std::atan(1.0);
    const double wc = 2.0 * pi * frequency;
    const double k = wc / std::tan(pi * frequency / static_cast<double>(sampleRate));
    // This is (k + wc) squared, a double real pole. The frequency must lie above 0 and below half
    // the rate: at 0 the division above is 0 / 0.
    const double d = k * k + 2.0 * wc * k + wc * wc;
    b1 = (2.0 * wc * wc - 2.0 * k * k) / d;
    b2 = (k * k + wc * wc - 2.0 * k * wc) / d;
    return {wc * wc, k * k, d};
}

lr2_lpf::lr2_lpf(uint32_t frequency, uint32_t sampleRate) {
    const Design design = ComputeDenominator(frequency, sampleRate);
    a0 = a2 = design.wc2 / design.d;
    a1 = 2.0 * design.wc2 / design.d;
}

lr2_hpf::lr2_hpf(uint32_t frequency, uint32_t sampleRate) {
    const Design design = ComputeDenominator(frequency, sampleRate);
    a0 = a2 = design.k2 / design.d;
    a1 = -2.0 * design.k2 / design.d;
}

void lr_filter::Filter(History& h, float* sample) {
    // The tiny offset flushes denormals on the way in and out.
    const float x = (*sample + 1e-20f) - 1e-20f;
    float y = static_cast<float>(a0 * x + a1 * h.x1 + a2 * h.x2 - b1 * h.y1 - b2 * h.y2);
    y = (y + 1e-20f) - 1e-20f;
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    *sample = y;
}

void lr_filter::ProcessPair(float* left, float* right) {
    Filter(mHistory[0], left);
    Filter(mHistory[1], right);
}

void lr_filter::ProcessSample(float* sample) { Filter(mHistory[0], sample); }

void lr_filter::Reset() {
    mHistory[0] = History();
    mHistory[1] = History();
}
