// The batch-analysis panel on a clock the test sets: the automatic BPM written back when unset, the
// run button popping out when an analysis finishes and the window told 3000 ms later, songs dropped
// on the run button replacing the queue or joining a run, and the gains of songs dropped on the
// reset button; the progress rows each worker writes into, and the tempo range menu.
#include "../../support/BusSpy.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/GUIButton.h"
#include "gui/GUIDragonDrop.h"
#include "gui/library/GUIBatchAnalyser.h"
#include "gui/library/GUIBatchAnalyserManager.h"
#include "gui/library/GUISongContainer.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/ArraySongList.h"
#include "media/SongInfo.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Milliseconds handed out by TestClock; SetUp puts it back to 100000, so no test depends on how
// far another one moved it.
std::atomic<uint32_t> gClock{0};
uint32_t TestClock() { return gClock; }

// The paths are made up, so reading the overview is overridden to do nothing.
class PanelSong : public CSongInfo {
public:
    explicit PanelSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

class BatchPanelTest : public ::testing::Test {
protected:
    // The setting is deleted so that each test starts with the automatic BPM unset. The geometry
    // has to be filled in before the analyser is built on its address, and the global has to point
    // at the analyser before any panel or drop needs it.
    void SetUp() override {
        gClock = 100000;
        platform::SetMillisecondClockForTesting(&TestClock);
        DeleteSettingValue(kSettingOfflineAutoBPMOn);
        geometry = COverviewFiller::MakeGeometry();
        analyser = std::make_unique<CBatchAnalyserManager>(&geometry, 1);
        gBatchAnalyserManager = analyser.get();
        // A drop message has the same id for both buttons and carries only the button's pointer,
        // so these events are what sets the two apart.
        run.SetEvent(kBatchAnalyserRunButton);
        reset.SetEvent(kResetAutoGainButton);
    }
    // The analyser is stopped and destroyed before the songs are released, so no worker can still
    // be busy with one of them. The global is cleared first, so it never points at a destroyed
    // analyser.
    void TearDown() override {
        analyser->Stop();
        gBatchAnalyserManager = nullptr;
        analyser.reset();
        for (CSongInfo* song : songs) song->Release();
        DeleteSettingValue(kSettingOfflineAutoBPMOn);
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
    }
    // The added reference belongs to the fixture and is given back in TearDown, so a test can use
    // the plain pointer to its end, whatever the queues do with their own references.
    CSongInfo* Song(const std::u16string& name) {
        auto* song = new PanelSong(u"/music/" + name + u".wav");
        song->AddRef();
        songs.push_back(song);
        return song;
    }
    // Plays a drop of library tracks on a button by sending the message itself, with the drop and
    // the button passed as integers. The reference taken here keeps the drop alive until the
    // broadcast has returned; the release then gives it up.
    void DropTracks(CGUIButton& button, const std::vector<CSongInfo*>& dropped) {
        auto* drop = new CGUIDragonDrop(nullptr);
        drop->AddRef();
        drop->mKind = CGUIDragonDrop::kLibraryTracks;
        for (CSongInfo* song : dropped) drop->AddTrack(song, u"", nullptr, nullptr);
        BroadcastMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(drop), reinterpret_cast<intptr_t>(&button));
        drop->Release();
    }

    // Declared before the analyser, which is built with its address, so it is also destroyed after
    // it.
    BlockGeometry geometry{};
    std::unique_ptr<CBatchAnalyserManager> analyser;
    CGUIButton run, reset;
    std::vector<CSongInfo*> songs;
};

