/*
 * Collects a deck's audio in a buffer of its own and hands it over once per round. Process appends
 * at mWritePosition and may run several times; Run then returns what was gathered and starts again
 * at zero, so Process has to come first. Process also counts down the frames until Run next wakes
 * the decoder's buffer reader.
 */
#include "audio/DecoderInput.h"

#include "audio/AudioStream.h"

#include "deck/DeckManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"

#include <algorithm>
#include <cstring>

CDecoderInput::CDecoderInput(int32_t deckIndex)
    : mDeckIndex(deckIndex), mRenderBuffer(std::make_unique<float[]>(2 * static_cast<size_t>(kRenderBufferFrames))) {}

// Looked up on each call rather than kept; callers must handle null.
CTurntableDecoder* CDecoderInput::FindDecoder() const {
    return gDeckManager ? gDeckManager->GetDecoder(mDeckIndex) : nullptr;
}

void CDecoderInput::RenderSteps(CTurntableDecoder* decoder, float* destination, int32_t frames) {
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kRenderStepFrames, frames - done);
        decoder->Render(destination + 2 * static_cast<ptrdiff_t>(done), n);
        done += n;
    }
}

float* CDecoderInput::Process(float* block, int32_t frames) {
    // Frames that no longer fit in the buffer are not rendered.
    const int32_t n = std::min(frames, kRenderBufferFrames - mWritePosition);
    if (n <= 0) return block;
    float* destination = mRenderBuffer.get() + 2 * static_cast<ptrdiff_t>(mWritePosition);
    if (CTurntableDecoder* decoder = FindDecoder()) {
        RenderSteps(decoder, destination, n);
        // A deck that ran out of decoded audio is a dropout of the processing: the header shows it.
        const int32_t starved = decoder->mStarvedCount.load(std::memory_order_relaxed);
        if (starved != mStarvedSeen) {
            // Only a rise counts as dropouts; a lower count just becomes the new baseline.
            if (starved > mStarvedSeen) gStreamTiming.callbackDropouts.fetch_add(starved - mStarvedSeen, std::memory_order_relaxed);
            mStarvedSeen = starved;
        }
    } else
        std::memset(destination, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    mWritePosition += n;
    mFramesUntilWake -= n;
    // The decoder has rendered all the same, so bypass mutes the output without holding the deck
    // back. The clearing covers the earlier parts of the round too.
    if (IsBypassed()) std::memset(mRenderBuffer.get(), 0, sizeof(float) * 2 * static_cast<size_t>(mWritePosition));
    return block;
}

float* CDecoderInput::Run(float* block, int32_t frames) {
    if (CTurntableDecoder* decoder = FindDecoder()) {
        if (decoder->GetReadAheadLevel() <= 0.0f) decoder->WakeBufferReader();
        // Adding whole intervals carries any overshoot into the next one, so the average wake rate
        // holds for every block size.
        if (mFramesUntilWake <= 0) {
            decoder->WakeBufferReader();
            while (mFramesUntilWake <= 0) mFramesUntilWake += kWakeIntervalFrames;
        }
    }
    const int32_t rendered = mWritePosition;
    mWritePosition = 0;
    float* buffer = mRenderBuffer.get();
    // What was not rendered in this callback is silence, never the previous callback's audio.
    const int32_t wanted = std::clamp(frames, 0, kRenderBufferFrames);
    if (rendered < wanted)
        std::memset(buffer + 2 * static_cast<ptrdiff_t>(rendered), 0, sizeof(float) * 2 * static_cast<size_t>(wanted - rendered));
    // Normally the buffer itself is returned without a copy, and the next Process overwrites it. A
    // longer request goes into the caller's block, with silence after the buffered part.
    if (frames <= kRenderBufferFrames) return buffer;
    std::memcpy(block, buffer, sizeof(float) * 2 * static_cast<size_t>(kRenderBufferFrames));
    std::memset(block + 2 * static_cast<ptrdiff_t>(kRenderBufferFrames), 0,
                sizeof(float) * 2 * static_cast<size_t>(frames - kRenderBufferFrames));
    return block;
}
