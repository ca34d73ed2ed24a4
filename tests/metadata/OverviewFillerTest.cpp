// The overview filler over songs made with sox: a whole analysis with tempo, gain, version and the
// queued tag write; a song already analysed; a song without samples; a 192 kHz song; giving way to
// a deck whose buffer runs low; the analysis fuzzer's saved inputs.
#include "../support/BareLayout.h"
#include "../support/DeckTestSupport.h"
#include "../support/FuzzRegression.h"
#include "../support/TestFiles.h"
#include "InspectSong.h"
#include "TagFixtures.h"
#include "app/GlobalManagers.h"
#include "control/Scratch.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/LayoutManager.h"
#include "media/Mp3BufferReader.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "media/WaveInfo.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

using namespace tag_test;

namespace {

// The filler's steps on this thread; the bound makes a stall fail the test instead of hanging it.
int32_t RunToRest(COverviewFiller& filler, int32_t limit = 200000) { return filler.RunToRest(limit); }

CSongInfo* ReadSong(const std::string& path) {
    CSongInfo* song = CreateSongForPath(0, platform::FileNameFromUtf8(path), false, false, false);
    if (song) song->ReadInfo();
    return song;
}

// A click every half second: a short noise burst, 120 BPM exactly at 44100 Hz.
std::string ClickTrack(const std::string& name, int rate, int seconds) {
    const std::string path = ScratchPath(name), beat = ScratchPath(name + "-beat.wav");
    const long beatFrames = rate / 2;
    // The rate goes before -n too: the null input would otherwise run at its own rate and be
    // resampled, which changes the beat's length.
    const std::string r = std::to_string(rate);
    const std::string make = "sox -R -r " + r + " -c 2 -n -b 16 " + beat + " synth 0.01 whitenoise fade q 0 0.01 " +
                             "0.009 gain -6 pad 0 1 trim 0 " + std::to_string(beatFrames) + "s";
    const std::string repeat = "sox " + beat + " " + path + " repeat " + std::to_string(2 * seconds - 1);
    return Run(make) && Run(repeat) ? path : std::string();
}

// The overview reference GetOverview hands out, released before the song.
struct HeldOverview {
    explicit HeldOverview(CSongOverview* overview) : p(overview) {}
    ~HeldOverview() {
        if (p) p->Release();
    }
    HeldOverview(const HeldOverview&) = delete;
    HeldOverview& operator=(const HeldOverview&) = delete;
    CSongOverview* p;
};

class COverviewFillerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSongWriterManager = &mWriter;
        mFiller.mYieldToDecks = false;
        mFiller.OnMessage(kSetAutoBpmButton, 1, 0);
    }
    void TearDown() override {
        mFiller.SetSong(nullptr);
        gSongWriterManager = nullptr;
    }

    BlockGeometry mGeometry = COverviewFiller::MakeGeometry();
    CSongWriterManager mWriter;
    COverviewFiller mFiller{&mGeometry};
};

TEST_F(COverviewFillerTest, GeometryGivesTheSharedBlocks) {
    EXPECT_EQ(mGeometry.blockCount, 128);
    EXPECT_EQ(mGeometry.framesPerBlock, 11232);
    EXPECT_EQ(mGeometry.recordsPerBlock, 28);
}

TEST_F(COverviewFillerTest, ClickTrackIsAnalysedOnceAndQueuedForWriting) {
    const std::string path = ClickTrack("click120.wav", 44100, 60);
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    ASSERT_EQ(song->mLengthFrames, 60.0 * 44100);
    HeldOverview held(song->GetOverview());
    CSongOverview* overview = held.p;
    ASSERT_TRUE(overview);
    mFiller.SetSong(song.get());
    mFiller.SetEnabled(true);
    RunToRest(mFiller);

    ASSERT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_TRUE(overview->IsComplete());
    EXPECT_FLOAT_EQ(overview->GetFilledPercent(), 100.0f);
    EXPECT_EQ(song->mAnalysisVersion, 0x0201);
    EXPECT_TRUE(song->mOverviewComplete);
    EXPECT_TRUE(song->mBpmKnown);
    EXPECT_NEAR(song->mTempo, 120.0, 0.05);
    EXPECT_TRUE(song->mHasAutoGain);
    EXPECT_NE(song->mAutoGain, -0.001);
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_TRUE(IsSongQueuedForWriting(song.get()));
    // Every block of the song went to the analysers once, and columns sharing blocks did not read
    // them again: 2 646 000 frames in blocks of 5159.
    EXPECT_EQ(mFiller.GetBlocksFed(), 513);
    EXPECT_EQ(mFiller.GetBlocksRead(), 513);

    // Given again, the analysed song comes to rest without a single read.
    const float tempo = static_cast<float>(song->mTempo);
    mFiller.SetSong(song.get());
    mFiller.SetEnabled(true);
    RunToRest(mFiller);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_EQ(mFiller.GetBlocksRead(), 0);
    EXPECT_TRUE(overview->IsComplete());
    EXPECT_FLOAT_EQ(static_cast<float>(song->mTempo), tempo);
}

