// Two decks in tempo sync through the whole signal graph: two click songs made with sox at 120 and
// 126 BPM, analysed by the overview filler, loaded by the deck manager and played through the
// two-deck row on the in-memory device, whose audio thread runs the velocity passes, the sync tick
// and the rendering under the real-time guard. Each song's beat is a short noise burst of its own,
// so that the master output names, by correlation, where either deck's beats lie.
#include "MixerEndToEnd.h"
#include "deck/BeatGridHolder.h"
#include "deck/Slicer.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kBurstFrames = 441;  // 10 ms
constexpr int32_t kBeatA = 22050;      // 120 BPM
constexpr int32_t kBeatB = 21000;      // 126 BPM

// An onset of a deck in the master: the output frame where its burst starts and how well it matched.
struct Onset {
    int64_t frame = -1;
    double correlation = 0.0;
};

// The burst as it sounds played at `speed`: read at speed x the output frame, linearly interpolated.
std::vector<double> BurstAtSpeed(const std::vector<float>& song, double speed) {
    std::vector<double> burst;
    for (int32_t i = 0;; ++i) {
        const double at = i * speed;
        const auto k = static_cast<int32_t>(at);
        if (k + 1 >= kBurstFrames) break;
        const double f = at - k;
        burst.push_back(song[2 * k] * (1.0 - f) + song[2 * (k + 1)] * f);
    }
    return burst;
}

// The start in [from, to] where the left channel of the master best matches the burst (normalised
// correlation).
Onset FindBurst(const std::vector<float>& master, int64_t from, int64_t to, const std::vector<double>& burst) {
    Onset best;
    double burstEnergy = 0.0;
    for (double v : burst) burstEnergy += v * v;
    const auto n = static_cast<int64_t>(burst.size());
    for (int64_t s = std::max<int64_t>(0, from); s <= to && 2 * (s + n) <= static_cast<int64_t>(master.size()); ++s) {
        double product = 0.0, energy = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const double m = master[2 * (s + i)];
            product += m * burst[i];
            energy += m * m;
        }
        const double c = energy > 0.0 ? product / std::sqrt(energy * burstEnergy) : 0.0;
        if (c > best.correlation) best = {s, c};
    }
    return best;
}

class SyncThroughMixer : public decktest::MixerEndToEnd {
protected:
    void SetUp() override {
        // Before the decks: each deck's engine joins it when it is made.
        gSyncManager = &mSync;
        MixerEndToEnd::SetUp();
    }
    void TearDown() override {
        MixerEndToEnd::TearDown();
        gSyncManager = nullptr;
    }

    // A song of `beats` beats, each a 10 ms noise burst followed by silence up to `beatFrames`; the
    // reversed burst is unlike the plain one.
    std::string ClickSong(const std::string& name, int32_t beatFrames, int32_t beats, bool reversed) {
        const std::string beat = mDir + "/" + name + "-beat.wav", path = mDir + "/" + name;
        const std::string make = "sox -R -r 44100 -c 2 -n -b 16 '" + beat + "' synth 0.01 whitenoise " +
                                 (reversed ? "reverse " : "") + "gain -6 pad 0 1 trim 0 " + std::to_string(beatFrames) +
                                 "s 2>/dev/null";
        const std::string repeat = "sox '" + beat + "' '" + path + "' repeat " + std::to_string(beats - 1) + " 2>/dev/null";
        return std::system(make.c_str()) == 0 && std::system(repeat.c_str()) == 0 ? path : std::string();
    }
    // The song of the file with its tempo found by the overview filler, as the program's analysis does.
    CSongInfo* AnalysedSong(const std::string& path) {
        CSongInfo* song = Song(path);
        if (!song) return nullptr;
        song->ReadInfo();
        // The overview the analysis fills, held as a deck holds it.
        CSongOverview* overview = song->GetOverview();
        const BlockGeometry geometry = COverviewFiller::MakeGeometry();
        COverviewFiller filler(&geometry);
        filler.mYieldToDecks = false;
        filler.OnMessage(kSetAutoBpmButton, 1, 0);
        filler.SetSong(song);
        filler.SetEnabled(true);
        filler.RunToRest(1000000);
        const bool done = filler.GetState() == COverviewFiller::kDone;
        filler.SetSong(nullptr);
        if (overview) overview->Release();
        DispatchPostedMessages();
        return done ? song : nullptr;
    }
    // Both songs analysed and loaded (A on deck A, B on deck B), both decks at their first beat, the
    // row connected. False when any step failed.
    bool LoadBoth() {
        const std::string a = ClickSong("a120.wav", kBeatA, 80, false), b = ClickSong("b126.wav", kBeatB, 84, true);
        mReferenceA = ReferencePcm(a);
        mReferenceB = ReferencePcm(b);
        mSongA = AnalysedSong(a);
        mSongB = AnalysedSong(b);
        if (!mSongA || !mSongB) return false;
        if (!LoadHead(0, mSongA)) return false;
        if (!LoadHead(1, mSongB)) return false;
        if (!Connect()) return false;
        mDeckA = mManager->GetDecoder(0);
        mDeckB = mManager->GetDecoder(1);
        mDeckA->SetPositionMs(0.0, false);
        mDeckB->SetPositionMs(0.0, false);
        return true;
    }
    // Loads the song on the deck by the deck manager and waits until the head of the song is decoded.
    bool LoadHead(int32_t deck, CSongInfo* song) {
        mManager->LoadSong(deck, song, nullptr, false, nullptr);
        return WaitForBlocks(deck, 16);
    }
    // The device's callbacks for that long. The device runs faster than real time, so the decks'
    // readers get the time to read ahead between quarter seconds, as they have it at real time.
    void PumpSeconds(double seconds) {
        const int32_t quarters = static_cast<int32_t>(std::lround(seconds * 4.0));
        for (int32_t q = 0; q < quarters; ++q) {
            for (int32_t deck = 0; deck < 2; ++deck)
                ASSERT_TRUE(testfiles::WaitUntil([&] { return mManager->GetDecoder(deck)->GetReadAheadLevel() >= 0.5f; },
                                                 std::chrono::seconds(10)))
                    << "deck " << deck << "'s reader did not read ahead";
            mDevices.Pump(static_cast<int32_t>(std::lround(0.25 * kRate / decktest::kCallbackFrames)));
        }
    }

