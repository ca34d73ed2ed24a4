/*
 * Drives the device watch by hand against a made-up USB tree and mount table. The tests change the
 * files on disk and then call Poll, which answers with the differences since the poll before, so
 * the order of edits and polls matters. The last test lists CD discs on two threads at once.
 */
#include "platform/AudioCd.h"
#include "platform/DeviceWatch.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A folder laid out like the USB device tree of sysfs. The process id in its name keeps parallel
// runs apart, and leftovers under the same name are cleared first.
class FakeUsbBus {
public:
    FakeUsbBus() : root(fs::temp_directory_path() / ("velmar-usb-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~FakeUsbBus() { fs::remove_all(root); }
    // The ids belong to the device, but the class that marks it as audio (01) belongs to its
    // interface, one folder deeper.
    void Plug(const std::string& name, const char* vendor, const char* product, const char* interfaceClass) {
        fs::create_directories(root / name / (name + ":1.0"));
        std::ofstream(root / name / "idVendor") << vendor << "\n";
        std::ofstream(root / name / "idProduct") << product << "\n";
        std::ofstream(root / name / (name + ":1.0") / "bInterfaceClass") << interfaceClass << "\n";
    }
    void Unplug(const std::string& name) { fs::remove_all(root / name); }
    fs::path root;
};

TEST(DeviceWatch, ReportsAudioDevicesThatComeAndGoAfterTakingStock) {
    FakeUsbBus bus;
    bus.Plug("1-1", "08e4", "015c", "01");
    platform::DeviceWatch watch(bus.root.string());
    EXPECT_TRUE(watch.Poll().empty());  // present at start: not a change

    bus.Plug("1-2", "1235", "0018", "01");
    bus.Plug("1-3", "046d", "c52b", "03");  // a keyboard: not audio
    auto changes = watch.Poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].arrival);
    EXPECT_EQ(changes[0].devicePath, "usb#vid_1235&pid_0018#1-2");
    EXPECT_TRUE(watch.Poll().empty());

    bus.Unplug("1-1");
    changes = watch.Poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].arrival);
    // The id files are already gone here, so the ids must come from what the watch noted while the
    // device was present.
    EXPECT_EQ(changes[0].devicePath, "usb#vid_08e4&pid_015c#1-1");
}

TEST(DeviceWatch, ReportsVolumesThatAreMountedAndUnmounted) {
    FakeUsbBus bus;
    const fs::path mounts = bus.root / "mounts";
    // Rewrites the whole table. The stream closes when the lambda returns, so the next poll reads
    // complete lines.
    auto mountTable = [&mounts](std::initializer_list<const char*> lines) {
        std::ofstream out(mounts);
        out << "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n";
        for (const char* line : lines) out << line << "\n";
    };
    mountTable({"/dev/sdb1 /media/dj/STICK vfat rw 0 0"});
    platform::VolumeSources sources;
    sources.mountsFile = mounts.string();
    // Set before the watch is built, so that the stick counts as present from the start.
    platform::SetVolumeSources(sources);
    platform::DeviceWatch watch(bus.root.string());
    EXPECT_TRUE(watch.Poll().empty());

    // Of the two new lines just the disk partition is reported, not the tmpfs. The table writes a
    // blank as octal 040, which the mount point gives back as a blank.
    mountTable({"/dev/sdb1 /media/dj/STICK vfat rw 0 0", "/dev/sdc1 /media/dj/My\\040Music ext4 rw 0 0", "tmpfs /media/dj/ram tmpfs rw 0 0"});
    auto changes = watch.Poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, platform::DeviceChange::Kind::Volume);
    EXPECT_TRUE(changes[0].arrival);
    EXPECT_EQ(changes[0].mountPoint, "/media/dj/My Music/");

    mountTable({"/dev/sdc1 /media/dj/My\\040Music ext4 rw 0 0"});
    changes = watch.Poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].arrival);
    EXPECT_EQ(changes[0].mountPoint, "/media/dj/STICK/");
    EXPECT_TRUE(watch.Poll().empty());
    // The sources are shared by the whole program, so later tests need the real ones back.
    platform::ResetVolumeSources();
}

}  // namespace

// The device watch's timer thread lists the discs while the program's start-up scan lists them too:
// each listing is whole, and ThreadSanitizer sees no two listings share the library's mount-table
// reading.
TEST(DeviceWatch, DiscsListedOnTwoThreadsAtOnceAreEachWhole) {
    platform::InsertMemoryDisc("memory-cd-a", std::make_shared<platform::MemoryDisc>());
    // Counts the listings that hold the disc exactly once; a lost or doubled entry lowers the
    // count below 100.
    const auto list = [] {
        int32_t whole = 0;
        for (int32_t i = 0; i < 100; ++i) {
            const std::vector<std::string> discs = platform::ListAudioCdDiscs();
            whole += std::count(discs.begin(), discs.end(), "memory-cd-a") == 1;
        }
        return whole;
    };
    int32_t other = 0;
    std::thread watch([&] { other = list(); });
    const int32_t here = list();
    // The join comes before the disc is taken out and before the other thread's count is read.
    watch.join();
    platform::InsertMemoryDisc("memory-cd-a", nullptr);
    EXPECT_EQ(here, 100);
    EXPECT_EQ(other, 100);
}
