// The user's language and country from the environment's locale names: which variable counts, and
// what a name yields (nothing that is not a language code ever does).
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(Locale, NamesGiveLanguageAndCountry) {
    const struct {
        const char* name;
        bool found;
        const char* language;
        const char* country;
    } cases[] = {
        {"de_DE.UTF-8", true, "de", "DE"},  {"de_AT.ISO-8859-1@euro", true, "de", "AT"},
        {"fr", true, "fr", ""},             {"sr@latin", true, "sr", ""},
        {"es_419.UTF-8", true, "es", "419"}, {"fil_PH", true, "fil", "PH"},
        {"de_", true, "de", ""},            {"de_D/E", true, "de", ""},
        {"C", false, "", ""},               {"C.UTF-8", false, "", ""},
        {"POSIX", false, "", ""},           {"", false, "", ""},
        {"../de", false, "", ""},           {"d1_DE", false, "", ""},
        {"deutsch_DE", false, "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale", so a parser that leaves them alone on a refused name
        // fails: for "C" it must return false and still clear both to "".
        std::string language = "stale", country = "stale";
        EXPECT_EQ(platform::ParseLocaleName(c.name, language, country), c.found) << c.name;
        EXPECT_EQ(language, c.language) << c.name;
        EXPECT_EQ(country, c.country) << c.name;
    }
}

// Sets the three variables for the life of the object and puts back what was there.
class LocaleEnvironment {
public:
    // A null argument unsets the variable and "" sets it to nothing. The cases need both, since an
    // unset and an empty LC_ALL must each let the next variable decide.
    LocaleEnvironment(const char* all, const char* messages, const char* lang) {
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
    }
    // A variable that was not set before is unset again instead of set to "", so later tests find
    // the environment as it was.
    ~LocaleEnvironment() {
        for (auto& [name, value] : mSaved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // A copy would put the old values back a second time, perhaps over those of a later object.
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    // The old value is copied into a string before setenv or unsetenv runs, because the pointer
    // from getenv may not survive a change to that variable.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        mSaved[mCount++] = {name, old ? std::optional<std::string>(old) : std::nullopt};
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Room for exactly the three Set calls of the constructor; a fourth would write past the end.
    // The names are kept as pointers, which works because they are string literals.
    std::pair<const char*, std::optional<std::string>> mSaved[3];
    int mCount = 0;
};

TEST(Locale, MessagesFollowLcAllThenLcMessagesThenLang) {
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"fr_FR.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8"},
        {"", "de_DE.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8"},
        {nullptr, nullptr, "en_GB.UTF-8", "en_GB.UTF-8"},
        {nullptr, "", "", ""},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so the destructor restores the environment before the next case
        // reads and replaces it.
        LocaleEnvironment environment(c.all, c.messages, c.lang);
        EXPECT_EQ(platform::UserMessagesLocaleName(), c.expected);
    }
}

}  // namespace
