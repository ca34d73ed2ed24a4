// The deck's threads at once: the audio thread renders (under the real-time guard) while a control
// thread works the loops and the GUI thread replaces the songs, as a user does with a controller in
// hand. These tests show their faults as sanitizer reports: a song used after the load released it
// (AddressSanitizer), a field written by one thread while another reads it (ThreadSanitizer), a
// lock the audio thread waits for (the real-time guard); and as references that are never given
// back.
#include "DeckEndToEnd.h"
#include "../support/DeckTestSupport.h"
#include "../support/TestFiles.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "core/MessageBus.h"
#include "metadata/Markers2.h"
#include "metadata/OverviewFiller.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the decks are stressed: long enough for hundreds of loads, each with its reader's
// start and stop, its filler's restart and the playing decks around it.
constexpr auto kStressDuration = std::chrono::seconds(30);
// The engine-level race runs shorter: its threads meet thousands of times a second.
constexpr auto kRaceDuration = std::chrono::milliseconds(1500);

// Runs one step of the test's own thread after another for the race's time and then on until
// `met` holds (every thread has done its share: on a busy machine the race's time alone may pass
// while one of them has hardly been scheduled); only the hang bound ends it before that.
template <class Step, class Met>
void RunRace(Step step, Met met) {
    const auto start = Clock::now();
    const auto hang = start + testfiles::TimeBound(std::chrono::seconds(20));
    while ((Clock::now() < start + kRaceDuration || !met()) && Clock::now() < hang) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A song held in memory whose deletion is counted, with saved loops in slots 0 to 3 and a tempo.
class CountedSong : public decktest::CMemorySong {
public:
    CountedSong(std::vector<float> pcm, std::atomic<int32_t>& deleted)
        : CMemorySong(std::move(pcm), 44100.0), mDeleted(deleted) {
        for (int32_t slot = 0; slot < 4; ++slot) {
            CSongMarker* record = GetMarker(slot);
            record->mStart = 1000 * (slot + 1);
            record->mEnd = 1000 * (slot + 1) + 800;
            record->mKind = CSongMarker::kSavedLoop;
        }
        mTempo = 120.0;
    }
    ~CountedSong() override { mDeleted.fetch_add(1); }

private:
    std::atomic<int32_t>& mDeleted;
};

// One of the loop operations a controller's buttons and jog wheel call, by number.
void LoopOperation(CTurntableDecoder& decoder, uint32_t n, double& sink) {
    switch (n % 10) {
        case 0: decoder.SelectSavedLoop(static_cast<int32_t>(n / 10 % 4)); break;
        case 1: decoder.SetLoopOutEditMode(true); break;
        case 2: decoder.AddJogLoopDelta(n / 10 % 2 ? -600.0 : 600.0); break;
        case 3: decoder.UpdateSavedLoopState(0); break;
        case 4: decoder.SetLoopHold(!decoder.IsLoopLocked()); break;
        case 5: sink += decoder.GetLoopTempo(); break;
        case 6: sink += decoder.IsLoopSaved() ? 1.0 : 0.0; break;
        case 7: decoder.DeleteSelectedSavedLoop(); break;
        case 8:
            decoder.RequestLoopIn();
            decoder.RequestLoopOut();
            break;
        default:
            decoder.DoubleLoop();
            decoder.HalveLoop();
            decoder.ReloadCueRecords();
            break;
    }
}

}  // namespace

