/*
 * Checks that the card number in an ALSA device name leads to that card's USB ids: hw:2,0 reads
 * card2/usbid under the given root, and 08e4:017f becomes vid_08e4&pid_017f.
 */
#include "platform/AudioDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(AlsaUsbPath, TheCardOfADeviceNameGivesItsUsbIds) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "velmar-asound-test";
    std::filesystem::create_directories(root / "card2");
    std::ofstream(root / "card2" / "usbid") << "08e4:017f\n";
    EXPECT_EQ(platform::AlsaUsbPathOfDeviceName("DJ Controller: USB Audio (hw:2,0)", root.string()), "vid_08e4&pid_017f");
    EXPECT_EQ(platform::AlsaUsbPathOfDeviceName("Other (hw:3,0)", root.string()), "");  // no such card
    // A name without a card number gives an empty path too.
    EXPECT_EQ(platform::AlsaUsbPathOfDeviceName("default", root.string()), "");
    std::filesystem::remove_all(root);
}
