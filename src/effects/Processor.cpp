/*
 * Passes settings from a control thread to the audio thread and runs a stereo effect as two mono
 * ones. SetSpec stores a clone and raises spec_pending; a later ProcessSamples that finds the lock
 * free runs ApplySpec, lowers the flag and goes on to Dsp. A stereo processor repeats this
 * handover one level down: its SetSpec pushes each side's settings into a channel, which applies
 * them when Dsp next reaches it.
 */
#include "effects/Processor.h"

#include <algorithm>

processor::~processor() { delete spec; }

// The caller holds the lock and passes a finished clone. has_spec goes up only after the pointer
// is set, because ProcessSamples tests it without the lock.
void processor::StoreSpec(processor_spec* clone) {
    delete spec;
    spec = clone;
    has_spec.store(true, std::memory_order_release);
}

void processor::SetSpec(const processor_spec* given) {
    if (!given) return;
    CLockGuard guard(lock);
    applying.store(true, std::memory_order_relaxed);
    // The clone exists before the old object is deleted, so the pointer GetSpec returned can be
    // handed back in.
    StoreSpec(given->Clone());
    PushChannelSpecs();
    spec_pending.store(true, std::memory_order_release);
    applying.store(false, std::memory_order_relaxed);
}

void processor::TakePendingSpec() {
    // With the lock busy the flag stays up, the block runs on the state taken earlier, and a later
    // block tries again.
    if (!spec_pending.load(std::memory_order_acquire) || !lock.TryLock()) return;
    applying.store(true, std::memory_order_relaxed);
    ApplySpec();
    // Lowered while the lock is still held: after Unlock a SetSpec could raise it for newer
    // settings, and lowering it then would lose them.
    spec_pending.store(false, std::memory_order_release);
    applying.store(false, std::memory_order_relaxed);
    lock.Unlock();
}

void processor::ProcessSamples(float* buffer, int32_t count) {
    if (!HasSpec()) return;
    TakePendingSpec();
    if (buffer && count != 0) Dsp(buffer, count);
}

// ---------------------------------------------------------------------------------------------
// Stereo specs

stereo_processor_spec::stereo_processor_spec(const stereo_processor_spec& other) : processor_spec(other) {
    left_spec = other.left_spec ? other.left_spec->Clone() : nullptr;
    right_spec = other.right_spec ? other.right_spec->Clone() : nullptr;
}

stereo_processor_spec::~stereo_processor_spec() {
    delete left_spec;
    delete right_spec;
}

void stereo_processor_spec::SetChannelSpecs(const processor_spec* left, const processor_spec* right) {
    if (left) {
        processor_spec* clone = left->Clone();
        delete left_spec;
        left_spec = clone;
    }
    if (right) {
        processor_spec* clone = right->Clone();
        delete right_spec;
        right_spec = clone;
    }
}

void SetStereoSpec(CEffect* effect, const processor_spec* left, const processor_spec* right) {
    if (!effect) return;
    stereo_processor_spec temporary;
    // A null side stays null in the temporary, and a channel's SetSpec ignores null. The temporary
    // frees its own clones on return.
    temporary.SetChannelSpecs(left, right);
    effect->SetSpec(&temporary);
}

// ---------------------------------------------------------------------------------------------
// Stereo processors

stereo_processor::stereo_processor()
    : left_buffer(std::make_unique<float[]>(kChunkFrames)), right_buffer(std::make_unique<float[]>(kChunkFrames)) {}

void stereo_processor::SetSpec(const processor_spec* given) {
    CLockGuard guard(lock);
    applying.store(true, std::memory_order_relaxed);
    if (const auto* stereo = dynamic_cast<const stereo_processor_spec*>(given)) {
        StoreSpec(stereo->Clone());
        PushChannelSpecs();
    }
    spec_pending.store(true, std::memory_order_release);
    applying.store(false, std::memory_order_relaxed);
}

