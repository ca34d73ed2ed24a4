/*
 * Runs a component's Process on interleaved stereo blocks, with bypass and peak metering around
 * it. RunAndMeter does the work for each block, while SetBypass and ReadPeakLevel steer it through
 * atomics and without locks. Peaks are kept as squared samples and become decibels only when read.
 */
#include "audio/AudioProcessingComponent.h"

#include "core/AtomicMax.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void CAudioProcessingComponent::SetName(const char16_t* name) {
    mHasName = name != nullptr;
    mName = name ? name : u"";
}

CAudioProcessingComponent::~CAudioProcessingComponent() { delete[] mBypassBuffer.load(); }

// The side buffer is published before the flag, so a block that sees the bypass also finds its
// buffer. When two callers race, the loser frees its own copy. The buffer stays until destruction,
// because a running block may still be using it.
void CAudioProcessingComponent::SetBypass(bool bypass) {
    if (bypass && !mBypassBuffer.load(std::memory_order_acquire)) {
        float* buffer = new float[2 * static_cast<size_t>(kMaxBlockFrames)];
        float* none = nullptr;
        if (!mBypassBuffer.compare_exchange_strong(none, buffer, std::memory_order_acq_rel)) delete[] buffer;
    }
    mBypass.store(bypass, std::memory_order_release);
}

// Callers must go on with the returned pointer, since Process may answer with a buffer other than
// the block.
float* CAudioProcessingComponent::RunAndMeter(float* block, int32_t frames) {
    if (IsSkipped()) {
        Meter(block, frames);
        return block;
    }
    float* side = mBypassBuffer.load(std::memory_order_acquire);
    if (!mBypass.load(std::memory_order_acquire) || !side) {
        float* output = Process(block, frames);
        Meter(output, frames);
        return output;  // (a bypass always brings its side buffer first)
    }
    // Bypassed: the processing runs (its state moves on and the meters show it) on a copy, and the
    // chain goes on with the untouched input.
    if (frames <= 0) Meter(Process(side, frames), frames);
    // A block of kMaxBlockFrames + 10 frames takes two passes, the second with 10 frames, so the
    // side buffer never overflows.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kMaxBlockFrames, frames - done);
        std::memcpy(side, block + 2 * static_cast<ptrdiff_t>(done), sizeof(float) * 2 * static_cast<size_t>(n));
        Meter(Process(side, n), n);
        done += n;
    }
    return block;
}

void CAudioProcessingComponent::Meter(const float* output, int32_t frames) {
    if (IsMetering()) {
        float left = kPeakSilent;
        float right = kPeakSilent;
        if (output && frames > 0) {
            left = 0.0f;
            right = 0.0f;
            for (int32_t i = 0; i < frames; ++i) {
                left = std::max(left, output[2 * i] * output[2 * i]);
                right = std::max(right, output[2 * i + 1] * output[2 * i + 1]);
            }
            // Digital silence gets the marker, which keeps zero away from the logarithm.
            if (left == 0.0f) left = kPeakSilent;
            if (right == 0.0f) right = kPeakSilent;
        }
        // The reader takes and resets a peak with one exchange meanwhile; what this block raises
        // after it is kept for the next read.
        RaiseAtomicMax(mLeftPeak, left);
        RaiseAtomicMax(mRightPeak, right);
    }
}

namespace {

// The factor is 10 because the peak is already squared: a sample of 0.5 is stored as 0.25 and
// reads about -6 dB.
float PeakToDecibels(float peak) {
    return peak > CAudioProcessingComponent::kPeakSilent ? 10.0f * std::log10(peak) : peak;
}

}  // namespace

// Reading also switches metering on and empties the peak, so a second read before another metered
// block finds kPeakNotMeasured. Channel 2 gives the louder side and empties both.
float CAudioProcessingComponent::ReadPeakLevel(int32_t channel) {
    mMetering.store(true, std::memory_order_relaxed);
    switch (channel) {
        case 0:
            return PeakToDecibels(mLeftPeak.exchange(kPeakNotMeasured, std::memory_order_relaxed));
        case 1:
            return PeakToDecibels(mRightPeak.exchange(kPeakNotMeasured, std::memory_order_relaxed));
        case 2: {
            const float left = PeakToDecibels(mLeftPeak.exchange(kPeakNotMeasured, std::memory_order_relaxed));
            const float right = PeakToDecibels(mRightPeak.exchange(kPeakNotMeasured, std::memory_order_relaxed));
            return std::max(left, right);
        }
        default:
            return kPeakNotMeasured;
    }
}
