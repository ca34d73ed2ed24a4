#include "controllers/ControllerTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

// The rows are filled in with the controllers themselves; an empty row matches no device.
const ControllerRow gControllerTable[kControllerTableRows] = {};

bool DevicePathMatchesVidPid(std::string_view devicePath, uint16_t vendorId, uint16_t productId) {
    char vid[16], pid[16];
    std::snprintf(vid, sizeof vid, "vid_%04x", vendorId);
    std::snprintf(pid, sizeof pid, "pid_%04x", productId);
    std::string path(devicePath);
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    return path.find(vid) != std::string::npos && path.find(pid) != std::string::npos;
}
