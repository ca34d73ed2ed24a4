// The REVERB effect: a feedback delay network of 32 lines with prime lengths (577 to 1663
// samples), mixed after every pass by a 32-point orthogonal +-1 matrix (add/subtract butterflies,
// no multiplications) and losing per line what makes it decay by 60 dB in the reverberation time,
// with a damping share per pass that grows as the room shrinks. The reverb's input is coloured by
// the equaliser's band splitter (no lows, a lifted middle, few highs) and its output by another
// (few lows, lifted highs). After a reset the input rises over 2000 samples and the output
// crosses from dry to the reverb over 5000, so a switched-on reverb never clicks.
//
// `new_fdn_reverb` runs one channel; `stereo_new_fdn_reverb` one per channel. Each channel's line
// memory (32 lines of up to 7109 samples) is made at construction and never resized.
//
// Threads: settings and parameters from a control thread under the processor's lock; ApplySpec, Dsp
// and the reset on the audio thread, which alone touches the network.
#pragma once

#include "audio/BandSplitter.h"
#include "effects/Interpolator.h"
#include "effects/Processor.h"

#include <cstdint>
#include <memory>

class new_fdn_reverb_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new new_fdn_reverb_spec(*this); }
    void CopyParams(new_fdn_reverb_spec& other) const { other = *this; }

    float room_size = 0.5f;     // 0..1: reverberation time 1..5 s, and the damping
    float dry_level = 0.5f;     // of the input inside the mixed signal
    float mix = 1.0f;           // 0 the plain input .. 1 the mixed signal
    float reserved = 0.5f;
    float output_level = 1.0f;  // gain of the mixed signal
    float wet_level = 0.5f;     // of the reverberated signal inside the mixed signal
};

// The stereo settings' channel settings become the reverb's defaults at their rate.
void SetDefaultStereoReverbSpec(stereo_processor_spec& spec);

class new_fdn_reverb : public processor, public UsesNoteDuration, public ResettableState {
public:
    static constexpr int32_t kLines = 32;
    static constexpr uint32_t kLineCapacity = 7109;
    static constexpr int32_t kPrimeCount = 900;
    static constexpr uint32_t kInputFadeSamples = 2000;
    static constexpr uint32_t kOutputFadeSamples = 5000;
    static constexpr int32_t kRampSamples = 1000;
    static constexpr int32_t kChunk = 3072;
    // The network runs blocks of this many samples at most, and of the shortest line's length.
    static constexpr int32_t kNetworkBlock = 128;

    // The lines share one block of memory, kLineSpan floats each, and one write position; each
    // line's read position trails it by the line's length, so a new length moves the read
    // position and keeps what the line holds. kLineSpan is the power of two above the capacity.
    static constexpr uint32_t kLineSpan = 8192;
    static_assert(kLineSpan > kLineCapacity);
    // Past its span each line repeats its first network block, so that a block's reads and writes
    // run straight on where they wrap: the network reads a run of a line in place and writes one.
    static constexpr uint32_t kLineMirror = kNetworkBlock;
    // Lines start a cache line apart beyond the span and the repeat, so that the 32 positions of
    // one sample do not all fall into the same cache set.
    static constexpr size_t kLineStride = kLineSpan + kLineMirror + 16;

    explicit new_fdn_reverb(const new_fdn_reverb_spec& settings);

    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // dry_level = x.
    void SetParam1(float x) override;
    // room_size = (10 x + 2) x 0.7.
    void SetParam2(float x) override;
    // reserved = 15 x + 2.
    void SetParam3(float x) override;
    // The reverb ignores the tempo.
    void ApplyNoteDuration() override {}
    // Silences the network and restarts both fades.
    void ResetState() override;
    void SetWetOnly(bool wetOnly) override { wet_only = wetOnly; }

    // Both channels of a stereo reverb: each channel's pieces as RunPiece runs them, the two
    // channels' splitters side by side (band_splitter::ProcessMonoPair), so the output is the same.
    // The channels take their settings and resets as ProcessSamples does. False, with nothing done,
    // when the pair cannot run together (a channel without settings, a block longer than one piece,
    // or no samples); the caller then runs the channels one after the other.
    static bool ProcessPair(new_fdn_reverb& left, float* leftSamples, new_fdn_reverb& right, float* rightSamples,
                            int32_t count);