    CSyncManager mSync;
    std::vector<float> mReferenceA, mReferenceB;
    CSongInfo* mSongA = nullptr;
    CSongInfo* mSongB = nullptr;
    CTurntableDecoder* mDeckA = nullptr;
    CTurntableDecoder* mDeckB = nullptr;
};

}  // namespace

// Deck B is synced to deck A and both start on their first beat; deck A's pitch goes up 3 %
// halfway. B plays at A's tempo throughout, and the beats of both decks in the master stay within
// 5 ms of each other for 30 s.
TEST_F(SyncThroughMixer, ASyncedDeckKeepsItsBeatsOnTheMastersForThirtySecondsAlsoWhileThePitchMoves) {
    ASSERT_TRUE(LoadBoth());
    EXPECT_NEAR(mSongA->mTempo, 120.0, 0.005);
    EXPECT_NEAR(mSongB->mTempo, 126.0, 0.005);
    mSync.EngageSync(mDeckA, mDeckB);
    mDeckA->Play();
    mDeckB->Play();
    PumpSeconds(15.0);
    EXPECT_EQ(mSync.GetTempoMaster(), mDeckA);
    EXPECT_NEAR(mDeckB->GetCurrentTempo(), mDeckA->GetCurrentTempo(), 0.01);
    EXPECT_NEAR(mDeckA->GetCurrentTempo(), 120.0, 0.01);
    const auto change = static_cast<int64_t>(mDevices.Captured().size() / 2);
    mDeckA->SetPitch(1.03);
    PumpSeconds(15.0);
    EXPECT_NEAR(mDeckA->GetCurrentTempo(), 1.03 * mSongA->mTempo, 1e-9);
    EXPECT_NEAR(mDeckB->GetCurrentTempo(), mDeckA->GetCurrentTempo(), 0.01);
    EXPECT_EQ(mDeckA->GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_EQ(mDeckB->GetSyncMode(), CSyncableObject::kTempoSync);
    const std::vector<float> master = mDevices.Captured();
    BroadcastMessage(kDisconnectedMode, 1, 0);

    // Each deck's beats, found one after the other around one beat of the master tempo after the
    // last.
    const auto burstA = [&](int64_t at) { return BurstAtSpeed(mReferenceA, at < change ? 1.0 : 1.03); };
    const auto burstB = [&](int64_t at) { return BurstAtSpeed(mReferenceB, (at < change ? 120.0 : 123.6) / 126.0); };
    const int64_t end = static_cast<int64_t>(master.size() / 2) - kBeatA;
    int beats = 0;
    double worst = 0.0;
    Onset a = FindBurst(master, 0, 2048, burstA(0)), b = FindBurst(master, 0, 2048, burstB(0));
    while (a.frame >= 0 && b.frame >= 0 && a.frame < end) {
        SCOPED_TRACE(testing::Message() << "beat " << beats << " at " << a.frame / kRate << " s");
        EXPECT_GT(a.correlation, 0.15);
        EXPECT_GT(b.correlation, 0.15);
        const double apart = std::fabs(static_cast<double>(a.frame - b.frame)) / kRate;
        worst = std::max(worst, apart);
        EXPECT_LT(apart, 0.005);
        ++beats;
        const int64_t period = a.frame < change ? kBeatA : static_cast<int64_t>(kBeatA / 1.03);
        a = FindBurst(master, a.frame + period - 1500, a.frame + period + 1500, burstA(a.frame + period));
        b = FindBurst(master, b.frame + period - 1500, b.frame + period + 1500, burstB(b.frame + period));
    }
    EXPECT_GE(beats, 60);
    std::printf("  %d beats over %.1f s; the decks' beats at most %.2f ms apart\n", beats,
                static_cast<double>(master.size() / 2) / kRate, worst * 1000.0);
}

// The audio thread never waits: while another thread holds deck B's sync lock and deck A's main
// lock for 100 callbacks, the callbacks run on (the real-time guard aborts a waiting one), deck B
// sits the sync out and keeps its speed, and it takes the new master tempo on the first callback
// after the locks are free.
TEST_F(SyncThroughMixer, ALockHeldByAnotherThreadFor100CallbacksNeverHoldsTheAudioThreadUp) {
    ASSERT_TRUE(LoadBoth());
    mSync.EngageSync(mDeckA, mDeckB);
    mDeckA->Play();
    mDeckB->Play();
    PumpSeconds(1.0);
    const double before = mDeckB->GetPitch();
    EXPECT_NEAR(before, 120.0 / mSongB->mTempo, 1e-12);

    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        // In the program's order: an engine's main lock before any sync lock.
        mDeckA->mLock.Lock();
        mDeckB->mSyncLock.Lock();
        held = true;
        while (!release) std::this_thread::yield();
        mDeckB->mSyncLock.Unlock();
        mDeckA->mLock.Unlock();
    });
    while (!held) std::this_thread::yield();
    mDeckA->SetPitch(1.05);  // a tempo request of the master
    EXPECT_EQ(mDevices.Pump(100), 100);
    EXPECT_EQ(mDeckB->GetPitch(), before);
    release = true;
    holder.join();
    mDevices.Pump(1);
    EXPECT_NEAR(mDeckB->GetPitch(), 1.05 * 120.0 / mSongB->mTempo, 1e-9);
    EXPECT_NEAR(mDeckB->GetCurrentTempo(), mDeckA->GetCurrentTempo(), 0.01);
    BroadcastMessage(kDisconnectedMode, 1, 0);
}

