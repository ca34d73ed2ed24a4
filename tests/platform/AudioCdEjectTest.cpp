// The eject of a CD drive's tray: a device that is not there, or a path that is no drive, fails with
// a sentence that names it and says why; an in-memory disc leaves its drive.
#include "platform/AudioCd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

TEST(AudioCdEject, AnAbsentDeviceOrAPathThatIsNoDriveGivesAClearError) {
    const std::string notADrive =
        (std::filesystem::temp_directory_path() / ("eject-test-" + std::to_string(::getpid()))).string();
    std::ofstream(notADrive) << "x";
    struct Case {
        std::string device;
        std::string says;
    } cases[] = {
        {"/dev/velmar-no-such-drive", "Can't open the CD drive /dev/velmar-no-such-drive: No such file or directory"},
        {notADrive, "The CD drive " + notADrive + " did not eject: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::string error;
        EXPECT_FALSE(platform::EjectAudioCd(c.device, error));
        EXPECT_EQ(error.substr(0, c.says.size()), c.says);
        EXPECT_GT(error.size(), c.says.size() - 1);
    }
    std::filesystem::remove(notADrive);
}

TEST(AudioCdEject, AnInMemoryDiscLeavesItsDrive) {
    platform::InsertMemoryDisc("memory-cd-eject", std::make_shared<platform::MemoryDisc>());
    std::string error;
    EXPECT_TRUE(platform::EjectAudioCd("memory-cd-eject", error));
    EXPECT_TRUE(error.empty());
    const std::vector<std::string> discs = platform::ListAudioCdDiscs();
    EXPECT_EQ(std::find(discs.begin(), discs.end(), "memory-cd-eject"), discs.end());
}

}  // namespace
