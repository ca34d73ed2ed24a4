// CSend: a tap. Inside one chain it keeps a copy of each block it runs on and hands the block on
// unchanged; as the source of another chain (a cue chain, the master tap, the recorder's taps) it
// hands out that copy. Bypass turns the tap off: its readers get silence.
//
// With automatic clearing a second read without a new block in between gives silence, so a reader
// never hears the same block twice.
#pragma once

#include "audio/AudioProcessingComponent.h"

#include <atomic>
#include <memory>

class CSend : public CAudioProcessingComponent {
public:
    CSend();

    // Keeps a copy (zeros when bypassed) of the block and returns the block unchanged. A block
    // longer than kMaxBlockFrames keeps only its first kMaxBlockFrames frames.
    float* Process(float* block, int32_t frames) override;
    // The kept copy; null before the first Process. Asked for more than kMaxBlockFrames frames,
    // it writes the copy (then silence) into the caller's block and returns that.
    float* Run(float* block, int32_t frames) override;
    // Also zeroes the copy.
    void SetBypass(bool bypass) override;
    // Zeroes the copy.
    void Clear();

    std::atomic<bool> mAutomaticClearing{false};

private:
    std::unique_ptr<float[]> mCopy;
    std::atomic<int32_t> mCopyFrames{0};  // frames kept by the last Process; 0 before the first
    int32_t mFreshness = 0;  // 1 after a Process, lowered by each Run
};
