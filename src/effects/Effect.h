// CEffect: an effect as a node of the signal graph. It adds to the node three normalised
// parameters, a tempo, an effect type and a reset hook; the effect units drive every effect only
// through these and through settings objects (processor.h). Also here the small interfaces an
// effect may take on: ResettableState (running state that is cleared on request, on the audio
// thread), UsesNoteDuration (a time or LFO cycle that follows the tempo as a beat fraction),
// AdjustableParams and ChangeableSpec.
//
// Threads: the parameters, the tempo, Reset and Retrigger come from a control thread (the GUI
// thread, or the MIDI thread through the UserIO hub); Process runs on the audio thread. Fields both
// touch are atomics; a reset is only requested here and done by the audio thread.
#pragma once

#include "audio/AudioProcessingComponent.h"

#include <atomic>
#include <cstdint>

class processor_spec;

class CResetCheck {
public:
    virtual ~CResetCheck() = default;
    // Whether the effect keeps running state that Reset clears.
    virtual bool IsResetDue() const { return false; }
    // Control thread: asks for the clearing.
    virtual void DoReset() {}
    // Audio thread, at the start of processing: clears the running state when asked to.
    virtual void RunPendingReset() {}
};

class ResettableState : public virtual CResetCheck {
public:
    bool IsResetDue() const override { return true; }
    void DoReset() override { reset_pending.store(true, std::memory_order_release); }
    void RunPendingReset() override {
        if (reset_pending.load(std::memory_order_acquire) && reset_pending.exchange(false, std::memory_order_acq_rel))
            ResetState();
    }
    // Audio thread: the effect clears its running state (delay lines, filter histories).
    virtual void ResetState() = 0;

    std::atomic<bool> reset_pending{false};
};

class AdjustableParams {
public:
    virtual ~AdjustableParams() = default;
    virtual void SetParam1(float value) { (void)value; }
    virtual void SetParam2(float value) { (void)value; }
    virtual void SetParam3(float value) { (void)value; }

    std::atomic<float> param1{0.0f};
    std::atomic<float> param2{0.0f};
    std::atomic<float> param3{0.0f};
};

class ChangeableSpec {
public:
    virtual ~ChangeableSpec() = default;
    // Control thread. The caller keeps what it passes; the effect keeps a clone.
    virtual void SetSpec(const processor_spec* spec) = 0;
};

// An effect whose time or LFO cycle lasts numerator / denominator beats.
class UsesNoteDuration {
public:
    virtual ~UsesNoteDuration() = default;
    // Control thread: recomputes the time or rate from the fraction and the effect's tempo.
    virtual void ApplyNoteDuration() = 0;
    void SetNoteDuration(int32_t n, int32_t d) {
        numerator = n;
        denominator = d;
    }

    int32_t numerator = 32;
    int32_t denominator = 1;
};

class CEffect : public CAudioProcessingComponent, public AdjustableParams, public ChangeableSpec, public virtual CResetCheck {
public:
    // Processes the interleaved block in place: ProcessSamples over frames x 2 floats.
    float* Process(float* block, int32_t frames) override;
    // Audio thread: count floats in place. The base leaves them as they are.
    virtual void ProcessSamples(float* buffer, int32_t count) {
        (void)buffer;
        (void)count;
    }
    // Stores the tempo; the effect lists recompute times when they apply a beat fraction.
    virtual void SetBPM(float tempo) { bpm.store(tempo, std::memory_order_relaxed); }
    // The effect being switched on (true) or off.
    virtual void Retrigger(bool on) { (void)on; }
    // Asks an effect with running state to clear it at the start of its next block.
    virtual void Reset() {
        if (IsResetDue()) DoReset();
    }
    // Audio thread: while set, the effect leaves its input out of its output and gives only what it
    // adds (its delayed or reverberated part). The effect unit sets it while a switched-off effect
    // rings out over the dry signal, so that the ring-out never doubles the dry signal.
    virtual void SetWetOnly(bool wetOnly) { (void)wetOnly; }

    float GetBPM() const { return bpm.load(std::memory_order_relaxed); }

    std::atomic<float> bpm{120.0f};
    int32_t effect_type = 0;  // set by the effect list right after constructing the effect
};
