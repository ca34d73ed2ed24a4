// A data folder of the test's own: a temporary home with a Music folder on a one-volume mount
// table, so that what the program appends to its data folder (the logs) lands where the test reads
// it, and nowhere else. The volume sources go back to the environment's at the end.
#pragma once

#include "core/Folders.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class DataFolderScope : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "velmar-data-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::create_directories(folder + "/home/Music");
        std::ofstream(folder + "/mounts") << "/dev/sda1 / ext4 rw 0 0\n";
        platform::VolumeSources sources;
        sources.mountsFile = folder + "/mounts";
        sources.home = folder + "/home";
        sources.configHome = folder + "/home/.config";
        platform::SetVolumeSources(sources);
        InitAppDataFolder();
        dataFolder = fs::canonical(folder + "/home/Music").string() + "/_Velmar_";
    }
    void TearDown() override {
        platform::ResetVolumeSources();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder, dataFolder;
};
