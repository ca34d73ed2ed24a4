// The four decks the render benchmarks play: songs of music-like material held in memory and fully
// decoded into the deck buffers, all at speed 1.07, deck B with key lock, deck D scratching with
// slip on (its platter is held and the hold position swings ±55 ms every 9600 frames, so that its
// speed swings back and forth through zero while the slip shadow runs on). A deck that nears its
// song's end starts again at 2 s. The benchmark renders them itself (DeckRender) or
// through the mixer, which finds them through the deck manager it installs (MixerCallbackBench).
#pragma once

#include "../tests/support/DeckTestSupport.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

inline constexpr int32_t kRate = 44100;

class FourDecks {
public:
    static constexpr int32_t kSongSeconds = 20;
    static constexpr int32_t kKeyLocked = 1;
    static constexpr int32_t kScratching = 3;

    FourDecks() {
        for (int32_t d = 0; d < 4; ++d) {
            mDecks.push_back(std::make_unique<decktest::MemoryDeck>(decoders[d], Song(17u + d), kRate));
            decoders[d].SetPitch(1.07);
            decoders[d].Play();
        }
        decoders[kKeyLocked].SetKeyLock(true);
        decoders[kScratching].ToggleSlip();
        decoders[kScratching].BeginScratchHold(false);
        mHoldCentre = decoders[kScratching].mHoldPosition;
    }
    ~FourDecks() {
        mDecks.clear();
        DiscardPostedMessages();
    }
    FourDecks(const FourDecks&) = delete;
    FourDecks& operator=(const FourDecks&) = delete;

    // What the controls do before the next `frames` frames are rendered: the scratching deck's
    // hold position for them, and a deck near its song's end sent back to 2 s.
    void Advance(int32_t frames) {
        for (auto& decoder : decoders)
            if (decoder.mPlayPosition > kSongSeconds - 3.0) decoder.SetPositionMs(2000.0, false);
        decoders[kScratching].mHoldPosition =
            mHoldCentre + kSwingMs * std::sin(2.0 * M_PI * static_cast<double>(mFrames) / 9600.0);
        mFrames += frames;
    }

    // Deck d's song, reader and buffer.
    decktest::MemoryDeck& Deck(int32_t d) { return *mDecks[static_cast<size_t>(d)]; }

    std::array<CDeckTurntableDecoder, 4> decoders{CDeckTurntableDecoder(0), CDeckTurntableDecoder(1),
                                                  CDeckTurntableDecoder(2), CDeckTurntableDecoder(3)};

private:
    // Two tones and noise with a beat, so that the analysis finds onsets.
    static std::vector<float> Song(uint32_t seed) {
        std::vector<float> out(2 * static_cast<size_t>(kRate) * kSongSeconds);
        for (size_t i = 0; i < out.size() / 2; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / kRate;
            const double beat = std::exp(-12.0 * std::fmod(t, 0.5));
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2 * beat;
            out[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * t) + noise);
            out[2 * i + 1] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 331.0 * t) + noise);
        }
        return out;
    }

    // The scratching deck's hold swings this far (ms) either side of where it was touched.
    static constexpr double kSwingMs = 55.0;

    std::vector<std::unique_ptr<decktest::MemoryDeck>> mDecks;
    int64_t mFrames = 0;
    double mHoldCentre = 0.0;
};

// Makes the four decks the ones the audio engine renders, for the object's life.
class InstalledDecks {
public:
    explicit InstalledDecks(FourDecks& decks) : mPrevious(gDeckManager) {
        for (int32_t d = 0; d < 4; ++d) mManager.mDecoders[d].store(&decks.decoders[d]);
        gDeckManager = &mManager;
    }
    ~InstalledDecks() { gDeckManager = mPrevious; }
    InstalledDecks(const InstalledDecks&) = delete;
    InstalledDecks& operator=(const InstalledDecks&) = delete;

private:
    CDeckManager mManager;
    CDeckManager* mPrevious;
};

}  // namespace bench