// MP4 songs (AAC and Apple Lossless made by ffmpeg from the click track) are analysed as the WAV is.
TEST_F(COverviewFillerTest, Mp4SongsAreAnalysedLikeTheOthers) {
    const std::string click = ClickTrack("click-mp4.wav", 44100, 20);
    ASSERT_FALSE(click.empty());
    for (const char* codec : {"aac -b:a 192k", "alac"}) {
        SCOPED_TRACE(codec);
        const std::string path = ScratchPath(std::string("click-") + (codec[1] == 'a' ? "aac" : "alac") + ".m4a");
        ASSERT_TRUE(testfiles::Run("ffmpeg -v error -y -i " + click + " -c:a " + codec + " " + path));
        HeldSong song(ReadSong(path));
        ASSERT_TRUE(song->mStreamReady.load());
        ASSERT_EQ(song->mLengthFrames, 20.0 * 44100);
        HeldOverview held(song->GetOverview());
        ASSERT_TRUE(held.p);
        mFiller.SetSong(song.get());
        mFiller.SetEnabled(true);
        RunToRest(mFiller);
        ASSERT_EQ(mFiller.GetState(), COverviewFiller::kDone);
        EXPECT_TRUE(held.p->IsComplete());
        EXPECT_TRUE(song->mBpmKnown);
        EXPECT_NEAR(song->mTempo, 120.0, 0.05);
        EXPECT_TRUE(song->mHasAutoGain);
        EXPECT_FALSE(song->IsCorrupt());
        mFiller.SetSong(nullptr);
    }
}

// What the worker posts about the song (a column filled, the tempo found, the grid made) reaches
// the GUI thread at its next tick; by then the deck may have let the song go. Each message holds
// its song or overview until its receivers have returned.
TEST_F(COverviewFillerTest, ItsPostsHoldTheSongAndOverviewUntilTheyAreDelivered) {
    const std::string path = ClickTrack("posted.wav", 44100, 4);
    ASSERT_FALSE(path.empty());
    static constexpr int32_t kIds[] = {kChangedOverview, kChangedSongBpm, kSongNowHasGrid};
    struct Receiver : CMessageReceiver {
        Receiver() {
            for (int32_t id : kIds) SubscribeInternalMessage(id, this);
        }
        ~Receiver() override {
            for (int32_t id : kIds) UnsubscribeInternalMessage(id, this);
        }
        bool OnMessage(int32_t id, intptr_t p, intptr_t) override {
            if (id == kChangedOverview) {
                const auto* overview = reinterpret_cast<CSongOverview*>(p);
                ++columns;
                filled = overview->GetFilledPercent();
            } else {
                const auto* song = reinterpret_cast<CSongInfo*>(p);
                if (id == kChangedSongBpm) tempo = song->mTempo;
                if (id == kSongNowHasGrid) ++grids;
            }
            return false;
        }
        int32_t columns = 0, grids = 0;
        float filled = 0.0f;
        double tempo = 0.0;
    } receiver;
    DiscardPostedMessages();
    mFiller.OnMessage(kSetBeatGridButton, 1, 0);

    CSongInfo* song = ReadSong(path);
    song->AddRef();
    CSongOverview* overview = song->GetOverview();
    mFiller.SetSong(song);
    mFiller.SetEnabled(true);
    RunToRest(mFiller);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    mFiller.SetSong(nullptr);
    overview->Release();
    song->Release();  // the deck's reference: only the posted messages hold the song now

    DispatchPostedMessages();
    EXPECT_EQ(receiver.columns, CSongOverview::kColumns);
    EXPECT_FLOAT_EQ(receiver.filled, 100.0f);
    EXPECT_NEAR(receiver.tempo, 120.0, 0.05);
    EXPECT_EQ(receiver.grids, 1);
}