TEST(DeckThreads, LoopOperationsOffTheAudioThreadKeepTheSongTheyUseWhileLoadsReplaceIt) {
    CTurntableDecoder decoder;
    CSamplePlayerManager selections;
    decoder.mPlayerManager = &selections;
    decoder.mDeckId = 0;
    CScratchDynBuffer buffer;
    const std::vector<float> silence(2 * 44100 * 5, 0.0f);
    std::atomic<int32_t> deleted{0};
    int32_t made = 0;
    CountedSong* song = nullptr;
    std::unique_ptr<decktest::CMemoryReader> reader;
    // A load as the deck does it: the engine lets go, the buffer takes the song, the engine binds
    // it, and the previous song loses the load's reference.
    const auto load = [&] {
        auto* next = new CountedSong(silence, deleted);
        next->AddRef();
        ++made;
        auto nextReader = std::make_unique<decktest::CMemoryReader>(next, &buffer);
        decoder.SetSong(nullptr, nullptr, nullptr);
        buffer.SetSong(next);
        decoder.SetSong(next, &buffer, nextReader.get());
        reader = std::move(nextReader);
        if (song) song->Release();
        song = next;
    };
    load();
    decoder.Play();

    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> operations{0};
    std::thread audio([&] {
        float out[64];
        while (!stop.load()) {
            platform::RealtimeThreadScope realtime;
            decoder.Render(out, 32);
            blocks.fetch_add(1);
        }
    });
    std::thread control([&] {
        double sink = 0.0;
        for (uint32_t n = 0; !stop.load(); ++n) {
            LoopOperation(decoder, n, sink);
            operations.fetch_add(1);
        }
        EXPECT_TRUE(std::isfinite(sink));
    });
    // The bus's one reader, as the GUI thread is in the program: a load posts too, and waits for
    // room when the operations have filled the queue, so it cannot be the thread that empties it.
    std::thread bus([&] {
        while (!stop.load()) {
            DiscardPostedMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int32_t loads = 0;
    RunRace([&] { load(); ++loads; },
            [&] { return loads > 5 && blocks.load() > 10 && operations.load() > 10; });
    stop = true;
    audio.join();
    control.join();
    bus.join();

    decoder.SetSong(nullptr, nullptr, nullptr);
    reader.reset();
    buffer.SetSong(nullptr);
    song->Release();
    DiscardPostedMessages();
    // Every song went with its last reference, wherever the operations held one.
    EXPECT_EQ(deleted.load(), made);
    // The threads met: songs were replaced under running renders and operations.
    EXPECT_GT(loads, 5);
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(operations.load(), 10);
}

TEST(DeckThreads, TwoDecksHoldingOneSongChangeAndCopyItsLoopRecordsFromTheirOwnThreads) {
    // One song loaded on two decks: each deck's controller works its loops on a thread of its own
    // (deleting and saving records, selecting one, which copies it into the deck's buffer, and the
    // announcements, which make the other deck copy them too), the audio thread renders both decks
    // and writes the records they owe, and a tag thread encodes the records and reads them back as a
    // tag writer and reader do. Every one of them reaches the same records, so the engines' own
    // locks cannot order them: only the song's marker lock does.
    std::atomic<int32_t> deleted{0};
    auto* song = new CountedSong(std::vector<float>(2 * 44100 * 5, 0.0f), deleted);
    song->AddRef();
    std::string tag;
    size_t tagLength = 0;
    ASSERT_TRUE(EncodeMarkers2(*song, -1, tag, tagLength));
    CSamplePlayerManager selections;
    struct Player {
        CTurntableDecoder decoder;
        CScratchDynBuffer buffer;
        std::unique_ptr<decktest::CMemoryReader> reader;
    };
    Player players[2];
    for (int32_t i = 0; i < 2; ++i) {
        Player& p = players[i];
        p.decoder.mPlayerManager = &selections;
        p.decoder.mDeckId = i;
        p.buffer.SetSong(song);
        p.reader = std::make_unique<decktest::CMemoryReader>(song, &p.buffer);
        p.decoder.SetSong(song, &p.buffer, p.reader.get());
        p.decoder.Play();
    }

    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> operations[2] = {0, 0};
    std::atomic<int64_t> tagPasses{0};
    std::thread audio([&] {
        float out[64];
        while (!stop.load()) {
            platform::RealtimeThreadScope realtime;
            for (Player& p : players) p.decoder.Render(out, 32);
            blocks.fetch_add(1);
        }
    });
    std::vector<std::thread> controls;
    for (int32_t i = 0; i < 2; ++i) {
        controls.emplace_back([&, i] {
            double sink = 0.0;
            // The two decks start their operation cycles apart, so that one deletes while the other
            // selects or saves.
            for (uint32_t n = 5 * static_cast<uint32_t>(i); !stop.load(); ++n) {
                LoopOperation(players[i].decoder, n, sink);
                operations[i].fetch_add(1);
            }
            EXPECT_TRUE(std::isfinite(sink));
        });
    }
    std::thread tags([&] {
        while (!stop.load()) {
            std::string text;
            size_t length = 0;
            EncodeMarkers2(*song, -1, text, length);
            // Puts the saved loops back, so that the decks keep finding loops to select and delete.
            DecodeMarkers2(tagLength, *song, tag.c_str(), false);
            tagPasses.fetch_add(1);
        }
    });
    RunRace([] { DiscardPostedMessages(); }, [&] {
        return blocks.load() > 10 && operations[0].load() > 10 && operations[1].load() > 10 &&
               tagPasses.load() > 10;
    });
    stop = true;
    audio.join();
    for (std::thread& control : controls) control.join();
    tags.join();

    for (Player& p : players) {
        p.decoder.SetSong(nullptr, nullptr, nullptr);
        p.reader.reset();
        p.buffer.SetSong(nullptr);
    }
    song->Release();
    DiscardPostedMessages();
    EXPECT_EQ(deleted.load(), 1);
    // The threads met.
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(operations[0].load(), 10);
    EXPECT_GT(operations[1].load(), 10);
    EXPECT_GT(tagPasses.load(), 10);
}

namespace {

// One of the operations a controller's platter, wheel and buttons and the waveform call while a deck
// scratches with slip on, by number.
void PlatterOperation(CTurntableDecoder& decoder, uint32_t n, double& sink) {
    const bool odd = n / 12 % 2 != 0;
    switch (n % 12) {
        case 0: decoder.TouchPlatter(odd); break;
        case 1: decoder.mHoldPosition = decoder.mHoldPosition + (odd ? -40.0 : 25.0); break;
        case 2: decoder.ReleasePlatter(odd ? 0.1 : 0.0, 0.5, odd); break;
        case 3: decoder.ToggleSlip(); break;
        case 4: decoder.HotCue(!odd, 1500); break;
        case 5: decoder.SetTransportButton(0.0, CTurntableDecoder::kCensorButton, !odd); break;
        case 6:
            decoder.mPlatterSpeedInput = odd ? 0.8f : 0.0f;
            decoder.MarkRingResyncA();
            decoder.MarkRingResyncB(odd);
            decoder.MarkRingTimestamp(5.0, odd);
            break;
        case 7: decoder.mResumeRequest = true; break;
        case 8:
            sink += decoder.GetStableSpeed() + decoder.GetDisplaySpeed() + decoder.GetMeanPlaybackSpeed() +
                    decoder.GetSignalQuality() + decoder.GetSlip().ShadowPosition();
            break;
        case 9: decoder.SetPlaying(!odd, true, false); break;
        case 10: decoder.SeekSeconds(odd ? 2.0 : 3.0, false, true); break;
        default: {
            // The controller platter element's ring.
            const int32_t next = (decoder.mPlatterWriteIndex.load() + 1 + CTurntableDecoder::kPlatterRingSize) %
                                 CTurntableDecoder::kPlatterRingSize;
            decoder.mPlatterSpeeds[next] = odd ? -1.0f : 1.5f;
            decoder.mPlatterWriteIndex = next;
            decoder.mPlatterReset = odd ? 1 : 0;
            break;
        }
    }
}

}  // namespace

// A deck scratched with slip on: the audio thread renders it and runs the sync tick's beat-sync
// correction, a controller thread works the platter, slip, cues and censor, and the GUI thread reads
// the speed displays and announces disconnections and drift resets.
TEST(DeckThreads, ScratchingWithSlipWhileTheAudioThreadRendersAndSyncs) {
    CTurntableDecoder decoder;
    std::vector<float> pcm(2 * 44100 * 6);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i / 2)));
    decktest::MemoryDeck deck(decoder, pcm, 44100.0);
    deck.song->SetTempo(120.0);
    decoder.SetPlaying(true, false, false);
    decoder.SetSyncMode(CSyncableObject::kBeatSync, false);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> operations{0};
    std::thread audio([&] {
        float out[64];
        for (int64_t n = 0; !stop.load(); ++n) {
            platform::RealtimeThreadScope realtime;
            // The sync tick holds the participant's lock, which it only tries, around its calls.
            if (n % 8 == 0 && decoder.mSyncLock.TryLock()) {
                decoder.SetSyncPhase(n % 16 == 0 ? 0.02 : 0.0);
                decoder.SetSyncLock(false);
                decoder.ApplyTempo();
                decoder.mSyncLock.Unlock();
            }
            decoder.Render(out, 32);
            blocks.fetch_add(1);
        }
    });
    std::thread control([&] {
        double sink = 0.0;
        for (uint32_t n = 0; !stop.load(); ++n) {
            PlatterOperation(decoder, n, sink);
            operations.fetch_add(1);
        }
        EXPECT_TRUE(std::isfinite(sink));
    });
    int32_t announcements = 0;
    RunRace(
        [&] {
            BroadcastMessage(announcements % 2 ? kDisconnectedMode : kResetHIDStickerSlip, 1, 0);
            DiscardPostedMessages();
            ++announcements;
        },
        [&] { return blocks.load() > 10 && operations.load() > 10 && announcements > 10; });
    stop = true;
    audio.join();
    control.join();
    DiscardPostedMessages();
    EXPECT_TRUE(std::isfinite(decoder.mPlayPosition.load()));
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(operations.load(), 10);
    EXPECT_GT(announcements, 10);
}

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

