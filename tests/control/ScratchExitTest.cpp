// The central controller's exit: the exit button and the prompt's answers between the screens, the
// backup reminder of the library drives whose backup is older than a week, the checkbox remembered
// in "Database_Backup", and the due backups made when the drives close at the end of the exit.
#include "ScratchRig.h"

#include "../support/BusSpy.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "audio/RecordingManager.h"
#include "controllers/HardwareIO.h"
#include "core/Task.h"
#include "gui/Canvas.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/panels/MessageBox.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "platform/FileNames.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;

class ScratchExitTest : public ScratchRig {
protected:
    ScratchExitTest()
        : ScratchRig(R"(
            <CGUIButton id="Exit Button" event="kExit"/><CGUIButton id="Exit Yes"/><CGUIButton id="Exit No"/>
            <CGUIButton id="Cancel"/><CGUIButton id="AutoBackup No"/><CGUIButton id="AutoBackup Checkbox"/>
            <CGUIMessageBox id="AutoBackup Message Box 1"/><CGUILibraryContainer id="Main Library"/>)") {}
    void SetUp() override {
        DeleteSettingValue(kSettingDatabaseBackup);
        gCrateManager = new CCrateManager;
        gDatabaseManager = new CDatabaseManager;
        ScratchRig::SetUp();
        gScratch->SetCallback(CScratch::kCallbackTearDown, &TornDown, this);
    }
    void TearDown() override {
        ScratchRig::TearDown();
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        delete gCrateManager;
        gCrateManager = nullptr;
        DeleteSettingValue(kSettingDatabaseBackup);
        fs::remove_all(testfiles::ScratchPath("ScratchExitTest"));
    }
    static void TornDown(void* self, intptr_t) { static_cast<ScratchExitTest*>(self)->mTornDown = true; }

    static int32_t Screen() { return gLayoutManager->GetCurrentScreen(); }
    static void Show(int32_t screenMessage) { BroadcastMessage(screenMessage, 1, 0); }
    void Press(std::u16string_view button, int32_t message) {
        gLayoutManager->SetButtonState(button, true);
        BroadcastMessage(message, 1, 0);
    }

    // A library drive named after its folder, whose backup is a week old (due) or fresh, loaded.
    CDriveContainer* Drive(const std::string& name, bool due) {
        const std::string root = testfiles::ScratchPath("ScratchExitTest") + "/" + name;
        fs::create_directories(root + "/_Velmar_");
        std::ofstream(root + "/_Velmar_/notes.txt") << "kept with the library";
        if (!due) fs::create_directories(root + "/_Velmar_Backup");
        const std::u16string wide = platform::FileNameFromUtf8(root + "/");
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(wide), wide,
                                                                           platform::FileNameFromUtf8(name));
        EXPECT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        mRoots.push_back(root);
        return drive;
    }
    std::u16string Reminder() { return Find<CGUIMessageBox>(u"AutoBackup Message Box 1")->GetText(); }
    // Runs the exit the last answer queued.
    void RunQueuedExit() {
        DispatchPostedMessages();
        ASSERT_TRUE(mTornDown);
    }

    bool mTornDown = false;
    std::vector<std::string> mRoots;
};

TEST_F(ScratchExitTest, TheExitButtonAndThePromptsAnswersMoveBetweenTheScreens) {
    // From the setup screen to the prompt, and "Don't quit" goes back there.
    Show(kSetupScreen);
    Press(u"Exit Button", kExit);
    EXPECT_EQ(Screen(), kExitScreen - kAllScreens);
    EXPECT_FALSE(On(u"Exit Button"));
    Press(u"Exit No", kExitNo);
    EXPECT_EQ(Screen(), kSetupScreen - kAllScreens);
    EXPECT_FALSE(On(u"Exit No"));

    // On the game the button leaves for the main screen; on the prompt it only goes off.
    Show(kPongScreen);
    Press(u"Exit Button", kExit);
    EXPECT_EQ(Screen(), kMainScreen - kAllScreens);
    Show(kExitScreen);
    Press(u"Exit Button", kExit);
    EXPECT_EQ(Screen(), kExitScreen - kAllScreens);
    EXPECT_FALSE(On(u"Exit Button"));

    // "Cancel" of another prompt returns to the main screen.
    Show(kSetupScreen);
    Press(u"Cancel", kExitNo);
    EXPECT_EQ(Screen(), kMainScreen - kAllScreens);
    EXPECT_FALSE(On(u"Cancel"));

    // A stray Yes while the button is off starts nothing.
    EXPECT_FALSE(BroadcastMessage(kExitYes, 0, 0));
    DispatchPostedMessages();
    EXPECT_FALSE(mTornDown);
}

TEST_F(ScratchExitTest, TheReminderNamesTheDrivesWhoseBackupIsDue) {
    BusSpy bus{kShowAutoBackupPrompt};
    Drive("Fresh", false);
    ShowBackupReminder();
    EXPECT_EQ(bus.Count(kShowAutoBackupPrompt), 0);
    EXPECT_EQ(Reminder(), u"");

    Drive("Stick A", true);
    ShowBackupReminder();
    EXPECT_EQ(Reminder(), u"Your Nuvel library backup on Stick A is more than one week old.");
    EXPECT_EQ(bus.Count(kShowAutoBackupPrompt, 1), 1);
    EXPECT_TRUE(On(u"AutoBackup Checkbox"));  // on without a stored answer

    Drive("Stick B", true);
    WriteSettingDword(kSettingDatabaseBackup, 0);
    ShowBackupReminder();
    EXPECT_EQ(Reminder(), u"Stick A, Stick B is more than one week old.");
    EXPECT_FALSE(On(u"AutoBackup Checkbox"));  // the answer of the last exit
}

