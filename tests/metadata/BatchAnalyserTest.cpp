// The batch analyser over songs made at test time (sox and lame click tracks): two workers analyse
// twenty songs side by side, never the same one, each song is logged once and written with its
// tempo, gain and analysis version; a song whose grid is locked and whose overview is complete is
// passed over with its status text and left unwritten; an empty run ends at once; the next song
// skips missing and analysed songs and those a worker holds. The test thread plays the GUI thread:
// it runs the manager's task, the song writer's task and the posted messages, tick by tick.
#include "../support/StatusBarRig.h"
#include "../support/TestHome.h"
#include "WriterFixtures.h"

#include "core/Folders.h"
#include "gui/panels/ProgressBarWithText.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace writer_test;
namespace fs = std::filesystem;

// A click every half second (120 BPM) for the given seconds, as WAV, or as MP3 through lame.
std::string ClickSong(const std::string& name, double seconds, bool mp3) {
    const std::string wav = ScratchPath(name + ".wav");
    const std::string beat = ScratchPath(name + "-beat.wav");
    const bool made =
        tag_test::Run("sox -R -r 44100 -c 2 -n -b 16 " + Quote(beat) +
                      " synth 0.01 whitenoise fade q 0 0.01 0.009 gain -6 pad 0 1 trim 0 22050s") &&
        tag_test::Run("sox " + Quote(beat) + " " + Quote(wav) + " repeat " + std::to_string(int(2 * seconds) - 1));
    if (!made) return {};
    if (!mp3) return wav;
    const std::string path = ScratchPath(name + ".mp3");
    return tag_test::Run("lame --quiet -b 192 " + Quote(wav) + " " + Quote(path)) ? path : std::string();
}

class BatchAnalyserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log goes to the data folder of a home of the test's own.
        home = std::make_unique<TestHome>(
            ScratchPath(std::string("batch-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        gSongWriterManager = new CSongWriterManager;
    }
    void TearDown() override {
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        home.reset();
        DiscardPostedMessages();
    }

    // One tick of the GUI thread; `observe` sees the workers after each.
    template <class Observe>
    bool RunToEnd(CBatchAnalyserManager& manager, Observe observe) {
        const auto end = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::seconds(120));
        while (manager.IsRunning() && std::chrono::steady_clock::now() < end) {
            manager.Run();
            gSongWriterManager->Run();
            DispatchPostedMessages();
            observe();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The last writes finish after the run: the writer empties its queues.
        while (gSongWriterManager->CountPending() > 0 && std::chrono::steady_clock::now() < end) {
            gSongWriterManager->Run();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !manager.IsRunning() && gSongWriterManager->CountPending() == 0;
    }
    bool RunToEnd(CBatchAnalyserManager& manager) {
        return RunToEnd(manager, [] {});
    }

    std::string Log() const {
        std::ifstream in(home->DataFolder() + "/OverviewBuilder.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    BlockGeometry geometry = COverviewFiller::MakeGeometry();
    std::unique_ptr<TestHome> home;
};

// Twenty songs, MP3 and WAV, analysed by two workers side by side: no song is held by both, both
// work at once, the log names each song once, the final text counts them, and each file read anew
// holds its tempo, its automatic gain and the analysis version.
TEST_F(BatchAnalyserTest, TwentySongsByTwoWorkersReachTheirFiles) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back(ClickSong("song" + std::to_string(i), 4.0, i % 2 == 0));
        ASSERT_FALSE(paths.back().empty());
    }
    CBatchAnalyserManager manager(&geometry, 2);
    BroadcastMessage(kSetAutoBpmButton, 1, 0);
    CGUIProgressBarWithText overall(u"Batch Progress");
    manager.mProgressBar = &overall;
    {
        std::vector<std::unique_ptr<HeldSong>> songs;
        for (const std::string& path : paths) {
            songs.push_back(std::make_unique<HeldSong>(SongOf(path)));
            manager.AddSong(songs.back()->get());
        }
        EXPECT_EQ(overall.GetText(), u"");
        manager.SetRunning(true);
        EXPECT_EQ(overall.GetText(), u"processing 0 of 20");
        bool shared = false, together = false;
        std::set<CSongInfo*> byWorker[2];
        ASSERT_TRUE(RunToEnd(manager, [&] {
            CSongInfo* a = manager.GetWorkers()[0]->GetSong();
            CSongInfo* b = manager.GetWorkers()[1]->GetSong();
            shared = shared || (a && a == b);
            together = together || (a && b);
            if (a) byWorker[0].insert(a);
            if (b) byWorker[1].insert(b);
        }));
        EXPECT_FALSE(shared);
        EXPECT_TRUE(together);
        EXPECT_GE(byWorker[0].size(), 3u);
        EXPECT_GE(byWorker[1].size(), 3u);
        EXPECT_EQ(byWorker[0].size() + byWorker[1].size(), 20u);
        EXPECT_EQ(overall.GetText(), u"finished analyzing 20 files");
        for (const auto& song : songs) EXPECT_TRUE((*song)->mOverviewComplete);
    }
    const std::string log = Log();
    for (const std::string& path : paths) {
        const size_t at = log.find(path + "\n");
        EXPECT_NE(at, std::string::npos) << path;
        EXPECT_EQ(log.find(path + "\n", at + 1), std::string::npos) << path;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 20);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        HeldSong back(SongOf(path));
        EXPECT_NEAR(back->mTempo, 120.0, 0.5);
        EXPECT_TRUE(back->mHasAutoGain);
        EXPECT_NE(back->mAutoGain, 0.0);
        EXPECT_EQ(back->mAnalysisVersion, COverviewFiller::kAnalysisVersion);
    }
}

// A song whose beat grid is locked and whose overview is complete is not analysed: the status bar
// says so, the file is not written, and the run counts it as passed.
TEST_F(BatchAnalyserTest, LockedGridWithCompleteOverviewIsPassedOver) {
    StatusBarRig statusBar;
    const std::string path = ClickSong("locked", 2.0, false);
    const Bytes before = ReadBytes(path);
    HeldSong song(SongOf(path));
    CSongOverview* overview = song->GetOverview();
    const uint8_t column[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (int32_t c = 0; c < CSongOverview::kColumns; ++c) overview->SetColumn(column, c, 16);
    song->SetGridLock(true, false);
    CBatchAnalyserManager manager(&geometry, 1);
    CGUIProgressBarWithText overall(u"Batch Progress");
    manager.mProgressBar = &overall;
    manager.AddSong(song.get());
    EXPECT_FALSE(song->mOverviewComplete);
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    gStatusBarManager->Run();
    EXPECT_EQ(statusBar.Element()->GetText(), CBatchAnalyser::kLockedGridText);
    EXPECT_TRUE(song->mOverviewComplete);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(overall.GetText(), u"finished analyzing 1 files");
    overview->Release();
}

// A run over an empty queue ends on its first tick with the text that all files are analysed.
TEST_F(BatchAnalyserTest, EmptyQueueEndsAtOnce) {
    CBatchAnalyserManager manager(&geometry, 2);
    CGUIProgressBarWithText overall(u"Batch Progress");
    manager.mProgressBar = &overall;
    manager.SetRunning(true);
    manager.Run();
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_EQ(overall.GetText(), u"all files have been analyzed");
    EXPECT_FLOAT_EQ(overall.GetProgress(), 0.0f);
}

// The next song passes over missing songs, analysed songs and songs another worker holds, and its
// place in the queue is the count of songs before it.
TEST_F(BatchAnalyserTest, NextSongSkipsMissingAnalysedAndHeldSongs) {
    const std::string path = ClickSong("next", 1.0, false);
    HeldSong missing(SongOf(ScratchPath("not-there.wav")));
    HeldSong analysed(SongOf(path)), first(SongOf(path)), second(SongOf(path));
    CBatchAnalyserManager manager(&geometry, 2);
    for (CSongInfo* song : {missing.get(), analysed.get(), first.get(), second.get()}) manager.AddSong(song);
    manager.AddSong(first.get());
    ASSERT_EQ(manager.GetQueueCount(), 4);
    ASSERT_TRUE(missing->IsMissing());
    analysed->mOverviewComplete = true;
    manager.GetWorkers()[0]->Step();
    EXPECT_EQ(manager.GetWorkers()[0]->GetSong(), first.get());
    EXPECT_EQ(manager.GetProcessed(), 2);
    manager.GetWorkers()[1]->Step();
    EXPECT_EQ(manager.GetWorkers()[1]->GetSong(), second.get());
    EXPECT_EQ(manager.GetProcessed(), 3);
    EXPECT_EQ(manager.NextSong(), nullptr);
    EXPECT_EQ(manager.GetProcessed(), 4);
    for (const auto& worker : manager.GetWorkers()) worker->SetRunning(false);
}

}  // namespace