TEST_F(COverviewFillerTest, StoredAnalysisIsNotReadAgain) {
    const std::string path = ClickTrack("stored.wav", 44100, 4);
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    HeldOverview held(song->GetOverview());
    CSongOverview* overview = held.p;
    const uint8_t bytes[16] = {40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40};
    for (int32_t c = 0; c < CSongOverview::kColumns; ++c) overview->SetColumn(bytes, c, 16);
    song->mOverviewComplete = true;
    song->mBpmKnown = true;
    song->mHasAutoGain = true;
    song->mAutoGain = -4.5;
    song->mAnalysisVersion = 0x0200;
    mFiller.SetSong(song.get());
    mFiller.SetEnabled(true);
    RunToRest(mFiller);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_EQ(mFiller.GetBlocksRead(), 0);
    EXPECT_EQ(song->mAnalysisVersion, 0x0201);
    EXPECT_EQ(song->mAutoGain, -4.5);
    EXPECT_EQ(overview->GetColumn(17)[3], 40);
    EXPECT_FALSE(IsSongQueuedForWriting(song.get()));
}

TEST_F(COverviewFillerTest, SongWithoutSamplesIsCorrupt) {
    const std::string path = ScratchPath("empty.wav");
    ASSERT_TRUE(tag_test::Run("sox -r 44100 -c 2 -n -b 16 " + path + " trim 0 0"));
    HeldSong song(ReadSong(path));
    HeldOverview held(song->GetOverview());
    mFiller.SetSong(song.get());
    mFiller.SetEnabled(true);
    RunToRest(mFiller, 1000);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kFailed);
    EXPECT_TRUE(song->IsCorrupt());
    ASSERT_TRUE(song->GetCorruptReason());
    EXPECT_EQ(std::u16string(song->GetCorruptReason()), u"Corrupt file: This song contains no audio data");
    EXPECT_TRUE(song->mOverviewComplete);
    EXPECT_EQ(mFiller.GetBlocksRead(), 0);
}

TEST_F(COverviewFillerTest, RateNoReaderTakesSizesNothing) {
    // A song whose format published a rate without checking it: the analysis fails at its first
    // step, before any block or analyser is sized from the rate.
    struct CUncheckedSong : decktest::CMemorySong {
        using CMemorySong::CMemorySong;
        CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool) override {
            return new decktest::CMemoryReader(this, buffer);
        }
    };
    for (double rate : {0.0, 1.0, 4294967295.0, 1e300, double(INFINITY), std::nan("")}) {
        SCOPED_TRACE(rate);
        HeldSong song(new CUncheckedSong(std::vector<float>(2 * 44100, 0.25f), rate));
        mFiller.SetSong(song.get());
        mFiller.SetEnabled(true);
        EXPECT_LE(RunToRest(mFiller, 100), 2);
        EXPECT_EQ(mFiller.GetState(), COverviewFiller::kFailed);
        EXPECT_EQ(mFiller.GetBlocksRead(), 0);
        ASSERT_TRUE(song->GetCorruptReason());
        EXPECT_EQ(std::u16string(song->GetCorruptReason()), CSongInfo::kSampleRateRefusedText);
        mFiller.SetSong(nullptr);
    }
}

TEST_F(COverviewFillerTest, HighRateSongIsAnalysed) {
    // The wave reader reads the stream but flags rates above 96 kHz with its own text; the filler
    // still analyses the audio and adds no mark of its own.
    const std::string path = ClickTrack("click192k.wav", 192000, 10);
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    ASSERT_EQ(song->mSampleRate, 192000.0);
    HeldOverview held(song->GetOverview());
    CSongOverview* overview = held.p;
    mFiller.SetSong(song.get());
    mFiller.SetEnabled(true);
    RunToRest(mFiller);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    ASSERT_TRUE(song->GetCorruptReason());
    EXPECT_EQ(std::u16string(song->GetCorruptReason()), CWaveInfo::kRateOver96kText);
    EXPECT_TRUE(overview->IsComplete());
    EXPECT_TRUE(song->mHasAutoGain);
    EXPECT_NE(song->mAutoGain, -0.001);
    EXPECT_NEAR(song->mTempo, 120.0, 0.1);
    EXPECT_EQ(song->mAnalysisVersion, 0x0201);
}

TEST_F(COverviewFillerTest, ShortSongOfWholeBlocksEnds) {
    // Two whole blocks: 56 records for 240 columns, so the last columns ask for a block that starts
    // exactly at the song's end and holds no frames.
    const std::string path = ScratchPath("two-blocks.wav");
    ASSERT_TRUE(tag_test::Run("sox -R -r 44100 -c 2 -n -b 16 " + path + " synth 10318s whitenoise gain -6"));
    HeldSong song(ReadSong(path));
    ASSERT_EQ(song->mLengthFrames, 10318.0);
    HeldOverview held(song->GetOverview());
    mFiller.SetSong(song.get());
    mFiller.SetEnabled(true);
    EXPECT_LT(RunToRest(mFiller, 5000), 5000);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_TRUE(held.p->IsComplete());
    EXPECT_EQ(mFiller.GetBlocksFed(), 3);
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_TRUE(song->mHasAutoGain);
}

