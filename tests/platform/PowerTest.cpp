/*
 * Checks how mains state and battery charge are read from a folder of power supplies. Each case
 * writes its supplies into a temporary folder, reads them back through ReadPowerStatus and
 * compares both numbers, with 255 expected where the folder does not tell.
 */
#include "platform/Power.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A power-supply folder laid out as the kernel does: one folder per supply with one value per file.
class FakePowerSupplies {
public:
    // The process id keeps test programs running at once apart. What an earlier process with the
    // same id left is removed first, so a case sees only its own supplies.
    FakePowerSupplies() : root(fs::temp_directory_path() / ("velmar-power-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~FakePowerSupplies() { fs::remove_all(root); }
    void Add(const std::string& name, const std::map<std::string, std::string>& values) {
        fs::create_directories(root / name);
        // Each value ends in a line break, so the reader has to cope with "80\n" and not just
        // "80".
        for (const auto& [file, value] : values) std::ofstream(root / name / file) << value << "\n";
    }
    fs::path root;
};

TEST(PowerStatus, MainsBatteryAndUnknown) {
    struct Case {
        const char* what;
        std::map<std::string, std::map<std::string, std::string>> supplies;
        uint8_t ac, percent;
    } cases[] = {
        {"desktop without supplies", {}, 255, 255},
        {"laptop on mains", {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "80"}}}}, 1, 80},
        {"laptop on battery", {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "42"}}}}, 0, 42},
        {"removed battery", {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, 255, 255},
        {"garbled capacity", {{"BAT0", {{"type", "Battery"}, {"capacity", "lots"}}}}, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One per case: the folder has the same path each time, and the destructor empties it
        // before the next case fills it.
        FakePowerSupplies fake;
        for (const auto& [name, values] : c.supplies) fake.Add(name, values);
        platform::PowerStatus status;
        ASSERT_TRUE(platform::ReadPowerStatus(status, fake.root.string()));
        EXPECT_EQ(status.acLineStatus, c.ac);
        EXPECT_EQ(status.batteryPercent, c.percent);
    }
    platform::PowerStatus status;
    // A folder that is not there makes the read fail, unlike an empty one, which succeeds with 255
    // for both.
    EXPECT_FALSE(platform::ReadPowerStatus(status, "/nonexistent/power"));
}

}  // namespace
