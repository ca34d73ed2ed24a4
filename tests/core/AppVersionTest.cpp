#include "core/AppVersion.h"

#include "Version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts a record in place of the program's for one test.
class ScopedVersion {
public:
    explicit ScopedVersion(const AppVersionInfo& version) : mSaved(gAppVersion) { gAppVersion = version; }
    ~ScopedVersion() { gAppVersion = mSaved; }
    ScopedVersion(const ScopedVersion&) = delete;
    ScopedVersion& operator=(const ScopedVersion&) = delete;

private:
    AppVersionInfo mSaved;
};

// The text writes the build in two digits, the number reads the digits joined, the label shows both.
TEST(AppVersion, TextNumberAndLabel) {
    struct {
        AppVersionInfo version;
        const char* text;
        int32_t number;
        const char* label;
    } cases[] = {
        {{1, 2, 3, 4, "Velmar"}, "1.2.3.04", 12304, "Version 1.2.3 (12304)"},
        {{1, 2, 3, 12, "Velmar"}, "1.2.3.12", 12312, "Version 1.2.3 (12312)"},
        {{2, 0, 1, 9, ""}, "2.0.1.09", 20109, "Version 2.0.1 (20109)"},
        {{2, 0, 1, 10, ""}, "2.0.1.10", 20110, "Version 2.0.1 (20110)"},
        {{0, 0, 0, 0, ""}, "0.0.0.00", 0, "Version 0.0.0 (00000)"},
        // Digits beyond a signed 32-bit number read as 0.
        {{4000000000u, 1, 2, 3, ""}, "4000000000.1.2.03", 0, "Version 4000000000.1.2 (40000000001203)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScopedVersion scoped(c.version);
        EXPECT_EQ(GetAppVersionString(), c.text);
        EXPECT_EQ(GetAppVersionNumber(), c.number);
        EXPECT_EQ(FormatAppVersionLabel("Version"), c.label);
    }
}

// A version text gives the numbers it holds, up to the first that is missing or no number; no
// version at all gives 0.0.0.00 and 0.
TEST(AppVersion, ReadFromTheBuildsVersionText) {
    struct {
        const char* text;
        AppVersionInfo expected;
    } cases[] = {
        {"1.2.3.9", {1, 2, 3, 9, ""}}, {"0.1.0", {0, 1, 0, 0, ""}}, {"7", {7, 0, 0, 0, ""}},
        {"1.x.3.4", {1, 0, 0, 0, ""}}, {"", {0, 0, 0, 0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const AppVersionInfo read = ParseAppVersion(c.text, "Velmar DJ");
        EXPECT_EQ(read.major, c.expected.major);
        EXPECT_EQ(read.minor, c.expected.minor);
        EXPECT_EQ(read.patch, c.expected.patch);
        EXPECT_EQ(read.build, c.expected.build);
        EXPECT_EQ(read.productName, "Velmar DJ");
    }
    ScopedVersion none(ParseAppVersion("", ""));
    EXPECT_EQ(GetAppVersionString(), "0.0.0.00");
    EXPECT_EQ(GetAppVersionNumber(), 0);
}

// The record was read before the tests began: the project's version and the product's name.
TEST(AppVersion, HoldsTheProjectVersionFromTheStart) {
    EXPECT_EQ(GetAppVersionString().rfind(VELMAR_VERSION_TEXT, 0), 0u);
    EXPECT_EQ(gAppVersion.productName, VELMAR_PRODUCT_NAME);
}

}  // namespace
