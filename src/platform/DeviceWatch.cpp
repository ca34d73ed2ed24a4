/*
 * Finds what came and went between two looks at the machine: USB audio devices read from a
 * directory tree, mounted volumes and audio discs. Each poll takes a fresh snapshot of all three,
 * compares it with the one kept from the poll before, and then keeps the new one in its place. The
 * first poll only stocks the snapshots, so what is already present then is not reported as an
 * arrival.
 */
#include "platform/DeviceWatch.h"

#include "platform/AudioCd.h"

#include "platform/FileNames.h"
#include "platform/Volumes.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace platform {

namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened gives an empty string, which callers rely on to reject
// entries without the attribute. The line end is stripped, so values compare exactly.
std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// True when one of the device's interfaces is of the USB audio class.
bool HasAudioInterface(const fs::path& device) {
    // With the error code, a directory that can't be opened gives an empty loop, and so false,
    // instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(device, ec)) {
        if (!entry.is_directory(ec)) continue;
        if (ReadLine(entry.path() / "bInterfaceClass") == "01") return true;
    }
    return false;
}

}  // namespace

DeviceWatch::DeviceWatch(std::string usbRoot) : mRoot(std::move(usbRoot)) {}

std::map<std::string, std::string> DeviceWatch::Scan() const {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(mRoot, ec)) {
        const fs::path dir = entry.path();
        std::string vendor = ReadLine(dir / "idVendor"), product = ReadLine(dir / "idProduct");
        // Entries without both four-character ids drop out here, before their subdirectories are
        // searched. An entry "1-2" with ids 1234 and 5678 becomes "usb#vid_1234&pid_5678#1-2",
        // keyed by "1-2".
        if (vendor.size() != 4 || product.size() != 4 || !HasAudioInterface(dir)) continue;
        // The path names the ids the way the controller matching expects them.
        found[dir.filename().string()] = "usb#vid_" + vendor + "&pid_" + product + "#" + dir.filename().string();
    }
    return found;
}

// Changes come out grouped as USB devices, volumes, then discs, with arrivals before removals in
// each group.
std::vector<DeviceChange> DeviceWatch::Poll() {
    std::map<std::string, std::string> now = Scan();
    std::set<std::string> volumes;
    for (const Volume& volume : ListVolumes()) volumes.insert(FileNameToUtf8(volume.root));
    std::set<std::string> discs;
    for (std::string& device : ListAudioCdDiscs()) discs.insert(std::move(device));
    std::vector<DeviceChange> changes;
    if (mStocked) {
        for (const auto& [name, path] : now) {
            if (mKnown.count(name)) continue;
            DeviceChange c;
            c.arrival = true;
            c.devicePath = path;
            changes.push_back(c);
        }
        // The path comes from the kept snapshot, since the device's id files can no longer be read
        // once it is gone.
        for (const auto& [name, path] : mKnown) {
            if (now.count(name)) continue;
            DeviceChange c;
            c.arrival = false;
            c.devicePath = path;
            changes.push_back(c);
        }
    }
    if (mStocked) {
        for (const std::string& root : volumes) {
            if (mKnownVolumes.count(root)) continue;
            DeviceChange c;
            c.kind = DeviceChange::Kind::Volume;
            c.arrival = true;
            c.mountPoint = root;
            changes.push_back(c);
        }
        for (const std::string& root : mKnownVolumes) {
            if (volumes.count(root)) continue;
            DeviceChange c;
            c.kind = DeviceChange::Kind::Volume;
            c.arrival = false;
            c.mountPoint = root;
            changes.push_back(c);
        }
    }
    // Audio discs have no file system to mount: they come as volume records with the media flag,
    // the drive's device path as the mount point.
    if (mStocked) {
        auto report = [&changes](const std::string& device, bool arrival) {
            DeviceChange c;
            c.kind = DeviceChange::Kind::Volume;
            c.arrival = arrival;
            c.mountPoint = device;
            c.media = true;
            changes.push_back(c);
        };
        for (const std::string& device : discs)
            if (!mKnownDiscs.count(device)) report(device, true);
        for (const std::string& device : mKnownDiscs)
            if (!discs.count(device)) report(device, false);
    }
    // Replaced only after all comparisons, which need both the old and the new sets.
    mKnown = std::move(now);
    mKnownVolumes = std::move(volumes);
    mKnownDiscs = std::move(discs);
    mStocked = true;
    return changes;
}

}  // namespace platform
