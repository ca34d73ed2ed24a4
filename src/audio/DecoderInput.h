// CDecoderInput: brings a deck into the graph. During a callback the mixer renders every deck in
// small steps (Process, each appending to the render buffer); the deck's chain then collects the
// rendered block as its source (Run), which also wakes the deck's buffer reader when its read-ahead
// runs dry and at least every 2048 frames.
//
// Bypass mutes the deck input; the deck still advances. The decoder is looked up by deck index at
// every call, on the audio thread, without a lock; its buffer only under its tried lock.
#pragma once

#include "audio/AudioProcessingComponent.h"

#include <memory>

class CTurntableDecoder;

class CDecoderInput : public CAudioProcessingComponent {
public:
    static constexpr int32_t kRenderBufferFrames = kMaxBlockFrames;
    static constexpr int32_t kWakeIntervalFrames = 2048;
    // The largest step the decoders render at once.
    static constexpr int32_t kRenderStepFrames = 32;

    explicit CDecoderInput(int32_t deckIndex);

    // Renders `frames` more frames at the write position (at most up to the buffer's end) and
    // returns the block unchanged. Without a decoder the frames are silence.
    float* Process(float* block, int32_t frames) override;
    // Wakes the reader when due, restarts the write position and returns the render buffer, whose
    // frames beyond what was rendered are silence. Asked for more than the buffer holds, it
    // writes the rendered frames (then silence) into the caller's block and returns that.
    float* Run(float* block, int32_t frames) override;

    float* GetRenderBuffer() const { return mRenderBuffer.get(); }

    int32_t mDeckIndex;
    int32_t mWritePosition = 0;       // frames rendered since the last run
    int32_t mFramesUntilWake = 0;     // preset by the graph builder
    int32_t mStarvedSeen = 0;         // the decoder's starved count already reported

protected:
    // The decoder of the deck index, or null.
    CTurntableDecoder* FindDecoder() const;
    // Renders frames of the decoder into the destination in steps of at most kRenderStepFrames.
    static void RenderSteps(CTurntableDecoder* decoder, float* destination, int32_t frames);

private:
    std::unique_ptr<float[]> mRenderBuffer;
};