namespace {

class DeckStress : public decktest::DeckEndToEnd {
protected:
    // A stereo WAV at the given rate, made by sox.
    std::string MakeWaveAt(const std::string& name, int32_t rate, double seconds, const std::string& synth) {
        const std::string path = mDir + "/" + name;
        const std::string command = "sox -q -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + path + "' synth " +
                                    std::to_string(seconds) + " " + synth + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
};

}  // namespace

TEST_F(DeckStress, FourDecksLoadSongsInALoopWhileTheyPlayTheirFillersAnalyseAndTheBusDelivers) {
    const std::string wave = MakeWave("tone.wav", 6.0, "sine 440 vol 0.5");
    const std::string mp3 = mDir + "/tone.mp3";
    ASSERT_EQ(std::system(("lame --quiet -b 128 '" + wave + "' '" + mp3 + "' 2>/dev/null").c_str()), 0);
    std::vector<CSongInfo*> songs = {
        Song(wave),
        Song(mp3),
        Song(MakeWave("noise.wav", 4.0, "pinknoise vol 0.3")),
        Song(MakeWaveAt("high.wav", 48000, 5.0, "square 220 vol 0.2")),
        Song(MakeWave("long.wav", 20.0, "sine 330 vol 0.4")),
    };
    for (CSongInfo* song : songs) ASSERT_NE(song, nullptr);

    // The decks' fillers, as the program makes them.
    const BlockGeometry geometry = COverviewFiller::MakeGeometry();
    std::unique_ptr<COverviewFiller> fillers[CDeckManager::kMaxDecks];
    for (int32_t i = 0; i < CDeckManager::kMaxDecks; ++i) {
        fillers[i] = std::make_unique<COverviewFiller>(&geometry);
        fillers[i]->SetEnabled(true);
        mManager->GetDeck(i)->mOverviewFiller = fillers[i].get();
        fillers[i]->StartThread();
    }

    CDeckManager* const manager = mManager;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> callbacks{0};
    std::atomic<int64_t> soundingBlocks{0};
    // The audio callback: 256 frames of each deck per call, paced as a device paces it, with the
    // wakes of the decks' inputs.
    std::thread audio([&] {
        constexpr int32_t kFrames = 256;
        constexpr int32_t kWakeInterval = 2048;
        float block[2 * kFrames];
        int32_t untilWake = 0;
        auto next = Clock::now();
        while (!stop.load()) {
            {
                platform::RealtimeThreadScope realtime;
                for (int32_t i = 0; i < CDeckManager::kMaxDecks; ++i) {
                    CTurntableDecoder* decoder = manager->GetDecoder(i);
                    if (!decoder) continue;
                    if (decoder->GetReadAheadLevel() <= 0.0f || untilWake <= 0) decoder->WakeBufferReader();
                    decoder->Render(block, kFrames);
                    bool sounding = false;
                    for (float sample : block) sounding = sounding || sample != 0.0f;
                    if (sounding) soundingBlocks.fetch_add(1);
                }
                if (untilWake <= 0) untilWake += kWakeInterval;
                untilWake -= kFrames;
            }
            callbacks.fetch_add(1);
            next += std::chrono::microseconds(kFrames * 1000000 / 44100);
            std::this_thread::sleep_until(next);
        }
    });
    // A controller's thread working the loops of every deck.
    std::thread control([&] {
        double sink = 0.0;
        for (uint32_t n = 0; !stop.load(); ++n) {
            if (CTurntableDecoder* decoder = manager->GetDecoder(static_cast<int32_t>(n % 4)))
                LoopOperation(*decoder, n / 4, sink);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    // The GUI thread: delivers the posted messages at its ticks and loads, ejects, undoes and
    // unloads while the decks play.
    std::mt19937 random(17);
    int32_t loads = 0;
    auto nextChange = Clock::now();
    for (const auto end = Clock::now() + kStressDuration; Clock::now() < end;) {
        DispatchPostedMessages();
        if (Clock::now() >= nextChange) {
            const int32_t deck = static_cast<int32_t>(random() % CDeckManager::kMaxDecks);
            const uint32_t pick = random() % static_cast<uint32_t>(songs.size() + 3);
            if (pick < songs.size())
                mManager->LoadSong(deck, songs[pick], nullptr, true, nullptr);
            else if (pick == songs.size())
                mManager->LoadSong(deck, nullptr, nullptr, true, nullptr);
            else if (pick == songs.size() + 1)
                mManager->UndoLastLoad();
            else
                mManager->UnloadSongFromDecks(songs[random() % songs.size()]);
            mManager->GetDecoder(deck)->Play();
            mManager->GetDeck(deck)->SetFadersOpen(true);
            ++loads;
            nextChange += std::chrono::milliseconds(30 + random() % 60);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    control.join();

    // The fillers stop before the songs they read go.
    mManager->EjectAllDecks();
    for (int32_t i = 0; i < CDeckManager::kMaxDecks; ++i) {
        mManager->GetDeck(i)->mOverviewFiller = nullptr;
        fillers[i]->StopThread();
        fillers[i].reset();
    }
    DispatchPostedMessages();
    // The decks played through the loads.
    EXPECT_GT(loads, 20);
    EXPECT_GT(callbacks.load(), 100);
    EXPECT_GT(soundingBlocks.load(), 10);
    // Every reference a load took is given back: what remains is the fixture's and the undo record's.
    int32_t extra = 0;
    for (CSongInfo* song : songs) extra += song->GetReferenceCount() - 1;
    EXPECT_EQ(extra, mManager->mPreviousSong ? 1 : 0);
}
