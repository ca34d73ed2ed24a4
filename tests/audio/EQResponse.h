// The equaliser's expected frequency response, worked out from the Linkwitz-Riley section design
// (pre-warped bilinear transform at 44100 Hz) in the frequency domain.
#pragma once

#include <cmath>
#include <complex>

namespace audiotest {

struct LRSection {
    double a0, a1, a2, b1, b2;
};

inline LRSection DesignLR2(double fc, bool lowPass) {
    const double pi = 3.14159265358979323846;
    const double wc = 2 * pi * fc;
    const double k = wc / std::tan(pi * fc / 44100.0);
    const double t = k * k + wc * wc + 2 * wc * k;
    LRSection s{};
    s.b1 = (2 * wc * wc - 2 * k * k) / t;
    s.b2 = (k * k + wc * wc - 2 * wc * k) / t;
    if (lowPass) {
        s.a0 = s.a2 = wc * wc / t;
        s.a1 = 2 * wc * wc / t;
    } else {
        s.a0 = s.a2 = k * k / t;
        s.a1 = -2 * k * k / t;
    }
    return s;
}

inline std::complex<double> Response(const LRSection& s, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2 * 3.14159265358979323846 * hz / 44100.0);
    const std::complex<double> z2 = z1 * z1;
    return (s.a0 + s.a1 * z1 + s.a2 * z2) / (1.0 + s.b1 * z1 + s.b2 * z2);
}

// |output / input| of the three-band equaliser with crossovers fa, fb and the band gains.
inline double EQMagnitude(double hz, double fa, double fb, double low, double mid, double high) {
    const auto lpa = Response(DesignLR2(fa, true), hz);
    const auto hpa = Response(DesignLR2(fa, false), hz);
    const auto lpb = Response(DesignLR2(fb, true), hz);
    const auto hpb = Response(DesignLR2(fb, false), hz);
    const auto lowBand = lpa * (lpb - hpb);
    const auto midBand = -hpa * lpb;
    const auto highBand = hpa * hpb;
    return std::abs(lowBand * low + midBand * mid + highBand * high);
}

}  // namespace audiotest
