// A volume of a library benchmark's own: a temporary folder with the volume "stick" and its library
// folder, the mount table and the home that name it, and the data folder made for that home; all
// gone with the object.
#pragma once

#include "core/Folders.h"
#include "platform/Volumes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct BenchVolume {
    std::string base;
    std::string volume;
    explicit BenchVolume(const char* name) {
        std::string pattern = std::string("/tmp/velmar-") + name + "-XXXXXX";
        base = ::mkdtemp(pattern.data());
        volume = base + "/stick";
        std::filesystem::create_directories(volume + "/_Velmar_");
        std::filesystem::create_directories(base + "/home/Music");
        std::ofstream(base + "/mounts") << "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " << volume << " ext4 rw 0 0\n";
        platform::VolumeSources sources;
        sources.mountsFile = base + "/mounts";
        sources.home = base + "/home";
        sources.configHome = base + "/home/.config";
        platform::SetVolumeSources(sources);
        InitAppDataFolder();
    }
    ~BenchVolume() {
        platform::ResetVolumeSources();
        std::error_code error;
        std::filesystem::remove_all(base, error);
    }
    BenchVolume(const BenchVolume&) = delete;
    BenchVolume& operator=(const BenchVolume&) = delete;
};
