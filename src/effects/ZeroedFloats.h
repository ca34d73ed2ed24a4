// zeroed_floats: a long run of floats (a delay line, a recording) whose memory comes zeroed from
// the system: its pages cost no resident memory until the audio thread first writes them, so an
// effect that a list builds but never plays takes none.
//
// Threads: made and freed on a control thread; the audio thread only reads and writes it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeFloats {
    void operator()(float* p) const { std::free(p); }
};

using zeroed_floats = std::unique_ptr<float[], FreeFloats>;

// count zeroed floats; null when they cannot be had.
inline zeroed_floats NewZeroedFloats(size_t count) {
    return zeroed_floats(static_cast<float*>(std::calloc(count, sizeof(float))));
}
