// Test decks: decks that play a given signal, installed in a deck manager of their own for the
// duration of a test. Every use of the deck's stand-in audio source is here, so that the tests
// switch to the deck's real buffer by changing this file alone.
#pragma once

#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace audiotest {

class TestDecks {
public:
    explicit TestDecks(int32_t count = CDeckManager::kMaxDecks) {
        mPrevious = gDeckManager;
        for (int32_t i = 0; i < CDeckManager::kMaxDecks; ++i)
            mManager.mDecoders[i].store(i < count ? &mDecoders[i] : nullptr);
        gDeckManager = &mManager;
    }
    ~TestDecks() { gDeckManager = mPrevious; }
    TestDecks(const TestDecks&) = delete;
    TestDecks& operator=(const TestDecks&) = delete;

    // The deck plays the interleaved stereo signal, looped.
    void Play(int32_t deck, std::vector<float> signal) {
        mSignals[deck] = std::move(signal);
        CTurntableDecoder& decoder = mDecoders[deck];
        decoder.mClip = mSignals[deck].data();
        decoder.mClipFrames = static_cast<int32_t>(mSignals[deck].size() / 2);
        decoder.mPlayPosition = 0.0;
        decoder.mPlaying.store(true);
    }
    // A looped sine of a whole number of periods (1 kHz at 44100 Hz: 441 frames hold 10 periods).
    void PlaySine(int32_t deck, double hz, double amplitude, int32_t loopFrames = 441) {
        std::vector<float> signal(2 * static_cast<size_t>(loopFrames));
        for (int32_t i = 0; i < loopFrames; ++i)
            signal[2 * i] = signal[2 * i + 1] =
                static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * i / 44100.0));
        Play(deck, std::move(signal));
    }
    void Stop(int32_t deck) { mDecoders[deck].mPlaying.store(false); }
    // Frames the deck has played.
    double Position(int32_t deck) const { return mDecoders[deck].mPlayPosition; }
    CTurntableDecoder& Decoder(int32_t deck) { return mDecoders[deck]; }

private:
    CDeckManager mManager;
    CTurntableDecoder mDecoders[CDeckManager::kMaxDecks];
    std::vector<float> mSignals[CDeckManager::kMaxDecks];
    CDeckManager* mPrevious = nullptr;
};

}  // namespace audiotest
