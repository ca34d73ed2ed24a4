// The deck's threads at once: the audio thread renders (under the real-time guard) while a control
// thread works the loops and the GUI thread replaces the songs, as a user does with a controller in
// hand. These tests show their faults as sanitizer reports: a song used after the load released it
// (AddressSanitizer), a field written by one thread while another reads it (ThreadSanitizer), a
// lock the audio thread waits for (the real-time guard); and as references that are never given
// back.
#include "../support/DeckTestSupport.h"
#include "core/MessageBus.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(DeckThreads, TheAudioThreadReadsTheRecordsTheReaderStillCarriesOnsetsIntoOnlyUnderTheBufferLock) {
    // A burst every quarter second: each new block's onsets run on into the blocks around it.
    std::vector<double> starts;
    for (double t = 0.25; t < 8.0; t += 0.25) starts.push_back(t);
    std::vector<float> pcm(2 * 44100 * 8, 0.0f);
    for (double start : starts) {
        const std::vector<float> burst = decktest::Bursts(8.0, {start});
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] += burst[i];
    }
    auto* song = new decktest::CMemorySong(std::move(pcm), 44100.0);
    song->AddRef();
    CScratchDynBuffer buffer;
    buffer.SetSong(song);
    decktest::CMemoryReader reader(song, &buffer);
    std::atomic<bool> filled{false};
    std::thread fill([&] {
        decktest::FillBlocks(buffer, reader, 0, buffer.GetLastBlock() + 1);
        filled = true;
    });
    // The engine's look-ups, block after block, while the reader fills.
    int64_t lookups = 0;
    do {
        platform::RealtimeThreadScope realtime;
        for (double t = 0.0; t < 8.0; t += 0.05, ++lookups) {
            double onset = 0.0;
            StepRecord record;
            buffer.FindNextTransient(0.1, t, onset);
            buffer.GetMarkedFlagAt(t);
            buffer.GetBandRecordAt(t, record);
        }
    } while (!filled.load());
    fill.join();
    EXPECT_GT(lookups, 0);
    // With the lock free, every burst is found from just before it.
    for (double start : starts) {
        double onset = -1.0;
        EXPECT_TRUE(buffer.FindNextTransient(0.1, start - 0.03, onset)) << start;
        EXPECT_NEAR(onset, start, 0.02) << start;
    }
    buffer.SetSong(nullptr);
    song->Release();
    DiscardPostedMessages();
}
