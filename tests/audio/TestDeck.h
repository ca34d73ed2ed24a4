// Test decks: decks that play a given signal, installed in a deck manager of their own for the
// duration of a test. Each deck's song is held in memory and decoded into the deck's real buffer
// before it plays (tests/support/DeckTestSupport.h), so what the graph receives has gone through
// the deck's whole render path.
#pragma once

#include "../support/DeckTestSupport.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "platform/RealtimeGuard.h"

#include <algorithm>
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
    ~TestDecks() {
        gDeckManager = mPrevious;
        for (auto& deck : mDecks) deck.reset();
    }
    TestDecks(const TestDecks&) = delete;
    TestDecks& operator=(const TestDecks&) = delete;

    // The deck plays the interleaved stereo signal, repeated to fill `seconds` of song.
    void Play(int32_t deck, const std::vector<float>& signal, double seconds = 10.0) {
        const size_t wanted = 2 * static_cast<size_t>(seconds * kRate);
        std::vector<float> song(wanted);
        for (size_t i = 0; i < wanted && !signal.empty(); ++i) song[i] = signal[i % signal.size()];
        mDecks[deck].reset();
        mSongs[deck] = song;
        mDecks[deck] = std::make_unique<decktest::MemoryDeck>(mDecoders[deck], std::move(song), kRate);
        mDecoders[deck].mPlaying.store(true);
    }
    // A sine of a whole number of periods per repeat (1 kHz at 44100 Hz: 441 frames hold 10 periods).
    void PlaySine(int32_t deck, double hz, double amplitude, double seconds = 10.0, int32_t loopFrames = 441) {
        std::vector<float> signal(2 * static_cast<size_t>(loopFrames));
        for (int32_t i = 0; i < loopFrames; ++i)
            signal[2 * i] = signal[2 * i + 1] =
                static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * i / kRate));
        Play(deck, signal, seconds);
    }
    // A steady level: the sign alternates every frame, because the deck's output conditioning removes
    // DC and a constant would fade away. The deck changes its magnitude by a fixed factor (see
    // SteadyLevel).
    void PlayLevel(int32_t deck, float left, float right, double seconds = 10.0) {
        std::vector<float> signal{left, right, -left, -right};
        Play(deck, signal, seconds);
    }
    // The peak magnitude of a channel of what the deck renders on its own once its conditioning has
    // settled (from a second deck playing the same song): the level the graph starts from.
    double SteadyLevel(int32_t deck, int32_t channel) const {
        CTurntableDecoder twin;
        decktest::MemoryDeck copy(twin, mSongs[deck], kRate);
        twin.mPlaying.store(true);
        std::vector<float> out(2 * 32);
        double peak = 0.0;
        platform::RealtimeThreadScope realtime;
        for (int32_t done = 0; done < 8192 + 4410; done += 32) {
            twin.Render(out.data(), 32);
            for (int32_t f = 0; done >= 8192 && f < 32; ++f)
                peak = std::max(peak, static_cast<double>(std::fabs(out[2 * static_cast<size_t>(f) + channel])));
        }
        return peak;
    }
    void Stop(int32_t deck) { mDecoders[deck].mPlaying.store(false); }
    // Frames the deck has played.
    double Position(int32_t deck) const { return mDecoders[deck].mPlayPosition * kRate; }
    CTurntableDecoder& Decoder(int32_t deck) { return mDecoders[deck]; }

private:
    static constexpr double kRate = 44100.0;
    CDeckManager mManager;
    CTurntableDecoder mDecoders[CDeckManager::kMaxDecks];
    std::unique_ptr<decktest::MemoryDeck> mDecks[CDeckManager::kMaxDecks];
    std::vector<float> mSongs[CDeckManager::kMaxDecks];
    CDeckManager* mPrevious = nullptr;
};

}  // namespace audiotest
