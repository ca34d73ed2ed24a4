// The playback engine's render loop on a deck holding a sine: frame positions, the speed limit, a
// busy lock, missing blocks, key lock and the repair of invalid samples. Every render runs inside
// the real-time guard.
#include "deck/TurntableDecoder.h"
#include "../support/BusSpy.h"

#include "../support/DeckTestSupport.h"
#include "core/MessageBus.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

std::vector<float> Sine(int32_t frames, double hz = 440.0) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 44100.0));
    return out;
}

void Render(CTurntableDecoder& decoder, float* out, int32_t blocks = 1) {
    platform::RealtimeThreadScope realtime;
    for (int32_t b = 0; b < blocks; ++b) decoder.Render(out, 32);
}

}  // namespace

TEST(TurntableRender, UnitSpeedAtEqualRatesStepsOneFrameAndHighSpeedsAreClamped) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Sine(40000), 44100.0);
    decoder.Play();
    float out[64];
    Render(decoder, out, 4);
    const double* p = decoder.GetFramePositions();
    for (int i = 1; i < 32; ++i) ASSERT_EQ(p[i] - p[i - 1], 1.0) << i;
    EXPECT_NEAR(decoder.mPlayPosition * 44100.0, 128.0, 1e-6);
    EXPECT_GT(decoder.GetBlockPeak(0), -20.0f);
    decoder.SetPitch(30.0);
    Render(decoder, out, 2);
    EXPECT_EQ(decoder.GetSpeed(), 20.0);
    EXPECT_NEAR(p[31] - p[30], 20.0, 1e-9);
    DiscardPostedMessages();
}

TEST(TurntableRender, ABusyLockGivesSilenceAndKeepsThePosition) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Sine(40000), 44100.0);
    decoder.Play();
    float out[64];
    Render(decoder, out, 2);
    const double before = decoder.mPlayPosition;
    std::atomic<int> stage{0};
    std::thread holder([&] {
        decoder.mLock.Lock();
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        decoder.mLock.Unlock();
    });
    while (stage != 1) std::this_thread::yield();
    std::fill(out, out + 64, 1.0f);
    Render(decoder, out);
    stage = 2;
    holder.join();
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(decoder.mPlayPosition, before);
}

TEST(TurntableRender, AMissingBlockIsSilenceWithSilentPeaks) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Sine(40000), 44100.0, false);
    decoder.Play();
    float out[64];
    std::fill(out, out + 64, 1.0f);
    Render(decoder, out, 3);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(decoder.GetBlockPeak(0), CTurntableDecoder::kPeakSilence);
    EXPECT_NEAR(decoder.mPlayPosition * 44100.0, 96.0, 1e-6);  // the deck runs on
    DiscardPostedMessages();
}

TEST(TurntableRender, KeyLockReadsNearUnitRate) {
    struct Case {
        double speed;
        double rate;
    };
    for (const Case& c : {Case{1.2, 1.0}, Case{0.42, 0.44}, Case{1.75, 1.5}}) {
        CTurntableDecoder decoder;
        decktest::MemoryDeck deck(decoder, Sine(200000), 44100.0);
        decoder.SetKeyLock(true);
        decoder.SetPitch(c.speed);
        decoder.Play();
        float out[64];
        double largest = 0.0;
        for (int b = 0; b < 600; ++b) {
            Render(decoder, out);
            largest = std::max(largest, std::fabs(decoder.GetKeyLockPosition() - decoder.mPlayPosition));
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
        }
        EXPECT_NEAR(decoder.GetKeyLockRate(), c.rate, 1e-12) << c.speed;
        // The read position is pulled back to the play position at the latest 50 ms apart.
        EXPECT_LT(largest, 0.05 + 32 * std::fabs(c.speed - c.rate) / 44100.0 + 1e-9) << c.speed;
    }
    DiscardPostedMessages();
}

TEST(TurntableRender, AnInvalidSampleIsReplacedAndMarksTheSongCorrupt) {
    std::vector<float> pcm = Sine(20000);
    pcm[2 * 100] = std::nanf("");
    pcm[2 * 200 + 1] = INFINITY;
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, pcm, 44100.0);
    ASSERT_NE(deck.song->GetCorruptReason(), nullptr);
    EXPECT_EQ(std::u16string(deck.song->GetCorruptReason()), u"Corrupt file: This song contains invalid samples");
    decoder.Play();
    float out[64];
    for (int b = 0; b < 20; ++b) {
        Render(decoder, out);
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << b;
    }
    EXPECT_GT(decoder.GetBlockPeak(0), -20.0f);  // still playing, not stuck
    DiscardPostedMessages();
}

TEST(TurntableRender, TheFinishLineIsAnnouncedOnceThenTheToleranceLine) {
    // Songs of up to 30 s have 10 s of tolerance, longer ones 5 s.
    struct Case {
        int32_t seconds;
        double tolerance;
    };
    constexpr int32_t kDeck = 2;
    for (const Case& c : {Case{2, 10.0}, Case{31, 5.0}}) {
        SCOPED_TRACE(c.seconds);
        DiscardPostedMessages();
        BusSpy spy{kSongHasCrossedFinishLine, kSongHasCrossedFinishPlusToleranceLine};
        CDeckTurntableDecoder decoder(kDeck);
        decktest::MemoryDeck deck(decoder, Sine(c.seconds * 44100), 44100.0, false);
        const int32_t last = deck.buffer.GetLastBlock();
        decktest::FillBlocks(deck.buffer, *deck.reader, last - 12, last + 1);
        decoder.SetPositionMs((c.seconds - 1.0) * 1000.0, false);
        decoder.Play();
        float out[64];
        // Up to just before the tolerance line: the finish line once.
        auto renderTo = [&](double seconds) {
            while (decoder.mPlayPosition < seconds) Render(decoder, out);
            DispatchPostedMessages();
        };
        renderTo(c.seconds - 0.01);
        EXPECT_EQ(spy.Count(kSongHasCrossedFinishLine, kDeck), 0);
        renderTo(c.seconds + c.tolerance - 0.01);
        EXPECT_EQ(spy.Count(kSongHasCrossedFinishLine, kDeck), 1);
        EXPECT_EQ(spy.Count(kSongHasCrossedFinishPlusToleranceLine, kDeck), 0);
        renderTo(c.seconds + c.tolerance + 1.0);
        EXPECT_EQ(spy.Count(kSongHasCrossedFinishLine, kDeck), 1);
        EXPECT_EQ(spy.Count(kSongHasCrossedFinishPlusToleranceLine, kDeck), 1);
    }
    DiscardPostedMessages();
}

// A song's marker records are made on first use; a deck that takes a song whose records nobody has
// asked for yet makes them on its own thread, so that the audio thread only reads them (the guard
// aborts on an allocation there).
TEST(TurntableRender, TheAudioThreadFindsTheMarkerRecordsOfAFreshSongMade) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Sine(4000), 44100.0);
    platform::RealtimeThreadScope realtime;
    ASSERT_TRUE(deck.song->GetMarkerLock().TryLock());
    EXPECT_EQ(deck.song->GetLoopRecord(9)->mKind, CSongMarker::kSavedLoop);
    EXPECT_EQ(deck.song->GetCueRecord(4)->mStart, -1);
    EXPECT_EQ(deck.song->GetMarker(10), deck.song->GetCueRecord(0));
    deck.song->GetMarkerLock().Unlock();
}
