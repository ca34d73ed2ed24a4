// Hot-plug watch of USB audio devices and volumes: each poll compares the USB devices that carry an
// audio interface, and the volumes of the mount table (platform/Volumes), with the previous poll and
// reports arrivals and removals as device-change records: device-interface records for the devices,
// volume records (the root, with its closing "/", as the mount point) for the volumes, and volume
// records with the media flag (the drive's device path as the mount point) for audio discs.
// The window system polls it on its timer thread; one thread at a time.
#pragma once

#include "platform/Window.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform {

class DeviceWatch {
public:
    explicit DeviceWatch(std::string usbRoot = "/sys/bus/usb/devices");

    // The changes since the last poll. The first poll only takes stock: devices present at
    // start-up are not changes.
    std::vector<DeviceChange> Poll();

private:
    std::map<std::string, std::string> Scan() const;  // sysfs name -> device path

    std::string mRoot;
    std::map<std::string, std::string> mKnown;
    std::set<std::string> mKnownVolumes;
    std::set<std::string> mKnownDiscs;  // drives holding an audio disc
    bool mStocked = false;
};

}  // namespace platform
