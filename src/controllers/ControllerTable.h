// The compiled-in table of supported controllers and the device-path test that matches a device to
// a row by its USB ids. Read-only data, any thread.
#pragma once

#include <cstdint>
#include <string_view>

struct ControllerRow {
    int32_t modeMessage = 0;
    int32_t layoutMode = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

inline constexpr int kControllerTableRows = 32;
extern const ControllerRow gControllerTable[kControllerTableRows];

// True when the path names both "Vid_%04x" and "Pid_%04x" of the ids (any letter case).
bool DevicePathMatchesVidPid(std::string_view devicePath, uint16_t vendorId, uint16_t productId);
