// A double-precision model of the reverb's network as designed, with both colourings, for the
// tests that check the reverb against it (alone, and in the program), and the -60 dB time of a
// decaying signal.
#pragma once

#include "audio/BandSplitter.h"
#include "effects/Reverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reverbmodel {

inline constexpr int kLines = 32;
inline constexpr uint32_t kLengths[kLines] = {577,  607,  641,  661,  701,  739,  769,  811,  839,  877,  911,
                                              947,  983,  1019, 1049, 1087, 1109, 1153, 1193, 1229, 1277, 1297,
                                              1321, 1381, 1429, 1453, 1487, 1523, 1559, 1597, 1619, 1663};

inline int MatrixSign(int k, int j) {
    int sign = (std::popcount(static_cast<unsigned>(k & j)) % 2) ? -1 : 1;
    if ((k & 9) == 9 && (j & 6) == 6) sign = -sign;
    return sign;
}

// A three-band splitter in double precision with the sections' coefficients, its gains at the
// targets.
struct SplitterModel {
    SplitterModel(const band_splitter& real, double low, double mid, double high) : low(low), mid(mid), high(high) {
        for (int i = 0; i < 6; ++i) c[i] = real.mSections[i];
    }
    double Section(int i, double x) {
        double* h = state[i];
        const double y = c[i].a0 * x + c[i].a1 * h[0] + c[i].a2 * h[1] - c[i].b1 * h[2] - c[i].b2 * h[3];
        h[1] = h[0], h[0] = x, h[3] = h[2], h[2] = y;
        return y;
    }
    double Run(double x) {
        const double lowBand = Section(0, x);
        const double m = Section(1, lowBand), b = Section(2, lowBand);
        const double h = -Section(3, x);
        const double r = Section(4, h), q = Section(5, h);
        return (m - b) * low + r * mid - q * high;
    }
    band_splitter::Section c[6];
    double state[6][4] = {};
    double low, mid, high;
};

// The network as described, in double precision: the coloured input into 32 prime-length lines,
// their clamped outputs mixed by the matrix, decayed and damped per line, the lines' sum coloured
// again and mixed with the input at the settled levels.
inline std::vector<double> ReverbModel(const std::vector<float>& input, const new_fdn_reverb_spec& s, const new_fdn_reverb& real) {
    const double room = s.room_size, t60 = 1.0 + 4.0 * room;
    const double damping = 0.5 - (1.0 - std::pow(1.0 - room, 3.0)) * 0.47;
    double a[kLines], b[kLines], c[kLines], sumC = 0.0, capped = 0.75 * t60;
    for (int j = 0; j < kLines; ++j) {
        const double e = -3.0 * (kLengths[j] / 44100.0) / t60;
        double pole = 0.25 * std::log(10.0) * e * (1.0 - (t60 / capped) * (t60 / capped));
        while (pole > 0.92) {
            capped *= 1.1;
            pole = 0.25 * std::log(10.0) * e * (1.0 - (t60 / capped) * (t60 / capped));
        }
        a[j] = pole;
        c[j] = (1.0 - pole) * std::pow(10.0, e);
        b[j] = c[j] / std::sqrt(32.0);
        sumC += c[j];
    }
    const double gain = 1.5 / (2.0 * sumC);
    SplitterModel in(real.GetInputSplitter(), 0.0, 2.0, 0.15), out(real.GetOutputSplitter(), 0.2, 1.0, 2.1);
    std::vector<std::vector<double>> written(kLines, std::vector<double>(input.size(), 0.0));
    double state[kLines] = {}, previous[kLines] = {};
    std::vector<double> result(input.size());
    for (size_t n = 0; n < input.size(); ++n) {
        const double xe = in.Run(input[n]);
        double sum = 0.0, clamped[kLines];
        for (int j = 0; j < kLines; ++j) {
            written[j][n] = xe + state[j];
            const double o = n >= kLengths[j] ? written[j][n - kLengths[j]] : 0.0;
            clamped[j] = std::clamp(o, -1.0, 1.0);
            sum += o;
        }
        for (int k = 0; k < kLines; ++k) {
            double mixed = 0.0;
            for (int j = 0; j < kLines; ++j) mixed += MatrixSign(k, j) * clamped[j];
            state[k] = (1.0 - damping) * (b[k] * mixed + a[k] * previous[k]);
            previous[k] = mixed;
        }
        const double wet = out.Run(gain * sum);
        result[n] = (s.wet_level * wet + s.dry_level * input[n]) * s.mix * s.output_level;
    }
    return result;
}

// The -60 dB time in seconds of the left channel of `samples` (interleaved by `channels`) from
// frame `from`: the levels of 50 ms windows, from the first down to 35 dB below it, fitted with a
// straight line in decibels. `rise` gets the largest step up from one window to the next, in dB.
inline double DecayTime(const std::vector<double>& samples, int channels, size_t from, double& rise) {
    const size_t window = 2205;
    std::vector<double> seconds, levels;
    rise = -1e9;
    for (size_t at = from; (at + window) * channels <= samples.size(); at += window) {
        double sum = 0.0;
        for (size_t i = at; i < at + window; ++i) sum += samples[i * channels] * samples[i * channels];
        const double db = 10.0 * std::log10(sum / window + 1e-30);
        if (!levels.empty() && db < levels.front() - 35.0) break;
        if (!levels.empty()) rise = std::max(rise, db - levels.back());
        seconds.push_back(static_cast<double>(at - from) / 44100.0);
        levels.push_back(db);
    }
    const double n = static_cast<double>(levels.size());
    if (n < 3) return 0.0;
    double st = 0, sl = 0, stt = 0, stl = 0;
    for (size_t i = 0; i < levels.size(); ++i) st += seconds[i], sl += levels[i], stt += seconds[i] * seconds[i], stl += seconds[i] * levels[i];
    const double slope = (n * stl - st * sl) / (n * stt - st * st);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

}  // namespace reverbmodel