TEST_F(COverviewFillerTest, WorkerThreadAnalysesTheSong) {
    const std::string path = ClickTrack("threaded.wav", 44100, 3);
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    HeldOverview held(song->GetOverview());
    mFiller.StartThread();
    mFiller.SetSong(song.get());
    mFiller.SetEnabled(true);
    testfiles::WaitUntil([&] { return mFiller.GetState() == COverviewFiller::kDone; }, std::chrono::seconds(30),
                         std::chrono::milliseconds(10));
    mFiller.StopThread();
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_TRUE(held.p->IsComplete());
    EXPECT_EQ(song->mAnalysisVersion, 0x0201);
}

// An enabled filler without a song sleeps until one comes (no look every so often at rest); the song
// must then wake it, since no time-out will.
TEST_F(COverviewFillerTest, WorkerSleepsWithoutASongAndWakesForOne) {
    const std::string path = ClickTrack("woken.wav", 44100, 3);
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    HeldOverview held(song->GetOverview());
    mFiller.SetEnabled(true);
    EXPECT_EQ(mFiller.GetWaitTimeout(), 0u) << "no song: a wait without time-out";
    mFiller.StartThread();
    // The worker comes to its wait and takes the wake of the switch.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mFiller.SetSong(song.get());
    EXPECT_EQ(mFiller.GetWaitTimeout(), COverviewFiller::kIdleWaitMs) << "a song: it looks again now and then";
    testfiles::WaitUntil([&] { return mFiller.GetState() == COverviewFiller::kDone; }, std::chrono::seconds(30),
                         std::chrono::milliseconds(10));
    mFiller.StopThread();
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_TRUE(held.p->IsComplete());
    mFiller.SetSong(nullptr);
    EXPECT_EQ(mFiller.GetWaitTimeout(), 0u) << "the song taken away";
}

TEST_F(COverviewFillerTest, DeckLoadHandsTheSongToItsFiller) {
    const std::string path = ClickTrack("deck.wav", 44100, 3);
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    CDeckManager decks(4);
    gDeckManager = &decks;
    CDeck* deck = decks.GetDeck(1);
    deck->mOverviewFiller = &mFiller;
    EXPECT_EQ(decks.GetOverviewFiller(1), &mFiller);
    deck->LoadSong(song.get(), nullptr);
    EXPECT_EQ(mFiller.GetSong(), song.get());
    RunToRest(mFiller);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_EQ(song->mAnalysisVersion, 0x0201);
    // Loaded again, the analysed song is not read again.
    deck->LoadSong(song.get(), nullptr);
    RunToRest(mFiller);
    EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
    EXPECT_EQ(mFiller.GetBlocksRead(), 0);
    deck->Unload();
    EXPECT_EQ(mFiller.GetSong(), nullptr);
    deck->mOverviewFiller = nullptr;
    gDeckManager = nullptr;
}

TEST_F(COverviewFillerTest, NoColumnWhileADeckBufferRunsLow) {
    const std::string path = ClickTrack("yield.wav", 44100, 4);
    ASSERT_FALSE(path.empty());
    // Without a controller only deck A plays, so only its buffer holds the analysis back.
    struct Case {
        int32_t layoutMode;
        int32_t lowDeck;
        bool yields;
    };
    const Case cases[] = {{0, 2, true}, {0, 0, true}, {1, 0, true}, {1, 2, false}, {1, 3, false}};
    CDeckManager decks(4);
    gDeckManager = &decks;
    CGUILayoutManager layout(CBigRect(0, 700, 0, 1024), kBareLayout);
    gLayoutManager = &layout;
    mFiller.mYieldToDecks = true;
    for (const Case& c : cases) {
        SCOPED_TRACE("layout mode " + std::to_string(c.layoutMode) + ", low deck " + std::to_string(c.lowDeck));
        HeldSong song(ReadSong(path));
        HeldOverview held(song->GetOverview());
        CSongOverview* overview = held.p;
        layout.SetLayoutMode(c.layoutMode);
        mFiller.SetSong(song.get());
        mFiller.SetEnabled(true);
        CScratchDynBuffer* low = decks.GetDeck(c.lowDeck)->GetBuffer();
        low->mReadAheadLevel = 0.09f;
        for (int i = 0; i < 500; ++i) mFiller.DoWork();
        if (c.yields) {
            EXPECT_TRUE(mFiller.IsIdle());
            EXPECT_EQ(mFiller.GetBlocksRead(), 0);
            EXPECT_FLOAT_EQ(overview->GetFilledPercent(), 0.0f);
        } else {
            EXPECT_GT(mFiller.GetBlocksRead(), 0);
        }
        low->mReadAheadLevel = 0.1f;
        RunToRest(mFiller);
        EXPECT_EQ(mFiller.GetState(), COverviewFiller::kDone);
        EXPECT_TRUE(overview->IsComplete());
        mFiller.SetSong(nullptr);
    }
    gLayoutManager = nullptr;
    gDeckManager = nullptr;
}

