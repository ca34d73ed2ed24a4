// PolyphaseSynthesis: the synthesis filter bank of one channel (ISO/IEC 11172-3). Each set of 32
// sub-band samples becomes 32 output samples: a fast 32-point cosine transform (Lee's recursive
// factorisation with the 31 coefficients 1/(2 cos((2k+1) pi / 2N)), N = 32, 16, 8, 4, 2) gives the
// matrixed vector; its halves are symmetric, so each set keeps 33 distinct values, stored twice in
// a ring of 16 sets so that the last 16 lie in age order without copying; the window D[i] then
// runs over them as one fixed loop. Output samples are clamped to [-1, +1]. Layer III hands over a
// granule's 18 sets at once, and their transforms run four at a time (one per vector lane).
// One thread at a time; nothing is allocated.
#pragma once

#include <cstdint>

class PolyphaseSynthesis {
public:
    explicit PolyphaseSynthesis(int32_t channel);

    // Clears the history and the inputs.
    void Reset();

    // Where the next output samples go; each set of 32 advances it.
    void SetOutput(float* output) { mOutput = output; }
    float* GetOutput() const { return mOutput; }

    // Layers I and II: the inputs are set one sub-band at a time and kept until overwritten.
    void ClearInputs();
    void InputSample(int32_t subband, float value) { mInput[subband & 31] = value; }
    // Synthesises the current inputs.
    void ComputeOutput() { Synthesize(mInput); }

    // Synthesises 32 sub-band samples into 32 output samples at the output position. A sample that
    // is not finite counts as 0 and sets the error flag.
    void Synthesize(const float* subbandSamples);
    // The same for `count` sets in time order, their cosine transforms four sets at a time.
    void SynthesizeSets(const float (*sets)[32], int32_t count);

    bool HasError() const { return mError; }
    int32_t GetChannel() const { return mChannel; }

    // The synthesis window D[i] of the standard, i = 0..511.
    static float GetWindowCoefficient(int32_t i);

private:
    // Enters the transformed set X[0..31] (`stride` floats apart) as the newest of the ring.
    void Push(const float* x, int32_t stride);
    // The 32 output samples of the newest set.
    void Window();

    // E (16 values), O (16 values) and the last O value of one set, padded to whole vectors.
    static constexpr int32_t kSetStride = 36;

    alignas(16) float mRing[32 * kSetStride];
    alignas(16) float mInput[32];
    // The slot of the newest set (0-15); it also sits at slot + 16.
    int32_t mWritePosition = 0;
    int32_t mChannel;
    bool mError = false;
    float* mOutput = nullptr;
};