// The "Beat grids" option switched on and off 1000 times (by this thread, the window's) while the
// audio thread renders deck B beat-synced to deck A and slicing on its grid, a pad held: the render,
// the sync tick and the slicer read the switch and the grids at any moment, under the real-time
// guard (and ThreadSanitizer when the suite runs under it).
TEST_F(SyncThroughMixer, TheGridSwitchToggledAThousandTimesWhileDecksBeatSyncAndSliceIsSafe) {
    ASSERT_TRUE(LoadBoth());
    SetBeatGridsEnabled(true);
    mSongA->GetBeatGridHolder().SetGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 0.0, 120.0));
    mSongB->GetBeatGridHolder().SetGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 0.0, 126.0));
    ASSERT_TRUE(mDeckB->HasGrid());
    mSync.EngageSync(mDeckA, mDeckB);
    mDeckA->Play();
    mDeckB->Play();
    mDeckB->GetSlicer().SetEnabled(true);
    PumpSeconds(1.0);
    EXPECT_EQ(mDeckB->GetSyncMode(), CSyncableObject::kBeatSync);
    EXPECT_TRUE(mDeckB->GetSlicer().IsSlicing());
    // A held slice moves B off A's beats: its sync falls back to the tempo alone meanwhile.
    mDeckB->GetSlicer().Hold(2);

    std::atomic<bool> stop{false};
    std::atomic<int32_t> callbacks{0};
    std::thread audio([&] {
        while (!stop) callbacks += mDevices.Pump(1);
    });
    for (int32_t i = 0; i < 1000; ++i) {
        SetBeatGridsEnabled(i % 2 != 0);
        if (i % 50 == 0) std::this_thread::yield();
    }
    SetBeatGridsEnabled(true);
    while (callbacks < 50) std::this_thread::yield();
    stop = true;
    audio.join();
    PumpSeconds(0.5);
    EXPECT_TRUE(mDeckB->GetSlicer().IsSlicing());
    EXPECT_NEAR(mDeckB->GetCurrentTempo(), mDeckA->GetCurrentTempo(), 0.01);
    SetBeatGridsEnabled(false);
    BroadcastMessage(kDisconnectedMode, 1, 0);
}
