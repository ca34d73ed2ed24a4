/*
 * Folds the supplies listed under one folder into a single line status and charge, reading the
 * first line of small text files in each entry's own folder.
 */
#include "platform/Power.h"

#include <filesystem>
#include <fstream>

namespace platform {

namespace {

bool ReadText(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, text);
    return true;
}

}  // namespace

bool ReadPowerStatus(PowerStatus& status, const std::string& root) {
    namespace fs = std::filesystem;
    status = PowerStatus{};
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return false;
    bool mainsOnline = false, anyBattery = false;
    for (const auto& entry : it) {
        std::string type, value;
        if (!ReadText(entry.path() / "type", type)) continue;
        if (type == "Mains" || type == "USB") {
            if (ReadText(entry.path() / "online", value) && value == "1") mainsOnline = true;
        } else if (type == "Battery") {
            // A missing file counts as present; only a reading of 0 leaves the battery out.
            if (ReadText(entry.path() / "present", value) && value == "0") continue;
            anyBattery = true;
            if (ReadText(entry.path() / "capacity", value)) {
                try {
                    int percent = std::stoi(value);
                    // Tested before the narrowing to eight bits, where 300 would become 44 and
                    // pass for a charge.
                    if (percent >= 0 && percent <= 100) status.batteryPercent = static_cast<uint8_t>(percent);
                } catch (...) {
                }
            }
        }
    }
    // An online supply outranks any battery, so a plugged-in laptop gives 1; with neither, 255
    // stays.
    if (mainsOnline)
        status.acLineStatus = 1;
    else if (anyBattery)
        status.acLineStatus = 0;
    return true;
}

}  // namespace platform
