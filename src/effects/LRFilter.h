// Fixed second-order Linkwitz-Riley sections for two channels: lr2_lpf and lr2_hpf at a crossover
// frequency. Their coefficients come from the pre-warped bilinear design at a sample rate, by
// default the output rate the effect tables were last built for, so that a crossover stays where it
// is named at any rate; the equaliser's band splitter and the reverb build on them.
#pragma once

#include "effects/SineTables.h"

#include <cstdint>

class lr_filter {
public:
    virtual ~lr_filter() = default;

    // Filters the left value with the first channel's history and the right with the second's.
    void ProcessPair(float* left, float* right);
    // Filters one value with the first channel's history.
    void ProcessSample(float* sample);
    // Zeroes the history of both channels.
    void Reset();

    double a0 = 0.0, a1 = 0.0, a2 = 0.0;
    double unit = 1.0;
    double b1 = 0.0, b2 = 0.0;
    struct History {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    History mHistory[2];

protected:
    lr_filter() = default;
    // Shared by both designs: the denominator terms of the section at f Hz for the rate.
    struct Design {
        double wc2, k2, d;
    };
    Design ComputeDenominator(uint32_t frequency, uint32_t sampleRate);

private:
    void Filter(History& h, float* sample);
};

class lr2_lpf : public lr_filter {
public:
    explicit lr2_lpf(uint32_t frequency, uint32_t sampleRate = EffectOutputRate());
};

class lr2_hpf : public lr_filter {
public:
    explicit lr2_hpf(uint32_t frequency, uint32_t sampleRate = EffectOutputRate());
};
