// CSamplePlayerDecoderInput: brings the sample player into the graph, one object for the whole
// program (gSamplePlayerInput). During a callback the mixer calls Process in small steps; each step
// renders every playing slot (and every stopped slot still finishing its tail) into the slot's
// output bus and runs the player's level stage on each bus: the fade, or the mute, or the gain
// factors, then the player's limiter; with no player (or the node skipped) the buses get silence.
// The buses feed the deck strips (0-3) and the master (5).
// Run wakes the slots' buffer readers.
#pragma once

#include "audio/DecoderInput.h"

#include <memory>

class CSamplePlayerManager;

class CSamplePlayerDecoderInput : public CDecoderInput {
public:
    static constexpr int32_t kBusCount = 6;
    static constexpr int32_t kBusFrames = 1024;

    CSamplePlayerDecoderInput();

    // Renders `frames` more frames of every bus at the write position (at most up to the buses'
    // end) and returns the block unchanged.
    float* Process(float* block, int32_t frames) override;
    // The same steps' worth of silence on every bus: a skipped player, or none at all.
    void ProcessSilence(int32_t frames);
    // Wakes the readers that are due, restarts the write position and returns the first spare
    // buffer (never written: silence).
    float* Run(float* block, int32_t frames) override;

    float* GetBus(int32_t bus) const { return mBuses[bus].get(); }

    int32_t mBusWritePosition = 0;
    int32_t mBusFramesUntilWake = 0;

private:
    void LevelStage(CSamplePlayerManager& manager, float* destination, int32_t frames, bool rendered);

    std::unique_ptr<float[]> mSpare[2];
    std::unique_ptr<float[]> mBuses[kBusCount];
};

extern CSamplePlayerDecoderInput gSamplePlayerInput;
