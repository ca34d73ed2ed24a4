// A home folder of the test's own, for the life of the object: its Music folder holds the data
// folder, the mount table names the root file system and any further volumes given, and everything
// goes back to the process's own when the object ends.
#pragma once

#include "core/Folders.h"
#include "platform/Volumes.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TestHome {
public:
    // `base` is a folder of the test's own; the home is base + "/home".
    explicit TestHome(const std::string& base, const std::vector<std::string>& volumes = {}) : mHome(base + "/home") {
        std::filesystem::create_directories(mHome + "/Music");
        std::ofstream mounts(base + "/mounts");
        mounts << "/dev/sda1 / ext4 rw 0 0\n";
        for (size_t i = 0; i < volumes.size(); ++i) {
            std::filesystem::create_directories(volumes[i]);
            mounts << "/dev/sdb" << i + 1 << " " << volumes[i] << " ext4 rw 0 0\n";
        }
        mounts.close();
        platform::VolumeSources sources;
        sources.mountsFile = base + "/mounts";
        sources.home = mHome;
        sources.configHome = mHome + "/.config";
        platform::SetVolumeSources(sources);
        InitAppDataFolder();
    }
    ~TestHome() {
        platform::ResetVolumeSources();
        InitAppDataFolder();
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // The data folder's path.
    std::string DataFolder() const { return std::filesystem::canonical(mHome + "/Music").string() + "/_Velmar_"; }

private:
    std::string mHome;
};
