/*
 * Finds the message locale in the environment and cuts a locale name into checked language and
 * country codes.
 */
#include "platform/Locale.h"

#include <cstdlib>

namespace platform {

namespace {

// Plain ranges, because the C library's letter tests follow the current locale and could let other
// letters through.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Two or three characters, each passing the test.
template <typename Test>
bool IsCode(std::string_view text, Test test) {
    if (text.size() < 2 || text.size() > 3) return false;
    for (char c : text)
        if (!test(c)) return false;
    return true;
}

}  // namespace

std::string UserMessagesLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset, so the next one is tried.
        if (value && *value) return value;
    }
    return {};
}

bool ParseLocaleName(std::string_view name, std::string& language, std::string& country) {
    language.clear();
    country.clear();
    // The codeset and the modifier say nothing of the language.
    name = name.substr(0, name.find_first_of(".@"));
    const size_t underscore = name.find('_');
    // Without an underscore the position is npos, and the language part is the whole name.
    const std::string_view languagePart = name.substr(0, underscore);
    if (!IsCode(languagePart, IsAsciiLetter)) return false;
    language = languagePart;
    if (underscore != std::string_view::npos) {
        const std::string_view countryPart = name.substr(underscore + 1);
        // An unusable country doesn't fail the name: "de_X" gives "de" alone.
        if (IsCode(countryPart, [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); })) country = countryPart;
    }
    return true;
}

}  // namespace platform
