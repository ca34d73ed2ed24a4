// CTurntableDecoder: the playback engine of a deck or sample-player slot. The audio thread renders
// it in small steps; everything the render path locks it only tries.
//
// Until the playback engine is built this holds what the audio engine uses of it, and plays an
// interleaved stereo clip given to it (looping) in place of the song's decoded audio.
#pragma once

#include "core/Lock.h"
#include "deck/SyncableObject.h"

#include <atomic>
#include <cstdint>

class CScratchDynBuffer;

class CTurntableDecoder : public CSyncableObject {
public:
    // Renders the next frames as interleaved stereo float into the destination and advances the
    // deck. Silence when the decoder lock is busy or the deck neither plays nor has a tail to
    // finish. Audio thread.
    void Render(float* destination, int32_t frames);
    // Asks the buffer reader for a refill; gives up when the decoder is busy or there is no deck
    // manager. Audio thread.
    void WakeBufferReader();
    // With fader start enabled: opening plays the deck, closing pauses it and returns it to its
    // cue point; otherwise nothing.
    void FaderStart(bool open);

    CLock mLock;
    std::atomic<uint8_t> mBusy{0};
    CScratchDynBuffer* mDecodedAudio = nullptr;
    std::atomic<uint8_t> mFaderStartEnabled{0};
    // Sample-player slots: a stopped slot still renders its remaining tail frames.
    std::atomic<uint8_t> mTailFlag{0};
    std::atomic<int32_t> mTailFrames{0};
    double mPlayPosition = 0.0;  // frames
    double mCuePosition = 0.0;   // frames

    // Stand-in for the song's audio: an interleaved stereo clip, not owned.
    const float* mClip = nullptr;
    int32_t mClipFrames = 0;
    // Stand-in for the buffer reader's wake request: how often a wake was asked for.
    std::atomic<int32_t> mReaderWakes{0};
};
