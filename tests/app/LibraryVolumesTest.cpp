// The program with test volumes in its mount table: a library for each volume, loaded on its own
// drive thread; a volume that arrives is loaded, one that leaves the mount table is dropped without
// a write to it; the exit leaves no drive thread behind.
#include "../support/AppTeardown.h"
#include "../support/TestFiles.h"
#include "../support/TestHome.h"

#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "gui/LayoutManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/Crate.h"
#include "library/CrateJournal.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/RecordFile.h"
#include "platform/FileNames.h"
#include "platform/MemoryWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::WindowEvent;
using platform::WindowEventType;

// The threads of this process named as the drive threads name themselves.
int DriveThreads() {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "velmar-drive";
    }
    return count;
}

// Every file below the folder with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const std::string& folder) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
    return files;
}

class LibraryVolumesTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = testfiles::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        one = base + "/one";
        two = base + "/two";
        three = base + "/three";
        home = std::make_unique<TestHome>(base, std::vector<std::string>{one, two});
        // Volume one holds a crate, volume two a crate order.
        fs::create_directories(one + "/_Velmar_/Subcrates");
        WriteCrateFile(one + "/_Velmar_/Subcrates/Warm Up.crate");
        fs::create_directories(two + "/_Velmar_");
        CRecordManager order;
        order.SetPath(platform::FileNameFromUtf8(two + "/_Velmar_/neworder.pref"));
        ASSERT_TRUE(order.OpenForWrite());
        order.BeginRecord();
        order.WriteItem(u"crate", u"Warm Up");
        order.EndRecord();
        ASSERT_TRUE(order.Close());
    }
    void TearDown() override {
        apptest::TearDownApplication(app);
        home.reset();
    }
    static void WriteCrateFile(const std::string& path) {
        CCrateJournal journal(0, u"", nullptr);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(journal.WriteHeader(fd));
        ::close(fd);
    }
    bool Start() {
        window.desktop = platform::Rect{0, 0, 1920, 1080};
        app = std::make_unique<CPlovastrindApp>(window);
        return app->InitInstance(false);
    }
    void Mount(const std::vector<std::string>& volumes) {
        std::ofstream mounts(base + "/mounts");
        mounts << "/dev/sda1 / ext4 rw 0 0\n";
        for (size_t i = 0; i < volumes.size(); ++i) mounts << "/dev/sdb" << i + 1 << " " << volumes[i] << " ext4 rw 0 0\n";
    }
    void VolumeRecord(const std::string& volume, bool arrival) {
        WindowEvent e;
        e.type = WindowEventType::DeviceChange;
        e.device.kind = platform::DeviceChange::Kind::Volume;
        e.device.arrival = arrival;
        e.device.mountPoint = volume + "/";
        app->GetMainFrame()->Dispatch(e);
    }
    CDriveContainer* Drive(const std::string& volume) {
        const std::u16string root = platform::FileNameFromUtf8(volume + "/");
        return gDatabaseManager->GetDriveContainer(CDatabaseManager::GetDriveIdForRoot(root));
    }

    std::string base, one, two, three;
    std::unique_ptr<TestHome> home;
    platform::MemoryWindowSystem window;
    std::unique_ptr<CPlovastrindApp> app;
};

TEST_F(LibraryVolumesTest, EachVolumeHasItsLibraryUntilItLeavesTheMountTable) {
    ASSERT_TRUE(Start());
    ASSERT_NE(gDatabaseManager, nullptr);
    for (const std::string& volume : {one, two}) {
        CDriveContainer* drive = Drive(volume);
        ASSERT_NE(drive, nullptr) << volume;
        EXPECT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); })) << volume;
        EXPECT_FALSE(drive->IsHomeDrive());
    }
    CDriveContainer* root = gDatabaseManager->GetDriveContainer(CDatabaseManager::GetDriveIdForRoot(u"/"));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->IsHomeDrive());
    EXPECT_TRUE(testfiles::WaitUntil([root] { return root->IsLoaded(); }));
    ASSERT_NE(gCrateManager->FindCrateByName(u"Warm Up"), nullptr);
    EXPECT_NE(Drive(one)->FindCrateJournal(gCrateManager->FindCrateByName(u"Warm Up")), nullptr);
    EXPECT_EQ(DriveThreads(), 3);

    // The volume leaves the mount table: its library goes without a word written to it.
    const auto before = Snapshot(two);
    Mount({one});
    VolumeRecord(two, false);
    EXPECT_EQ(Drive(two), nullptr);
    EXPECT_EQ(DriveThreads(), 2);
    EXPECT_EQ(Snapshot(two), before);

    // A volume arrives: its library loads, and the status line has shown its crate being loaded.
    fs::create_directories(three + "/_Velmar_/Subcrates");
    WriteCrateFile(three + "/_Velmar_/Subcrates/Peak.crate");
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    status->SetText(u"before");
    Mount({one, three});
    VolumeRecord(three, true);
    CDriveContainer* arrived = Drive(three);
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(arrived->GetDisplayName(), u"three");
    EXPECT_TRUE(testfiles::WaitUntil([arrived] { return arrived->IsLoaded(); }));
    EXPECT_NE(gCrateManager->FindCrateByName(u"Peak"), nullptr);
    EXPECT_EQ(status->GetText(), u"");  // the load's progress text, emptied at its end

    // The exit closes every volume; no drive thread outlives it.
    WindowEvent close;
    close.type = WindowEventType::Close;
    window.Push(close);
    EXPECT_EQ(app->Run(), 0);
    EXPECT_EQ(gDatabaseManager, nullptr);
    EXPECT_EQ(DriveThreads(), 0);
}

}  // namespace
