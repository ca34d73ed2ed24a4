// CAudioProcessingComponent: a node of the audio engine's signal graph. A node takes a block of
// interleaved stereo 32-bit float frames (left, right, ...), processes it (in place unless it says
// otherwise) and hands back a block; sources and sends may hand back a buffer of their own.
//
// Every node can be skipped (it does not process), bypassed (it still processes, on a side buffer,
// and its run hands back the unprocessed input) and metered: once somebody has read a level, each
// run keeps the largest squared sample of each channel until the next read.
//
// Runs happen on the audio thread only. Bypass, skip and the peaks are written by other threads
// (the UserIO handlers, the level meters) without a lock; a change lands at the next block.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The longest block a chain hands its nodes at once. A longer block is run in pieces of this
// length; every buffer a source or send hands out holds at least this many frames.
inline constexpr int32_t kMaxBlockFrames = 4096;

class CAudioProcessingComponent {
public:
    // Peak values: nothing measured since the last read, and a measured block that was all zero.
    static constexpr float kPeakNotMeasured = -10000.0f;
    static constexpr float kPeakSilent = -9999.0f;

    CAudioProcessingComponent() = default;
    virtual ~CAudioProcessingComponent();
    CAudioProcessingComponent(const CAudioProcessingComponent&) = delete;
    CAudioProcessingComponent& operator=(const CAudioProcessingComponent&) = delete;

    // What a chain's source is asked for; by default the metered run. Sources override it to
    // produce audio.
    virtual float* Run(float* block, int32_t frames) { return RunAndMeter(block, frames); }
    // Stores a copy of the name (null clears it). Not on the audio thread.
    virtual void SetName(const char16_t* name);
    // Not on the audio thread: the first bypass makes the side buffer the bypassed processing runs on.
    virtual void SetBypass(bool bypass);
    virtual bool IsBypassed() const { return mBypass.load(std::memory_order_relaxed); }
    virtual void SetSkip(bool skip) { mSkip.store(skip, std::memory_order_relaxed); }
    // The node's own processing; the base hands the block back unchanged.
    virtual float* Process(float* block, int32_t frames) {
        (void)frames;
        return block;
    }

    // Processing with skip, metering and bypass: what a chain calls for each of its nodes.
    float* RunAndMeter(float* block, int32_t frames);
    // Keeps the largest squared sample of each channel of the block (while metering is on).
    void Meter(const float* block, int32_t frames);

    // Channel 0 left, 1 right, 2 the louder of both: the level in dB of the loudest sample since
    // the last read (10 log10 of the squared peak), kPeakSilent for silence, kPeakNotMeasured when
    // nothing was metered. Resets the channel's peak (both for 2); any other channel gives
    // kPeakNotMeasured and changes nothing. The first read switches the metering on.
    float ReadPeakLevel(int32_t channel);

    // Null when the node has no name.
    const char16_t* GetName() const { return mHasName ? mName.c_str() : nullptr; }
    bool IsSkipped() const { return mSkip.load(std::memory_order_relaxed); }
    bool IsMetering() const { return mMetering.load(std::memory_order_relaxed); }

private:
    std::u16string mName;
    bool mHasName = false;
    std::atomic<bool> mBypass{false};
    std::atomic<bool> mSkip{false};
    std::atomic<float> mLeftPeak{kPeakNotMeasured};
    std::atomic<float> mRightPeak{kPeakNotMeasured};
    std::atomic<bool> mMetering{false};
    std::atomic<float*> mBypassBuffer{nullptr};  // kMaxBlockFrames frames, made by the first bypass
};
