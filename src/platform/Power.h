// Power status of the machine, read from the kernel's power-supply class. Called on the GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct PowerStatus {
    // 0 on battery, 1 on mains, 255 when the system cannot tell.
    uint8_t acLineStatus = 255;
    // 0 .. 100, 255 when unknown.
    uint8_t batteryPercent = 255;
};

// False when the status cannot be read at all. `root` is the power-supply folder (tests pass their own).
bool ReadPowerStatus(PowerStatus& status, const std::string& root = "/sys/class/power_supply");

}  // namespace platform
