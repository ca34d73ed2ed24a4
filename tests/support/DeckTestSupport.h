// Puts given PCM on a deck for tests: a song whose audio is held in memory, its reader, and the
// filling of a deck buffer block by block through the reader's own decode step (pre-emphasis and
// analysis included), without the reader's thread, so that what a test renders is deterministic.
#pragma once

#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "platform/RealtimeGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace decktest {

// A song of interleaved stereo frames held in memory, ready at once.
class CMemorySong : public CSongInfo {
public:
    CMemorySong(std::vector<float> interleaved, double rate)
        : CSongInfo(0, u"memory.raw", false), mFrames(std::move(interleaved)) {
        mLengthFrames = static_cast<double>(mFrames.size() / 2);
        mSampleRate = rate;
        mStereo = true;
        mStreamReady = true;
    }
    void ReadOverview() override {}
    bool IsFileBased() override { return false; }

    std::vector<float> mFrames;
};

// Serves the memory song's frames.
class CMemoryReader : public CBufferReader {
public:
    CMemoryReader(CMemorySong* song, CDecodedBlockBuffer* buffer) : CBufferReader(song, buffer, false), mMemory(song) {}
    int32_t ReadRaw(float* interleaved, int32_t first, int32_t count) override {
        const int32_t frames = std::clamp(static_cast<int32_t>(mMemory->mFrames.size() / 2) - first, 0, count);
        if (frames > 0) std::memcpy(interleaved, mMemory->mFrames.data() + 2 * static_cast<size_t>(first),
                                    sizeof(float) * 2 * static_cast<size_t>(frames));
        return frames;
    }

private:
    CMemorySong* mMemory;
};

// Silence at 44.1 kHz with short noise bursts starting at the given times (s): each burst is an
// onset.
inline std::vector<float> Bursts(double seconds, std::initializer_list<double> starts) {
    std::vector<float> pcm(2 * static_cast<size_t>(seconds * 44100.0), 0.0f);
    uint32_t seed = 12345;
    for (double start : starts) {
        const auto first = static_cast<size_t>(start * 44100.0);
        for (size_t i = first; i < first + 441 && 2 * i + 1 < pcm.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float v = 0.8f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            pcm[2 * i] = pcm[2 * i + 1] = v;
        }
    }
    return pcm;
}

// A memory song that a deck manager can load: the reader it makes serves the frames from memory.
class CLoadableMemorySong : public CMemorySong {
public:
    CLoadableMemorySong(std::vector<float> interleaved, double rate) : CMemorySong(std::move(interleaved), rate) {}
    CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool) override {
        return new CMemoryReader(this, buffer);
    }
};

// Decodes blocks [first, end) of the reader's song into the buffer as the reader thread would.
inline void FillBlocks(CScratchDynBuffer& buffer, CBufferReader& reader, int32_t first, int32_t end) {
    reader.PrepareScratch();
    for (int32_t b = first; b < end; ++b) {
        BufferBlock* slot = buffer.CacheBlock(b);
        if (slot && reader.ReadBlock(slot, b)) buffer.StoreBlock(b, slot);
    }
}

// Renders blocks of 32 frames, as the audio callback passes them, on a thread marked real-time.
inline void RenderBlocks(CTurntableDecoder& decoder, int32_t blocks) {
    platform::RealtimeThreadScope realtime;
    float out[64];
    for (int32_t b = 0; b < blocks; ++b) decoder.Render(out, 32);
}

// Renders `frames` frames in blocks of 32 on a thread marked real-time and returns them.
inline std::vector<float> RenderFrames(CTurntableDecoder& decoder, int32_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(std::max(frames, 0)));
    platform::RealtimeThreadScope realtime;
    for (int32_t done = 0; done < frames; done += 32)
        decoder.Render(out.data() + 2 * static_cast<size_t>(done), std::min(32, frames - done));
    return out;
}

// A deck holding a song: the buffer, the song's reader (not started) and the decoder bound to them.
// With `fill`, every block of the song that the cache holds is decoded at once.
struct MemoryDeck {
    MemoryDeck(CTurntableDecoder& deckDecoder, std::vector<float> interleaved, double rate, bool fill = true,
               const BlockGeometry& geometry = BlockGeometry())
        : decoder(deckDecoder), buffer(geometry), song(new CMemorySong(std::move(interleaved), rate)) {
        song->AddRef();
        buffer.SetSong(song);
        reader = std::make_unique<CMemoryReader>(song, &buffer);
        if (fill) FillBlocks(buffer, *reader, 0, std::min(buffer.GetLastBlock() + 1, buffer.GetBlockCount()));
        decoder.SetSong(song, &buffer, reader.get());
    }
    ~MemoryDeck() {
        decoder.SetSong(nullptr, nullptr, nullptr);
        reader.reset();
        buffer.SetSong(nullptr);
        song->Release();
    }
    MemoryDeck(const MemoryDeck&) = delete;
    MemoryDeck& operator=(const MemoryDeck&) = delete;

    CTurntableDecoder& decoder;
    CScratchDynBuffer buffer;
    CMemorySong* song;
    std::unique_ptr<CMemoryReader> reader;
};

// What a deck playing the song renders from its start, in 32-frame blocks: the reference for
// tests that follow a deck through other code.
inline std::vector<float> RenderedFromStart(const std::vector<float>& song, int32_t frames, double rate = 44100.0) {
    CTurntableDecoder twin;
    MemoryDeck deck(twin, song, rate);
    twin.Play();
    return RenderFrames(twin, frames);
}

}  // namespace decktest