void stereo_processor::PushChannelSpecs() {
    const auto* stereo = dynamic_cast<const stereo_processor_spec*>(spec);
    if (!stereo) return;
    if (left) left->SetSpec(stereo->left_spec);
    if (right) right->SetSpec(stereo->right_spec);
}

processor_spec* stereo_processor::GetSpec() {
    CLockGuard guard(lock);
    auto* stereo = dynamic_cast<stereo_processor_spec*>(spec);
    // A channel may have been given settings directly, so clones of both channels' current ones
    // are written back before the object is returned.
    if (stereo && left && right) stereo->SetChannelSpecs(left->GetSpec(), right->GetSpec());
    return spec;
}

void stereo_processor::Deinterleave(int32_t frames, const float* buffer) {
    for (int32_t i = 0; i < frames; ++i) {
        left_buffer[i] = buffer[2 * i];
        right_buffer[i] = buffer[2 * i + 1];
    }
}

void stereo_processor::Interleave(int32_t frames, float* buffer) {
    for (int32_t i = 0; i < frames; ++i) {
        buffer[2 * i] = left_buffer[i];
        buffer[2 * i + 1] = right_buffer[i];
    }
}

void stereo_processor::ProcessChannels(int32_t frames) {
    left->ProcessSamples(left_buffer.get(), frames);
    right->ProcessSamples(right_buffer.get(), frames);
}

void stereo_processor::Dsp(float* buffer, int32_t count) {
    if (!left || !right || !left_buffer || !right_buffer) return;
    RunPendingReset();
    while (count > 0) {
        // n counts floats, two per frame. chunk_frames has to stay between 1 and kChunkFrames, the
        // size of the channel buffers. At 3072, a block of 10000 floats runs as 6144 and then
        // 3856. An odd last float belongs to no frame and passes unchanged.
        const int32_t n = std::min(2 * chunk_frames, count);
        Deinterleave(n / 2, buffer);
        ProcessChannels(n / 2);
        Interleave(n / 2, buffer);
        count -= n;
        buffer += n;
    }
}

void stereo_processor::SetParam1(float value) {
    // The negated range test also turns away NaN, which fails both comparisons.
    if (!(value >= 0.0f && value <= 1.0f)) return;
    for (processor* channel : {left.get(), right.get()})
        if (channel) channel->param1.store(value, std::memory_order_relaxed);
}

void stereo_processor::SetParam2(float value) {
    if (!(value >= 0.0f && value <= 1.0f)) return;
    for (processor* channel : {left.get(), right.get()})
        if (channel) channel->param2.store(value, std::memory_order_relaxed);
}

void stereo_processor::SetParam3(float value) {
    if (!(value >= 0.0f && value <= 1.0f)) return;
    for (processor* channel : {left.get(), right.get()})
        if (channel) channel->param3.store(value, std::memory_order_relaxed);
}

void stereo_processor::Retrigger(bool on) {
    for (processor* channel : {left.get(), right.get()})
        if (channel) channel->Retrigger(on);
}

void stereo_processor::SetWetOnly(bool wetOnly) {
    for (processor* channel : {left.get(), right.get()})
        if (channel) channel->SetWetOnly(wetOnly);
}

void stereo_processor::ResetChannels() {
    for (processor* channel : {left.get(), right.get()})
        if (channel) channel->Reset();
}

void stereo_processor::ForwardNoteDuration(int32_t n, int32_t d) {
    for (processor* channel : {left.get(), right.get()}) {
        // A null channel, or one not derived from UsesNoteDuration, casts to null and is skipped.
        auto* timed = dynamic_cast<UsesNoteDuration*>(channel);
        if (!timed) continue;
        // The channel computes its time from its own tempo: it takes the stereo effect's.
        channel->SetBPM(GetBPM());
        timed->SetNoteDuration(n, d);
        timed->ApplyNoteDuration();
    }
}