TEST_F(ScratchExitTest, YesWithTheCheckboxOnRemembersItAndBacksUpTheDueDrivesAtClose) {
    CDriveContainer* due = Drive("Due", true);
    CDriveContainer* fresh = Drive("Fresh", false);
    gLayoutManager->SetButtonState(u"AutoBackup Checkbox", true);
    Press(u"Exit Yes", kExitYes);
    uint32_t stored = 7;
    EXPECT_TRUE(ReadSettingDword(kSettingDatabaseBackup, stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_TRUE(due->mBackupOnClose.load());
    EXPECT_FALSE(fresh->mBackupOnClose.load());
    const std::string freshBackup = mRoots[1] + "/_Velmar_Backup";
    const auto freshTime = fs::last_write_time(freshBackup);

    RunQueuedExit();
    EXPECT_TRUE(fs::exists(mRoots[0] + "/_Velmar_Backup/notes.txt"));
    EXPECT_EQ(fs::last_write_time(freshBackup), freshTime);
    EXPECT_FALSE(fs::exists(freshBackup + "/notes.txt"));
    EXPECT_EQ(Find<CGUILibraryContainer>(u"Main Library")->GetWindowPrefsSaves(), 1);
}

TEST_F(ScratchExitTest, YesWithTheCheckboxOffMarksNoDriveAndBackupNoExitsWithoutOne) {
    CDriveContainer* due = Drive("Due", true);
    gLayoutManager->SetButtonState(u"AutoBackup Checkbox", false);
    Press(u"Exit Yes", kExitYes);
    uint32_t stored = 7;
    EXPECT_TRUE(ReadSettingDword(kSettingDatabaseBackup, stored));
    EXPECT_EQ(stored, 0u);
    EXPECT_FALSE(due->mBackupOnClose.load());
    // The backup prompt's No answers at once too: one exit, without a backup.
    Press(u"AutoBackup No", kAutoBackupNo);
    RunQueuedExit();
    EXPECT_FALSE(fs::exists(mRoots[0] + "/_Velmar_Backup"));
    // Nothing was left to finish: no progress panel was painted.
    EXPECT_NE(CanvasPixel(120, 290), 0x333333u);
}

TEST_F(ScratchExitTest, TheBackupPromptsYesMarksTheDueDrivesAndExits) {
    CDriveContainer* due = Drive("Due", true);
    EXPECT_TRUE(BroadcastMessage(kAutoBackupYes, 1, 0));
    EXPECT_TRUE(due->mBackupOnClose.load());
    RunQueuedExit();
    EXPECT_TRUE(fs::exists(mRoots[0] + "/_Velmar_Backup/notes.txt"));
}

// A task that has work to finish at exit: each run does one of its steps.
class FinishingTask : public CTask {
public:
    explicit FinishingTask(int32_t steps) {
        SetName(u"Writing tags");
        mCountsForExitProgress = true;
        mProgressWeight = steps;
    }
    void Run() override {
        ++mRuns;
        const int32_t left = mProgressWeight.load() - 1;
        mProgressWeight = left;
        if (left <= 0) Deactivate();
    }
    int mRuns = 0;
};

TEST_F(ScratchExitTest, TheExitPaintsItsProgressPanelWhileATaskFinishes) {
    FinishingTask task(3);
    task.Activate();
    Press(u"Exit Yes", kExitYes);
    RunQueuedExit();
    EXPECT_EQ(task.mRuns, 3);
    EXPECT_EQ(CanvasPixel(120, 290), 0x333333u);
    // The panel ends 100 pixels before the window's right edge, its shadow beyond.
    EXPECT_NE(CanvasPixel(mRect.right - 100 + 8, 290), 0x333333u);
    task.Deactivate();
}

// The controller hardware is gone before the finishing loop runs: the hardware I/O object is
// deleted, and neither the controller nor the recorder still points at it.
TEST_F(ScratchExitTest, TheHardwareObjectIsDeletedAndForgottenBeforeTheFinishingLoop) {
    ASSERT_NE(gScratch->mHardwareIO, nullptr);
    ASSERT_EQ(gRecordingManager->GetHardwareIO(), gScratch->mHardwareIO);
    struct WatchingTask : FinishingTask {
        using FinishingTask::FinishingTask;
        void Run() override {
            if (mRuns == 0) held = gHardwareIO.load() || gScratch->mHardwareIO || gRecordingManager->GetHardwareIO();
            FinishingTask::Run();
        }
        bool held = true;
    } task(1);
    task.Activate();
    Press(u"Exit Yes", kExitYes);
    RunQueuedExit();
    ASSERT_EQ(task.mRuns, 1);
    EXPECT_FALSE(task.held) << "something still held the hardware object";
    task.Deactivate();
}

}  // namespace
