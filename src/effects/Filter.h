// The resonant second-order filter of the effects: `filter`, a mono biquad (low-pass, high-pass or
// band-pass) whose cutoff, resonance and mix glide to each new setting over 300 samples, and
// `stereo_filter`, two of them on the channels of an interleaved block. Settings come from a
// control thread (SetSpec, which may wait for the lock); the audio thread takes them over at its
// next block only when the lock is free, so it never waits.
//
// So far these stand on their own for the sweep filter of the channel strips; the effect node
// framework they belong to (processor, specs by clone) arrives with the effects.
#pragma once

#include "core/Lock.h"
#include "effects/Interpolator.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct filter_spec {
    uint32_t rate = 44100;  // not used by the filter
    int32_t type = 0;       // 0 low-pass, 1 high-pass, 3 band-pass
    float gain = 1.0f;      // divides alpha in the low- and high-pass normaliser
    float reserved = 1.0f;
    float mix = 1.0f;       // 0 input only .. 1 filtered only
    bool use_q = false;
    float cutoff = 3000.0f;  // Hz
    float q = 0.5f;
    float upper_edge = 6000.0f;
};

// destination[i] = 10^(log10 low + i / 127 x (log10 high - log10 low)), i = 0..127.
double* MakeLogTable(double* destination, double low, double high);

class filter {
public:
    // No settings: the filter leaves blocks unchanged until it gets some.
    filter();
    explicit filter(const filter_spec& spec);
    filter(const filter&) = delete;
    filter& operator=(const filter&) = delete;

    // Control thread: the settings to take over at the next block.
    void SetSpec(const filter_spec& spec);
    // Audio thread, by an owner that runs the filter itself and gives it settings nobody else does
    // (the echo's feedback band-pass): these settings at once, without the lock.
    void TakeSpec(const filter_spec& spec);
    // Audio thread: takes pending settings over when the lock is free, then filters count samples
    // in place.
    void ProcessSamples(float* buffer, int32_t count);

    double mCutoffTable[128];
    // Biquad coefficients, already divided by the normaliser a0.
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    float mRunningMix = 1.0f;
    float mRunningCutoff = 1000.0f;
    float mRunningQ = 1.0f;
    interpolator mCutoffGlide, mMixGlide, mQGlide;
    filter_spec mSettings;  // the settings in effect (audio thread)

private:
    void ApplySpec();
    void StartGlides();
    void Dsp(float* buffer, int32_t count);
    void UpdateCoefficients();

    CLock mLock;
    filter_spec mSpec;  // the latest settings given (under the lock)
    std::atomic<bool> mHasSpec{false};
    std::atomic<bool> mSpecPending{false};
};

class stereo_filter {
public:
    static constexpr int32_t kChunkFrames = 3072;

    // Both channels low-pass at 3000 Hz, q 0.5, fully filtered.
    stereo_filter();
    stereo_filter(const stereo_filter&) = delete;
    stereo_filter& operator=(const stereo_filter&) = delete;

    // Control thread.
    void SetSpec(const filter_spec& left, const filter_spec& right);
    // Audio thread: count floats of an interleaved stereo block, in chunks of at most 3072 frames.
    void ProcessSamples(float* buffer, int32_t count);

    filter mLeft;
    filter mRight;

private:
    std::unique_ptr<float[]> mLeftBuffer;
    std::unique_ptr<float[]> mRightBuffer;
};
