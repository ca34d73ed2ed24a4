// The PHASER effect: up to twelve identical second-order all-pass sections whose common centre
// frequency a sine lfo sweeps between about 2 kHz and 21 kHz, with feedback from the end of the
// chain back to its input, a 120 Hz high-pass on the phased signal and separate wet and dry levels.
// `phaser` runs one channel; `stereo_phaser` one per channel, the right usually with its lfo a
// little ahead so that the sweep moves across the stereo image.
//
// The coefficients come from the whole-hertz sine and cosine tables, so nothing per sample calls a
// trigonometric function or allocates.
//
// Threads: settings and parameters from a control thread under the processor's lock; ApplySpec, Dsp
// and the reset on the audio thread, which alone touches the sections and the ramps.
#pragma once

#include "effects/Filter.h"
#include "effects/Interpolator.h"
#include "effects/Lfo.h"

#include <cstdint>

class phaser_spec : public processor_spec {
public:
    processor_spec* Clone() const override {
        auto* copy = new phaser_spec;
        CopyParams(*copy);
        return copy;
    }
    // Everything but the sweep bounds, which the processing does not read.
    void CopyParams(phaser_spec& other) const;

    float feedback = 0.75f;  // colour, 0..0.95; becomes the feedback coefficient
    float wet = 0.8f;
    float lfo_frequency = 1.0f;  // Hz
    float dry = 1.0f;
    float q = 0.1f;  // of every section
    float sweep_low = 80.0f;
    uint32_t sweep_high = 18000;
    uint32_t stages = 12;  // at most 12 are run
    float lfo_phase = 0.0f;  // cycles
};

// The stereo settings' channel settings become the phaser's defaults at their rate.
void SetDefaultStereoPhaserSpec(stereo_processor_spec& spec);

class phaser : public lfo_user, public ResettableState {
public:
    static constexpr int32_t kMaxStages = 12;

    // The coefficients every section shares: the all-pass at centre frequency f (whole hertz of
    // the sine tables) with quality q, normalised by 1 + alpha.
    struct Coefficients {
        double b0, b1, b2;
    };
    static Coefficients AllPassAt(uint32_t f, float q);
    // The chain of sections: the previous two inputs and outputs of each.
    struct Sections {
        // u through the first `stages` sections; near-zero outputs become 0.
        double Run(double u, const Coefficients& c, uint32_t stages);
        void Clear(uint32_t from);

        float x1[kMaxStages] = {}, x2[kMaxStages] = {}, y1[kMaxStages] = {}, y2[kMaxStages] = {};
    };
    static constexpr int32_t kRampSamples = 200;
    static constexpr int32_t kWetChunk = 3072;

    explicit phaser(const phaser_spec& settings);

    // On: the sections are cleared at the next block, and the lfo restarts when the effect was off.
    void Retrigger(bool on) override;
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;
    // wet = x, dry = 1 - x.
    void SetParam1(float x) override;
    // Hands the current settings over again.
    void SetParam2(float x) override;
    void SetParam3(float) override {}
    void ApplyNoteDuration() override;
    void ResetState() override;

    // Both channels of a stereo phaser in one pass over the block, the left in the first lane of
    // every pair of doubles and the right in the second: each sample's chain of sections waits on
    // one multiply and one add per section, and the two channels share those instructions. Each
    // lane computes what its channel computes alone, in the same order, so the output is the same.
    // The channels take their settings and lfo values as ProcessSamples does. False, with nothing
    // done, when the pair cannot run together (a channel without settings, a block longer than one
    // piece, or no samples); the caller then runs the channels one after the other.
    static bool ProcessPair(phaser& left, float* leftSamples, phaser& right, float* rightSamples, int32_t count);

    float GetFeedback() const { return feedback; }
    float GetWetLevel() const { return wet_level; }
    float GetDryLevel() const { return dry_level; }
    uint32_t GetStageCount() const { return stage_count; }
    const Sections& GetSections() const { return sections; }

private:
    phaser_spec CurrentSettings();
    void RunPiece(float* buffer, const float* sweep, int32_t count);
    // The wet block's high-pass, then the ramps and the mix of dry and wet into the buffer.
    void MixPiece(float* buffer, int32_t count);
    // The ramps and the mix of dry and the high-passed wet block into the buffer.
    void MixWet(float* buffer, int32_t count);
    // The centre frequency of the sections for the lfo value, held within the tables and the ceiling.
    uint32_t CentreAt(float sweep) const;

    float feedback = 0.0f;
    float wet_level = 0.0f;
    float last_output = 0.0f;
    Sections sections;
    float dry_level = 0.0f;
    uint32_t stage_count = kMaxStages;
    float q = 0.5f;
    float sweep_span;
    float ceiling;
    float sweep_base;
    filter high_pass;
    interpolator wet_ramp, dry_ramp;
    float wet[kWetChunk] = {};
};

class stereo_phaser : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    // Two default channels.
    stereo_phaser();
    // Two phaser settings in a stereo settings object give the channels those; a stereo settings
    // object of anything else gives no channels (blocks pass); any other settings, or none, two
    // default channels.
    explicit stereo_phaser(const processor_spec* settings);

    void ApplyNoteDuration() override { ForwardNoteDuration(numerator, denominator); }
    void ResetState() override { ResetChannels(); }
    // Both phasers in one pass where they can (phaser::ProcessPair), else one after the other.
    void ProcessChannels(int32_t frames) override;
};