    // The n-th prime, 2 being the 0th (n below 900).
    static uint32_t Prime(int32_t n);
    // Four lines' values side by side, so that the network runs four lines an instruction.
    using Quad = float __attribute__((vector_size(16)));
    static constexpr int32_t kQuads = kLines / 4;

    // The mixing matrix in place: s[k] = sum over j of H[k][j] s[j], H[k][j] = (-1)^popcount(k & j)
    // with the sign reversed where k has bits 0 and 3 set and j bits 1 and 2.
    static void MixLines(float* s);
    static void MixQuads(Quad* s);

    double GetReverbTime() const { return reverb_time; }
    float GetDamping() const { return damping; }
    uint32_t GetLineLength(int32_t j) const { return lengths[j]; }
    double GetPole(int32_t j) const { return pole[j]; }
    double GetFeedbackGain(int32_t j) const { return feedback_gain[j]; }
    double GetDecay(int32_t j) const { return decay[j]; }
    float GetOutputGain() const { return output_gain; }
    // Line j's memory (kLineSpan floats, null when it could not be made) and the write position.
    const float* GetLineMemory(int32_t j) const { return memory ? memory.get() + static_cast<size_t>(j) * kLineStride : nullptr; }
    uint32_t GetWritePosition() const { return write_position; }
    const band_splitter& GetInputSplitter() const { return input_splitter; }
    const band_splitter& GetOutputSplitter() const { return output_splitter; }

private:
    new_fdn_reverb_spec CurrentSettings();
    // One piece: FadeIn, the input splitter on the coloured copy, RunNetwork, the output splitter
    // on the wet block, MixOut.
    void RunPiece(float* buffer, int32_t count);
    // The input's fade after a reset, in place, and its copy into the coloured block.
    void FadeIn(float* buffer, int32_t count);
    // The coloured block through the network into the wet block.
    void RunNetwork(int32_t count);
    // The ramps and fades, and the mix of the input and the wet block into the buffer.
    void MixOut(float* buffer, int32_t count);
    // A length from 1 up to the capacity; others are refused.
    void SetLineLength(int32_t j, uint32_t samples);
    void MixTaps(float* out, int32_t n);
    void FeedLines(const float* in, int32_t n);
    // After FeedLines: the writes past the span go to its start, and those at its start to the
    // repeat; the slots written a few blocks on are fetched.
    void WrapWrites(int32_t n);

    float wet_level = 1.0f;
    float dry_level = 1.0f;
    double reverb_time = 0.0;
    float spacing = 9.0f;
    float mix = 1.0f;
    float output_level = 1.0f;
    float damping = 0.0f;
    uint32_t rate = 44100;
    interpolator output_ramp, dry_ramp, wet_ramp, mix_ramp;
    std::unique_ptr<float[]> memory;  // kLines x kLineStride floats
    uint32_t write_position = 0;
    uint32_t lengths[kLines] = {};
    uint32_t shortest_line = 0;
    double pole[kLines] = {};
    double feedback_gain[kLines] = {};
    double decay[kLines] = {};
    double capped_time = 0.0;
    // (1 - damping) x B and (1 - damping) x A, as the network multiplies them per sample.
    Quad damped_feedback[kQuads] = {};
    Quad damped_pole[kQuads] = {};
    Quad state[kQuads] = {};     // line k's value is state[k / 4][k % 4]
    Quad previous[kQuads] = {};
    float output_gain = 1.0f;
    band_splitter input_splitter{60, 850};
    band_splitter output_splitter{100, 4000};
    uint32_t output_fade = 0;
    bool input_fading = false;
    uint32_t input_fade = 0;
    bool wet_only = false;
    float coloured[kChunk] = {};
    // One network block, line by line: the mixed values of each line's samples.
    static_assert(kNetworkBlock % 4 == 0);
    float line_taps[kLines][kNetworkBlock] = {};
    float wet[kChunk] = {};
};

class stereo_new_fdn_reverb : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    // Two channels at the default settings.
    stereo_new_fdn_reverb();

    void ApplyNoteDuration() override {}
    void ResetState() override { ResetChannels(); }
    // Both reverbs in one pass where they can (new_fdn_reverb::ProcessPair), else one after the other.
    void ProcessChannels(int32_t frames) override;
};