TEST_F(BatchPanelTest, AnUnsetAutoBpmStartsOnAndIsWrittenBack) {
    CGUIBatchAnalyserManager panel;
    panel.Tick();
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(kSettingOfflineAutoBPMOn, stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_TRUE(panel.DetectsBpm());
    EXPECT_TRUE(panel.WritesBeatGrid());
    // The question carries the address of this byte and the panel writes its answer there. It
    // starts at 0, so a 1 can only come from a listener.
    uint8_t asked = 0;
    BroadcastMessage(kOverviewFillersWriteAutoBPM, reinterpret_cast<intptr_t>(&asked), 0);
    EXPECT_EQ(asked, 1);
    // The first parameter is the new state; switching off reaches the setting at once, without
    // another Tick.
    BroadcastMessage(kSetAutoBpmButton, 0, 0);
    ASSERT_TRUE(ReadSettingDword(kSettingOfflineAutoBPMOn, stored));
    EXPECT_EQ(stored, 0u);
}

TEST_F(BatchPanelTest, TheRunButtonPopsOutAtOnceAndTheWindowHearsThreeSecondsLater) {
    CGUIBatchAnalyserManager panel;
    panel.Tick();
    BusSpy spy{kBatchAnalyserRunButton, kBuildingOverviews};
    BroadcastMessage(kBuildingOverviewsComplete, 1, 0);
    EXPECT_EQ(spy.Count(kBatchAnalyserRunButton, 0), 1);
    const int before = spy.Count(kBuildingOverviews);
    // The completion came at 100000. At 103000 the window has heard nothing new; at 103001 it has,
    // so the wait must be longer than 3000 ms.
    gClock += 3000;
    panel.Tick();
    EXPECT_EQ(spy.Count(kBuildingOverviews), before);
    gClock += 1;
    panel.Tick();
    EXPECT_EQ(spy.Count(kBuildingOverviews, 0), before + 1);
    gClock += 5000;
    panel.Tick();
    EXPECT_EQ(spy.Count(kBuildingOverviews, 0), before + 1) << "once";
}

TEST_F(BatchPanelTest, DroppedSongsReplaceTheQueueUnlessARunIsOn) {
    CGUIBatchAnalyserManager panel;
    CSongInfo* a = Song(u"a");
    CSongInfo* b = Song(u"b");
    CSongInfo* c = Song(u"c");
    analyser->AddSong(a);
    DropTracks(run, {b});
    // The test never pushes the button in: the drop itself switches it on, which is why the next
    // drop joins the queue.
    EXPECT_TRUE(run.IsOn());
    EXPECT_FALSE(analyser->IsQueued(a)) << "the button was out: the queue is replaced";
    EXPECT_TRUE(analyser->IsQueued(b));

    // A crate dropped while the run is on joins the queue.
    CArraySongList crate;
    crate.AddSong(c, false);
    CGUISongContainer crateTable(CGUISongContainer::kKindCrate);
    crateTable.SetSongList(&crate);
    // This drop carries a table instead of tracks, so the songs have to be fetched from the list
    // behind it. It is released before the table, a local, goes away.
    auto* drop = new CGUIDragonDrop(nullptr);
    drop->AddRef();
    drop->mKind = CGUIDragonDrop::kLibraryLists;
    drop->AddEntry(&crateTable);
    BroadcastMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(drop), reinterpret_cast<intptr_t>(&run));
    drop->Release();
    EXPECT_TRUE(analyser->IsQueued(b));
    EXPECT_TRUE(analyser->IsQueued(c));
    EXPECT_TRUE(analyser->IsRunning());
    // The run ends before the crate and the panel are destroyed.
    analyser->SetRunning(false);
    crate.Clear();
}

TEST_F(BatchPanelTest, AResetDropSetsTheGainsAndQueuesThem) {
    CSongWriterManager writer;
    // The global points at a local, so it has to be cleared before the test returns.
    gSongWriterManager = &writer;
    CGUIBatchAnalyserManager panel;
    CSongInfo* song = Song(u"gain");
    // Both gains differ from 1.0, so the checks after the drop show that each was reset.
    song->mGain = std::array<double, 2>{0.5, 2.0};
    reset.SetOn(true);
    BroadcastMessage(kResetAutoGainButton, 0, reinterpret_cast<intptr_t>(&reset));
    EXPECT_FALSE(reset.IsOn()) << "a click only makes the button pop out";
    EXPECT_EQ(song->mGain[0], 0.5);
    DropTracks(reset, {song});
    EXPECT_EQ(song->mGain[0], 1.0);
    EXPECT_EQ(song->mGain[1], 1.0);
    EXPECT_TRUE(writer.mGainQueue.Contains(song));
    {
        // The queue is cleared under its own lock, and the inner block lets go of that lock before
        // the writer is destroyed.
        CLockGuard guard(writer.mGainQueue.GetLock());
        writer.ClearQueue(writer.mGainQueue);
    }
    gSongWriterManager = nullptr;
}

