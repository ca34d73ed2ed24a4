/*
 * Drives a whole audio callback: deck speeds and sync first, then the decks and the sample player,
 * then the signal chains, whose results go to the device channels, and last the deck positions. A
 * callback longer than the mix buffers is split into pieces, each passing through all rendering
 * stages. The alternative callback sends two direct chains to the device in place of master and
 * cue. Channels that get no signal are zeroed.
 */
#include "audio/MixerCallback.h"

#include "audio/AudioStream.h"
#include "audio/DecoderInput.h"
#include "audio/Input.h"
#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "audio/SignalChain.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/VelocityManager.h"

#include <algorithm>
#include <cstring>

int32_t gRecorderCountdown = 0;

namespace {

constexpr int32_t kStepFrames = CDecoderInput::kRenderStepFrames;

// Only the pointers move; the samples are not copied. A null block gives a default one, so the
// pieces can take its address without a check.
AudioChannelBlock Offset(const AudioChannelBlock* block, int32_t frames) {
    AudioChannelBlock piece;
    if (!block) return piece;
    piece = *block;
    for (int32_t k = 0; k < std::min(piece.channelCount, AudioChannelBlock::kMaxChannels); ++k)
        if (piece.channels[k]) piece.channels[k] += frames;
    return piece;
}

// The smaller of the channel count and kMaxChannels bounds the loop, so a device with more
// channels does not run past the array.
void SilenceChannels(AudioChannelBlock* output, int32_t from, int32_t frames) {
    if (!output) return;
    for (int32_t k = from; k < std::min(output->channelCount, AudioChannelBlock::kMaxChannels); ++k)
        if (output->channels[k]) std::memset(output->channels[k], 0, sizeof(float) * static_cast<size_t>(frames));
}

// Both channels must exist, or neither is written. A null source, such as an absent chain, writes
// zeros so that old samples are not played.
void WritePair(const float* interleaved, AudioChannelBlock* output, int32_t first, int32_t frames) {
    float* left = output->channels[first];
    float* right = output->channels[first + 1];
    if (!left || !right) return;
    if (!interleaved) {
        std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
}

// Renders the first `decks` decks in steps of 32 frames, interleaved across the decks; the last
// step takes the remainder, so every frame of the block is rendered.
void RenderDecks(int32_t decks, int32_t frames, float* scratch) {
    decks = std::min(decks, gDecoderInputCount);
    if (!gDecoderInputs) return;
    for (int32_t done = 0; done < frames;) {
        // A block of 100 frames goes in steps of 32, 32, 32 and 4; within it no deck is asked to
        // run more than one step ahead of another.
        const int32_t step = std::min(kStepFrames, frames - done);
        for (int32_t i = 0; i < decks; ++i) {
            CDecoderInput* input = gDecoderInputs[i];
            if (!input || input->IsSkipped()) continue;
            // The position before the step marks where the new samples begin, and its advance
            // tells the meter how many there are.
            const int32_t at = input->mWritePosition;
            input->Process(scratch, step);
            input->Meter(input->GetRenderBuffer() + 2 * static_cast<ptrdiff_t>(at), input->mWritePosition - at);
        }
        done += step;
    }
}

void RenderSamplePlayer(int32_t frames, float* scratch) {
    CSamplePlayerDecoderInput& player = gSamplePlayerInput;
    player.Run(scratch, frames);
    for (int32_t done = 0; done < frames;) {
        const int32_t step = std::min(kStepFrames, frames - done);
        // Asked at each step, so a change takes effect within the block. A skipped player still
        // gets its frames as silence, whereas a skipped deck is passed over.
        if (!player.IsSkipped()) {
            const int32_t at = player.mBusWritePosition;
            player.Process(scratch, step);
            if (const float* bus = player.GetBus(5))
                player.Meter(bus + 2 * static_cast<ptrdiff_t>(at), player.mBusWritePosition - at);
        } else {
            player.ProcessSilence(step);
        }
        done += step;
    }
}

void ConnectDeviceInputs(const AudioChannelBlock* input, bool offline) {
    const int32_t count = gThruInputCount + gDeviceInputCount;
    if (!gAudioInputs) return;
    // Integer division leaves an odd last channel unused: five channels give two pairs.
    const int32_t pairs = input ? input->channelCount / 2 : 0;
    for (int32_t i = 0; i < count; ++i) {
        CInput* node = gAudioInputs[i];
        if (!node) continue;
        // CInput prefers an interleaved source, so a leftover one would hide the channels set
        // below.
        node->mInterleaved = nullptr;
        if (!offline && i < pairs && i < 4) {
            node->mLeft = input->channels[2 * i];
            node->mRight = input->channels[2 * i + 1];
        } else {
            // No channel for this input (or no device inputs while offline): silence.
            node->mLeft = gMixBuffers.silence;
            node->mRight = gMixBuffers.silence;
        }
    }
}

void MixPiece(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output) {
    // Read once, so the device inputs and the cue output of a piece agree on it.
    const bool offline = gAudioOffline.load(std::memory_order_acquire);
    RenderDecks(gDecoderInputCount, frames, gMixBuffers.master);
    RenderSamplePlayer(frames, gMixBuffers.samplePlayer);
    ConnectDeviceInputs(input, offline);

    const float* master = gMasterChain ? gMasterChain->Process(gMixBuffers.master, frames) : nullptr;
    const float* cue = gCueChain ? gCueChain->Process(gMixBuffers.cue, frames) : nullptr;
    if (gMasterTapChain) gMasterTapChain->Process(gMixBuffers.masterTap, frames);

    const int32_t channels = output ? output->channelCount : 0;
    // Counts the channels filled so far; the rest are zeroed. With six channels, master takes 0
    // and 1, cue 2 and 3, and 4 and 5 are silent. A mono device gets silence, and offline the cue
    // chain still runs but is not written.
    int32_t written = 0;
    if (channels >= 2) {
        WritePair(master, output, 0, frames);
        written = 2;
        if (!offline && channels >= 4) {
            WritePair(cue, output, 2, frames);
            written = 4;
        }
    }
    SilenceChannels(output, written, frames);

    // A deck heard through its thru input still serves its reader.
    for (int32_t i = 0; i < std::min(gThruInputCount, gDecoderInputCount); ++i) {
        if (!gChannelStrips || !gChannelStrips[i] || !gAudioInputs) continue;
        // The deck runs after the outputs are written, and its samples are dropped here.
        if (gChannelStrips[i]->mSource.load(std::memory_order_acquire) == gAudioInputs[i] && gDecoderInputs[i])
            gDecoderInputs[i]->Run(gMixBuffers.samplePlayer, frames);
    }
}

// Takes only the first two decks and leaves the device inputs alone. With fewer than four channels
// both chains still run, but the output is all silence.
void MixPieceAlt(int32_t frames, AudioChannelBlock*, AudioChannelBlock* output) {
    RenderDecks(2, frames, gMixBuffers.master);
    RenderSamplePlayer(frames, gMixBuffers.samplePlayer);
    const int32_t channels = output ? output->channelCount : 0;
    const float* deckA = gDirectChainA ? gDirectChainA->Process(gMixBuffers.master, frames) : nullptr;
    const float* deckB = gDirectChainB ? gDirectChainB->Process(gMixBuffers.cue, frames) : nullptr;
    int32_t written = 0;
    if (channels >= 4) {
        WritePair(deckA, output, 0, frames);
        WritePair(deckB, output, 2, frames);
        written = 4;
    }
    SilenceChannels(output, written, frames);
}

// Cuts the callback to the size of the mix buffers: with buffers of 512 frames, 1000 become 512
// and 488. The result tells whether anything was rendered.
template <class Piece>
bool RenderInPieces(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, Piece piece) {
    const int32_t most = gMixBuffers.frames;
    if (frames <= 0) return false;
    if (most <= 0) {
        // No mix buffers: nothing can be rendered, and the device must not play old memory.
        SilenceChannels(output, 0, frames);
        return false;
    }
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(most, frames - done);
        // The blocks are made anew for each piece, with pointers moved to its first frame; the
        // device inputs are then connected to those moved pointers.
        AudioChannelBlock in = Offset(input, done), out = Offset(output, done);
        piece(n, &in, &out);
        done += n;
    }
    return true;
}

// Before the decks render: the velocity passes (speeds, follower links), then the sync tick, which
// relies on the speeds just set. After: the positions the passes of the next callback read.
void BeforeDecksRender() {
    RunVelocityPassesBeforeRender();
    SyncManagerTick();
}

void AfterDecksRendered(int32_t frames) {
    // One copy of the rate serves both calls. The position update falls back to 44100 when no rate
    // is set, while the external deck gets the value as it is.
    const int32_t rate = gSampleRate;
    UpdateVelocityPositionsAfterRender(frames, rate > 0 ? rate : 44100.0);
    if (CDeckManager* decks = gDeckManager) decks->AdvanceExternalDeck(frames, rate);
}

}  // namespace

void MixerAudioCallback(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, int32_t, int32_t) {
    BeforeDecksRender();
    const bool rendered = RenderInPieces(frames, input, output, &MixPiece);
    // Runs even when nothing was rendered; only the recorder countdown below depends on the
    // result.
    AfterDecksRendered(frames);
    if (!rendered) return;
    // Counts callbacks, not pieces. Starting from 0, the first rendered callback wakes the
    // recorder, and after that one in kRecorderWakeBlocks does.
    if (--gRecorderCountdown <= 0) {
        gRecorderCountdown = kRecorderWakeBlocks;
        if (CRecordingManager* recorder = gRecordingManager) recorder->WakeThread();
    }
}

// Keeps the same order around the rendering as the main callback, but leaves the recorder and its
// countdown alone.
void MixerAudioCallbackAlt(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, int32_t, int32_t) {
    BeforeDecksRender();
    RenderInPieces(frames, input, output, &MixPieceAlt);
    AfterDecksRendered(frames);
}
