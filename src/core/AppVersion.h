// The product version record: the program's version numbers and product name. The build writes
// them from the project's version into a generated header (in place of an executable's version
// resource); ReadAppVersionInfo copies them into gAppVersion during static initialisation, before
// any other thread exists. Afterwards the record is only read, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct AppVersionInfo {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    uint32_t build = 0;
    std::string productName;  // UTF-8
};

extern AppVersionInfo gAppVersion;

// Fills gAppVersion from the build's version record; runs once during static initialisation.
void ReadAppVersionInfo();

// The record of a version text "major.minor.patch.build": the numbers read before the first part
// that is missing or no number stay as read, the rest 0 (an empty text gives 0.0.0.0).
AppVersionInfo ParseAppVersion(std::string_view versionText, std::string_view productName);

// "major.minor.patch.build" with the build in at least two digits: 1.2.3.04.
std::string GetAppVersionString();

// The digits of major, minor, patch and the two-digit build one after the other, read as one
// decimal number (1.2.3 build 4: 12304); 0 when they do not fit in a signed 32-bit number.
int32_t GetAppVersionNumber();

// The prefix, a blank, "major.minor.patch", a blank and the digits of GetAppVersionNumber in
// brackets: "Version 1.2.3 (12304)".
std::string FormatAppVersionLabel(std::string_view prefix);