TEST_F(BatchPanelTest, EveryWorkerWritesIntoItsOwnRowUntilThePanelLetsGo) {
    CBatchAnalyserManager twoWorkers(&geometry, 2);
    const auto& workers = twoWorkers.GetWorkers();
    {
        CGUIBatchAnalyserManager panel;
        panel.AttachBatchAnalyser(&twoWorkers);
        ASSERT_EQ(panel.GetRows().size(), 2u);
        EXPECT_EQ(twoWorkers.mProgressBar, &panel.GetOverallBar());
        // The last worker's row comes first.
        for (size_t i = 0; i < 2; ++i) {
            // Rows run opposite to workers: worker 0 writes into row 1 and worker 1 into row 0.
            CGUIBatchAnalyser& row = *panel.GetRows()[1 - i];
            const CBatchAnalyser& worker = *workers[i];
            EXPECT_EQ(worker.mOverviewBar, &row.GetFirstBar());
            EXPECT_EQ(worker.mFileBar, static_cast<CProgressView*>(&row.GetTextBar()));
            EXPECT_EQ(worker.mWriteBar, &row.GetSecondBar());
        }
        workers[0]->mOverviewBar->SetProgress(0.25f);
        workers[0]->mFileBar->SetText(u"Song title");
        workers[1]->mWriteBar->SetProgress(0.75f);
        EXPECT_FLOAT_EQ(panel.GetRows()[1]->GetFirstBar().GetProgress(), 0.25f);
        EXPECT_EQ(panel.GetRows()[1]->GetTextBar().GetText(), u"Song title");
        EXPECT_FLOAT_EQ(panel.GetRows()[0]->GetSecondBar().GetProgress(), 0.75f);
        // Worker 0 set its own overview bar to 0.25; this one belongs to worker 1 and must stay at
        // 0.
        EXPECT_FLOAT_EQ(panel.GetRows()[0]->GetFirstBar().GetProgress(), 0.0f);

        // Songs dropped on the run button show on the overall bar.
        gBatchAnalyserManager = &twoWorkers;
        DropTracks(run, {Song(u"queued")});
        EXPECT_EQ(panel.GetOverallBar().GetText(), u"processing 0 of 1");
        twoWorkers.SetRunning(false);
        twoWorkers.ClearQueue();
        gBatchAnalyserManager = analyser.get();
    }
    // Gone with the panel: the workers write nowhere (ASan would see a write into a freed bar).
    for (const auto& worker : workers) {
        EXPECT_EQ(worker->mOverviewBar, nullptr);
        EXPECT_EQ(worker->mFileBar, nullptr);
        EXPECT_EQ(worker->mWriteBar, nullptr);
    }
    EXPECT_EQ(twoWorkers.mProgressBar, nullptr);
    // A run must also start and stop with no bars attached.
    twoWorkers.SetRunning(true);
    twoWorkers.SetRunning(false);

    // Detached before the analyser goes, the same.
    CGUIBatchAnalyserManager panel;
    panel.AttachBatchAnalyser(&twoWorkers);
    panel.AttachBatchAnalyser(nullptr);
    EXPECT_TRUE(panel.GetRows().empty());
    EXPECT_EQ(workers[0]->mFileBar, nullptr);
    EXPECT_EQ(twoWorkers.mProgressBar, nullptr);
}

TEST_F(BatchPanelTest, TheChosenRangeIsWrittenAndCheckedAtTheNextStart) {
    // SetUp does not clear this setting, so the test removes it here and again at the end. Unset,
    // it leaves entry 0 checked.
    DeleteSettingValue(kSettingOfflineAutoBPMRange);
    CGUIPopupMenu* menu = nullptr;
    {
        CGUIBatchAnalyserManager panel;
        panel.AttachBatchAnalyser(analyser.get());
        // Without a layout the panel has a menu of its own, with the six ranges.
        menu = panel.GetRangeMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->GetItemCount(), 6);
        std::u16string text;
        bool checked = false;
        ASSERT_TRUE(menu->GetItem(3, text, checked));
        EXPECT_EQ(text, u" 78 - 155");
        EXPECT_EQ(menu->GetCheckedIndex(), 0);
        EXPECT_TRUE(menu->IsVisible());

        // The message brings only the menu's pointer, so the choice has to be made in the menu
        // first. What is stored is the index 3, not the tempos in its text.
        menu->SetCheckedIndex(3);
        BroadcastMessage(kBpmRangeMenu, 0, reinterpret_cast<intptr_t>(menu));
        uint32_t stored = 0;
        ASSERT_TRUE(ReadSettingDword(kSettingOfflineAutoBPMRange, stored));
        EXPECT_EQ(stored, 3u);
        EXPECT_EQ(panel.GetRangeIndex(), 3);

        // With the BPM not detected the range takes no room.
        BroadcastMessage(kSetAutoBpmButton, 0, 0);
        EXPECT_FALSE(menu->IsVisible());
        EXPECT_FALSE(menu->TakesUpSpace());
        BroadcastMessage(kSetAutoBpmButton, 1, 0);
        EXPECT_TRUE(menu->TakesUpSpace());
    }
    CGUIBatchAnalyserManager next;
    next.AttachBatchAnalyser(analyser.get());
    // The first menu went with its panel, so the pointer has to be fetched again before use.
    menu = next.GetRangeMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetCheckedIndex(), 3);
    DeleteSettingValue(kSettingOfflineAutoBPMRange);
}

}  // namespace
