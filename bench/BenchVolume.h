// A volume of a library benchmark's own: a folder with the volume "stick" and its library folder,
// the mount table and the home that name it, and the data folder made for that home. A temporary
// folder is gone with the object; a kept folder (the benchmarks' cache under the build folder)
// stays for the next run.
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
    explicit BenchVolume(const char* name) : mKept(false) {
        std::string pattern = std::string("/tmp/velmar-") + name + "-XXXXXX";
        base = ::mkdtemp(pattern.data());
        Use();
    }
    // The volume in a folder that outlives the object.
    explicit BenchVolume(std::string keptBase) : base(std::move(keptBase)), mKept(true) { Use(); }
    ~BenchVolume() {
        platform::ResetVolumeSources();
        if (mKept) return;
        std::error_code error;
        std::filesystem::remove_all(base, error);
    }
    BenchVolume(const BenchVolume&) = delete;
    BenchVolume& operator=(const BenchVolume&) = delete;

private:
    void Use() {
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
    bool mKept;
};
