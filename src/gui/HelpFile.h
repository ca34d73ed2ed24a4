// The help files that the tooltips come from: "help.xml" in the folder "help" beside the program, one
// sub-folder per language ("de_DE", "de", ..., "EN"). A help file is an XML property list whose "Tool
// Tips" dictionary holds, per tooltip name, an array of runs: a run's "Line" becomes a line of the
// tooltip, its "Width" the width of the text column, and a run with a "Style" is skipped.
//
// The English file is compiled into the program (resources/help/EN/help.xml): it stands in for
// help/EN/help.xml, which a file of that name beside the program replaces.
//
// Read once, on the GUI thread, when the tooltip manager is made; nothing here keeps state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CToolTipInfo;

// The widest text column a help file may ask for; a larger width is held to it.
inline constexpr int32_t kMaxToolTipWidth = 10000;

// The help file for a program folder and a locale name of the form language[_COUNTRY][.codeset]
// [@modifier]: help/language_COUNTRY/help.xml when that file can be read, else help/language/
// help.xml, else help/EN/help.xml (not tried: the built-in English stands in for it). A locale that
// names no language ("C", "POSIX", empty) goes to EN at once. Paths use "/"; an empty program folder
// leaves them relative to the working folder.
std::u16string GetHelpFilePath(std::u16string_view programFolder, std::string_view localeName);
// The same for the running program and the user's locale (LC_ALL, LC_MESSAGES, LANG).
std::u16string GetHelpFilePath();

// The help file's text: the file at the path, else, for the English file, the English built into
// the program. False when neither can be read.
bool ReadHelpDocument(std::u16string_view path, std::string& text);

// Appends one entry per tooltip array of the help file at the path, in file order. A file that is
// missing, does not parse or has no "Tool Tips" dictionary leaves the list as it was.
void TooltipPlistReader(std::vector<std::unique_ptr<CToolTipInfo>>& entries, std::u16string_view path);
// The same for the text of a help file; false when it adds nothing for one of those reasons.
bool ReadTooltipPlist(std::string_view text, std::vector<std::unique_ptr<CToolTipInfo>>& entries);

// A "Width" value: its decimal digits read from the last character to the first, a character that
// is no digit counting as 0 ("3x0" is 300); held to kMaxToolTipWidth.
int32_t ParseToolTipWidth(std::string_view text);
