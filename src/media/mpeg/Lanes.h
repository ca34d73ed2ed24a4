// Lanes: four floats worked on together, so that the decoder's transforms run on four sub-bands or
// four sample sets at once. Plain loops over the lanes, which the optimiser turns into vector
// instructions. A value type; no thread concerns.
#pragma once

#include <cstdint>

inline constexpr int32_t kLanes = 4;

struct Lanes {
    float v[kLanes];
};

inline Lanes operator+(Lanes a, const Lanes& b) {
    for (int32_t j = 0; j < kLanes; ++j) a.v[j] += b.v[j];
    return a;
}
inline Lanes operator-(Lanes a, const Lanes& b) {
    for (int32_t j = 0; j < kLanes; ++j) a.v[j] -= b.v[j];
    return a;
}
inline Lanes operator*(Lanes a, float s) {
    for (int32_t j = 0; j < kLanes; ++j) a.v[j] *= s;
    return a;
}
inline Lanes operator*(Lanes a, const Lanes& b) {
    for (int32_t j = 0; j < kLanes; ++j) a.v[j] *= b.v[j];
    return a;
}
inline Lanes& operator+=(Lanes& a, const Lanes& b) { return a = a + b; }

inline Lanes LoadLanes(const float* p) {
    Lanes r;
    for (int32_t j = 0; j < kLanes; ++j) r.v[j] = p[j];
    return r;
}
inline void StoreLanes(float* p, const Lanes& a) {
    for (int32_t j = 0; j < kLanes; ++j) p[j] = a.v[j];
}
