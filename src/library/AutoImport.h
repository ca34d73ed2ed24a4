// The auto import: at start-up, whatever the user dropped into the "Auto Import" folder of the data
// folder moves into "Imported" and joins the library. A dropped folder keeps its name and becomes a
// crate of that name; a dropped song file (.mp3, .m4a, .aif, .wav or .ogg, exact case) goes to
// "Imported/Latest Import" and the crate "Latest Import". Hidden entries and other files stay where
// they are, and nothing ever replaces a file or folder already in "Imported". Every failure is
// silent: what could not be moved stays in "Auto Import".
//
// Threads: the GUI thread, once, after the global managers exist.
#pragma once

inline constexpr const char16_t* kAutoImportFolderName = u"Auto Import";
inline constexpr const char16_t* kImportedFolderName = u"Imported";
inline constexpr const char16_t* kLatestImportName = u"Latest Import";

void RunAutoImport();