TEST(OverviewFillerInspect, AnalyseCommandPrintsTheAnalysis) {
    const std::string path = ClickTrack("inspect.wav", 44100, 20);
    ASSERT_FALSE(path.empty());
    std::FILE* pipe = ::popen((std::string(VELMAR_INSPECT_PATH) + " analyse '" + path + "' 2>/dev/null").c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_NE(output.find("overview: 100.0% complete\n"), std::string::npos) << output;
    EXPECT_NE(output.find("automatic gain: "), std::string::npos) << output;
    const size_t bpm = output.find("bpm: ");
    ASSERT_NE(bpm, std::string::npos) << output;
    EXPECT_NEAR(std::stod(output.substr(bpm + 5)), 120.0, 0.05) << output;
    EXPECT_NE(output.find("first grid marker: 0.0"), std::string::npos) << output;
}

// Every input that once failed the analysis fuzzer, analysed again as the fuzz target analyses it
// (a WAV song for bytes that open with "RIFF"; otherwise an MP3 song whose deck reader's start tries
// the stored frame index): a song whose stream is read comes to rest done or failed, and a failed
// song is marked corrupt.
TEST(OverviewFillerFuzzRegression, SavedInputsComeToRest) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("SongAnalysis")) {
        SCOPED_TRACE(name);
        const bool wave = bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF");
        const std::string path = ScratchPath(wave ? "replay.wav" : "replay.mp3");
        WriteBytes(path, bytes);
        HeldSong song(ReadSong(path));
        if (!wave) {
            CMp3BufferReader reader(static_cast<CMp3Info*>(song.get()), nullptr, false);
            reader.OnThreadStart();
        }
        HeldOverview held(song->GetOverview());
        if (!ScanSongStream(song.get())) continue;
        const int32_t state = AnalyseSong(song.get(), 200000);
        EXPECT_TRUE(state == COverviewFiller::kDone || state == COverviewFiller::kFailed) << state;
        EXPECT_TRUE(state != COverviewFiller::kFailed || song->IsCorrupt());
    }
}

}  // namespace

// The running program: the central controller gives every deck a filler whose thread analyses a
// loaded song in the background.
TEST(OverviewFillerProgram, EveryDeckAnalysesItsSongInTheBackground) {
    const std::string path = ClickTrack("program.wav", 44100, 8);
    ASSERT_FALSE(path.empty());
    const CBigRect rect(0, 700, 0, 1024);
    InitCanvas(rect);
    CreateGlobalManagers(rect);
    ASSERT_NE(gScratch, nullptr);
    ASSERT_NE(gDeckManager, nullptr);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_NE(gDeckManager->GetOverviewFiller(i), nullptr);
        EXPECT_EQ(gDeckManager->GetOverviewFiller(i), gScratch->GetDeckFiller(i));
    }
    ASSERT_NE(gBatchAnalyserManager, nullptr);
    HeldSong song(ReadSong(path));
    gDeckManager->GetDeck(1)->LoadSong(song.get(), nullptr);
    // The filler's state is published after everything it stores on the song: once it reads done,
    // the song's fields may be read here.
    const COverviewFiller* filler = gScratch->GetDeckFiller(1);
    testfiles::WaitUntil([&] { return filler->GetState() == COverviewFiller::kDone; }, std::chrono::seconds(30),
                         std::chrono::milliseconds(10));
    EXPECT_EQ(filler->GetState(), COverviewFiller::kDone);
    EXPECT_EQ(song->mAnalysisVersion, COverviewFiller::kAnalysisVersion);
    EXPECT_TRUE(song->mHasAutoGain);
    gDeckManager->GetDeck(1)->Unload();
    // The exit comes while another deck's song is still being analysed: its filler stops before
    // anything it reads is deleted.
    HeldSong busy(ReadSong(path));
    gDeckManager->GetDeck(2)->LoadSong(busy.get(), nullptr);
    DestroyGlobalManagers();
    FreeCanvas();
    EXPECT_EQ(gBatchAnalyserManager, nullptr);
}
