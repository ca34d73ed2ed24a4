// The low-frequency oscillator of the modulated effects: `lfo`, a processor that writes one value
// per sample in one of six shapes (sine, its negated magnitude, triangle, falling ramp, square with
// short edges, squared triangle) between a minimum and a maximum, and `lfo_user`, the base of every
// effect that runs an lfo ahead of its own processing, one chunk at a time.
//
// Threads: the effect that owns an lfo gives it its settings on the audio thread by value (Take),
// with neither a clone nor a lock; a control thread may also hand it a settings object the usual way
// (SetSpec). Retrigger, from the thread that switches the effect on, only asks for a restart, which
// the audio thread makes at the lfo's next block. The generators belong to the audio thread.
#pragma once

#include "effects/Processor.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The frequency in Hz at which one cycle lasts numerator / denominator beats at the tempo:
// 1 / (n / d x 60 / bpm), in double precision, stored as float.
float BeatSyncedFrequency(int32_t numerator, int32_t denominator, float bpm);

class lfo_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new lfo_spec(*this); }
    // Copies every field into the other settings.
    void CopyParams(lfo_spec& other) const { other = *this; }
    // True when any field differs (doubles exactly; a NaN differs from everything).
    bool operator!=(const lfo_spec& other) const;

    int32_t shape = 1;  // 0 negated sine, 1 sine, 2 triangle, 3 falling ramp, 4 square, 5 squared triangle
    double frequency = 0.1;
    double minimum = 0.0;
    double maximum = 1.0;
    double phase = 0.0;  // cycles, for the triangle and the ramp
    int32_t restart = 0;  // above zero: restart the generators when applied
};

class lfo : public processor {
public:
    static constexpr double kSquareEdgeSamples = 441.0;

    lfo() = default;

    // Audio thread: with neither a settings object nor settings taken by value nothing is written. A pending
    // restart (Retrigger) or settings object is taken first; then count values go into the buffer.
    void ProcessSamples(float* buffer, int32_t count) override;
    // Audio thread, by the lfo's owner: these settings at once, without lock or clone.
    void Take(const lfo_spec& settings);
    // The settings in use, null before the first (audio thread).
    const lfo_spec* Current() const { return has_current ? &current : nullptr; }
    // Asks the audio thread to restart the generators at the next block (any thread).
    void Retrigger(bool on) override;
    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;

    // The generators (audio thread).
    double range = 1.0;
    double minimum = 0.0;
    uint32_t rate = 0;
    struct SineOscillator {
        double amplitude = 2.0, offset = 0.0;
        uint32_t rate = 0;
        uint32_t counter = 0;
        double period = 0.0, increment = 0.0, sinIncrement = 0.0, cosIncrement = 1.0;
        double sine = 0.0, nextSine = 0.0, cosine = 1.0, nextCosine = 1.0;
    } sine_osc;
    struct TriangleOscillator {
        double increment = 0.0, amplitude = 2.0, offset = -1.0, position = 0.0;
        uint32_t rate = 44100;
    } triangle_osc;
    struct RampOscillator {
        double increment = 0.0;
        uint32_t rate = 44100;
        double phase = 0.0, amplitude = 2.0, offset = -1.0, period = 11025.0, counter = 0.0,
               edge = kSquareEdgeSamples;
    } ramp_osc;
    struct SquareOscillator {
        uint32_t rate = 44100;
        double value = 0.0, amplitude = 2.0, period = 11025.0, counter = 0.0, edge = kSquareEdgeSamples;
    } square_osc;
    int32_t shape = 1;

private:
    // Sets the generator of the settings' shape up; restarts every generator first when asked.
    void SetUp(lfo_spec& settings);
    void Restart();
    void TriangleStep();

    lfo_spec current;  // audio thread
    bool has_current = false;
    std::atomic<bool> restart_requested{false};
};

class lfo_user : public processor, public UsesNoteDuration {
public:
    static constexpr int32_t kChunkSamples = 5000;

    lfo_user();

    // Audio thread: the usual settings take-over, then chunks of at most kChunkSamples: the lfo fills
    // lfo_buffer with the chunk's values, then Dsp runs on the chunk (sample i reads lfo_buffer[i]).
    void ProcessSamples(float* buffer, int32_t count) override;
    // Audio thread, for the effects that take the whole interleaved block: as ProcessSamples, but
    // with one lfo value per frame (two floats), so that the lfo's frequency is its rate in frames.
    // An odd last float is left out of the chunks.
    void ProcessFrames(float* buffer, int32_t count);
    // Restarts the lfo only when the effect goes from off to on.
    void Retrigger(bool on) override;
    // For an effect that runs its two channels together. True when ProcessSamples would run Dsp
    // once, on the whole block: there are settings, and the block has samples and fits one chunk.
    bool RunsInOneChunk(const float* buffer, int32_t count) const { return HasSpec() && buffer && count > 0 && count <= chunk_size; }
    // Audio thread: what ProcessSamples does before that Dsp, the settings take-over and the
    // chunk's lfo values.
    void StartChunk(int32_t count) {
        TakePendingSpec();
        oscillator.ProcessSamples(lfo_buffer.get(), count);
    }

    std::unique_ptr<float[]> lfo_buffer;
    int32_t chunk_size = kChunkSamples;
    lfo oscillator;
    bool retriggered = false;  // the last value passed to Retrigger (control thread)
};
