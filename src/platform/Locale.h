// The user's language and country, from the locale the environment names for messages. Any thread;
// it reads the environment and keeps nothing.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The locale name that messages follow: LC_ALL, else LC_MESSAGES, else LANG, the first that is set
// and not empty; empty when none is.
std::string UserMessagesLocaleName();

// The language and country of a locale name of the form language[_COUNTRY][.codeset][@modifier]
// ("de_DE.UTF-8" gives "de" and "DE"). The language is two or three ASCII letters and the country
// two or three ASCII letters or digits, as they are written; a country of any other form is left
// empty. False, with both empty, when the name gives no language ("C", "POSIX", "C.UTF-8", empty),
// so that nothing else taken from the environment ever becomes part of a path.
bool ParseLocaleName(std::string_view name, std::string& language, std::string& country);

}  // namespace platform
