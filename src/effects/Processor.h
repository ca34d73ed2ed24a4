// processor: an effect with a replaceable settings object. A control thread hands a settings object
// over (SetSpec keeps a clone under the processor's lock); the audio thread takes the latest one
// over at the start of a block (ApplySpec) only when it gets the lock at once, so it never waits,
// and processes with what it took (Dsp), never reading the settings object itself.
//
// stereo_processor: two mono processors on the left and right channel of an interleaved stereo
// block, run in chunks through two channel buffers made at construction. Its settings object is a
// stereo_processor_spec holding one settings object per channel. stereo_null_effect is one without channels:
// blocks pass unchanged. SetStereoSpec is how the effect lists hand an effect new channel settings.
//
// Ownership: a processor owns its settings, a stereo processor its channels and buffers, a stereo
// settings its channel settings. Lock order: a stereo processor's lock, then a channel's; the audio thread
// holds at most one of them at a time.
#pragma once

#include "core/Lock.h"
#include "effects/Effect.h"

#include <atomic>
#include <cstdint>
#include <memory>

class processor_spec {
public:
    virtual ~processor_spec() = default;
    // A new settings object of the same type with the same values.
    virtual processor_spec* Clone() const = 0;
    // Copies the rate into the other settings and returns it.
    processor_spec* CopyRate(processor_spec* other) const {
        if (other) other->rate = rate;
        return other;
    }

    uint32_t rate = 44100;
};

class processor : public CEffect {
public:
    processor() = default;
    ~processor() override;

    // Audio thread: without a settings object nothing happens (the block passes). A pending settings object is taken
    // over (ApplySpec) when the lock is free at once; then Dsp runs on the floats.
    void ProcessSamples(float* buffer, int32_t count) override;
    // Control thread: keeps a clone of the settings as the pending one (the previous one is deleted,
    // applied or not) and hands the channels theirs. A null settings changes nothing.
    void SetSpec(const processor_spec* spec) override;
    // Control thread: the current settings, owned by the processor.
    virtual processor_spec* GetSpec() { return spec; }
    // Called by SetSpec after storing a new settings object, under the lock.
    virtual void PushChannelSpecs() {}
    // Audio thread, under the lock: copy what Dsp needs out of the settings.
    virtual void ApplySpec() = 0;
    // Audio thread, outside the lock: count floats in place, from the state ApplySpec took.
    virtual void Dsp(float* buffer, int32_t count) = 0;

    bool HasSpec() const { return has_spec.load(std::memory_order_acquire); }
    bool IsSpecPending() const { return spec_pending.load(std::memory_order_acquire); }
    // The processor's lock (tests hold it to show that the audio thread does not wait).
    CLock& GetLock() { return lock; }

protected:
    // Audio thread: runs ApplySpec under the lock when a settings object waits and the lock is free at once.
    void TakePendingSpec();
    // Under the lock: the clone replaces the current settings.
    void StoreSpec(processor_spec* clone);

    CLock lock;
    std::atomic<bool> applying{false};  // held flag of the lock
    processor_spec* spec = nullptr;     // guarded by the lock
    std::atomic<bool> spec_pending{false};
    std::atomic<bool> has_spec{false};
};

class stereo_processor_spec : public processor_spec {
public:
    stereo_processor_spec() = default;
    stereo_processor_spec(const stereo_processor_spec& other);
    stereo_processor_spec& operator=(const stereo_processor_spec&) = delete;
    ~stereo_processor_spec() override;

    processor_spec* Clone() const override { return new stereo_processor_spec(*this); }
    // Each non-null argument is cloned into place, deleting the settings it replaces; a null argument
    // leaves that side as it is.
    void SetChannelSpecs(const processor_spec* left, const processor_spec* right);

    processor_spec* left_spec = nullptr;   // owned
    processor_spec* right_spec = nullptr;  // owned
};

class stereo_processor : public processor {
public:
    static constexpr int32_t kChunkFrames = 3072;

    stereo_processor();

    // Takes only a stereo_processor_spec (any other type only marks a settings object pending); each channel
    // gets a clone of its side under its own lock.
    void SetSpec(const processor_spec* spec) override;
    // The stereo settings with the channels' current settings in it.
    processor_spec* GetSpec() override;
    void PushChannelSpecs() override;
    void ApplySpec() override {}
    // Clears the channels first when a reset is pending, then processes in chunks of at most
    // chunk_frames frames: deinterleave, each channel's ProcessSamples, interleave.
    void Dsp(float* buffer, int32_t count) override;
    // Values outside 0..1 change nothing; otherwise each channel's parameter.
    void SetParam1(float value) override;
    void SetParam2(float value) override;
    void SetParam3(float value) override;
    void Retrigger(bool on) override;
    void SetWetOnly(bool wetOnly) override;

    virtual void ProcessChannels(int32_t frames);
    virtual void Interleave(int32_t frames, float* buffer);
    virtual void Deinterleave(int32_t frames, const float* buffer);

    std::unique_ptr<processor> left;
    std::unique_ptr<processor> right;
    std::unique_ptr<float[]> left_buffer;
    std::unique_ptr<float[]> right_buffer;
    int32_t chunk_frames = kChunkFrames;

protected:
    // Reset of both channels (the ResetState of a stereo effect with running state).
    void ResetChannels();
    // Copies the fraction and the tempo into each channel that follows a note duration and has it
    // recompute its time.
    void ForwardNoteDuration(int32_t numerator, int32_t denominator);
};

// No channels, no settings: every block passes unchanged.
class stereo_null_effect : public stereo_processor {};

// Hands the effect a stereo settings object holding clones of the two channel settings (a null side keeps its
// settings). Nothing happens without an effect.
void SetStereoSpec(CEffect* effect, const processor_spec* left, const processor_spec* right);

// Replaces the stereo settings' two sides by default channel settings of the type at its rate.
template <class ChannelSpec>
void SetDefaultChannelSpecs(stereo_processor_spec& spec) {
    auto left = std::make_unique<ChannelSpec>();
    auto right = std::make_unique<ChannelSpec>();
    left->rate = right->rate = spec.rate;
    delete spec.left_spec;
    delete spec.right_spec;
    spec.left_spec = left.release();
    spec.right_spec = right.release();
}
