/*
 * Parses the build's version text into one global record and formats that record for the rest of
 * the program. An object constructed during static initialisation fills it, and the formatters
 * then only read it. The label and the number share one digit string.
 */
#include "core/AppVersion.h"

#include "Version.h"

#include <charconv>
#include <cstdio>

AppVersionInfo gAppVersion;

namespace {

// Reads the record into gAppVersion during static initialisation (after gAppVersion, which this
// file defines first, is made).
struct VersionReader {
    VersionReader() { ReadAppVersionInfo(); }
} readAtStart;

// The number's digits as GetAppVersionNumber reads them.
std::string VersionDigits() {
    char digits[64];
    // Four 32-bit numbers take at most 40 digits, so the buffer cannot cut them short.
    std::snprintf(digits, sizeof digits, "%u%u%u%02u", gAppVersion.major, gAppVersion.minor, gAppVersion.patch,
                  gAppVersion.build);
    return digits;
}

}  // namespace

void ReadAppVersionInfo() { gAppVersion = ParseAppVersion(VELMAR_VERSION_TEXT, VELMAR_PRODUCT_NAME); }

AppVersionInfo ParseAppVersion(std::string_view versionText, std::string_view productName) {
    AppVersionInfo record;
    record.productName = productName;
    uint32_t* const numbers[] = {&record.major, &record.minor, &record.patch, &record.build};
    const char* at = versionText.data();
    const char* const end = at + versionText.size();
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            // A later part counts only behind a dot: "1.2-3" stops after 1.2.
            if (at == end || *at != '.') break;
            ++at;
        }
        uint32_t value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        // Leaving before the assignment keeps the default 0 when a part is empty, signed or beyond
        // 32 bits.
        if (error != std::errc()) break;
        *numbers[i] = value;
        at = next;
    }
    return record;
}

std::string GetAppVersionString() {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%02u", gAppVersion.major, gAppVersion.minor, gAppVersion.patch,
                  gAppVersion.build);
    return text;
}

int32_t GetAppVersionNumber() {
    const std::string digits = VersionDigits();
    int32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // 21.47.48 build 3648 gives 2147483648, one above the int32_t limit, so the result is 0.
    return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

std::string FormatAppVersionLabel(std::string_view prefix) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " %u.%u.%u (", gAppVersion.major, gAppVersion.minor, gAppVersion.patch);
    std::string label(prefix);
    label += numbers;
    label += VersionDigits();
    label += ')';
    return label;
}
