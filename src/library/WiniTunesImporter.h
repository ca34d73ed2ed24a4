// CWiniTunesImporter: finds the user's iTunes library file and reads it, an XML property list, as a
// stream (platform/SaxReader) into the importer's tracks and playlists.
//
// The library file is the one the iTunes preferences name ("iTunesPrefs.xml" under
// "$XDG_DATA_HOME/Apple Computer/iTunes": the key "iTunes Library XML Location:1" and its base64
// "data", a UTF-16 path), else the Music folder's "iTunes/iTunes Music Library.xml".
//
// A track is taken when its location is a file URL whose file exists or is already in the library,
// its kind is known and not protected, and it is no video; each taken track's song is marked as
// coming from iTunes. Playlists (5), smart playlists (6), party shuffles (7) and folders (8) keep
// their track ids and their folder's persistent id; those set invisible are dropped.
//
// Threads: the iTunes task's worker (Load); the path functions on any thread.
#pragma once

#include "library/iTunesImporter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CWiniTunesImporter : public CiTunesImporter {
public:
    // Refused (false) while containers of an earlier load are still held. True when the file gave
    // at least one playlist; a file that breaks off keeps what was read before the fault.
    bool Load(const std::optional<std::u16string>& path) override;
};

// The library file named in the preferences when that file exists, else the Music folder's
// default; none when there is no Music folder either.
std::optional<std::u16string> GetiTunesLibraryPath();
// The path the preferences document names, when it names an existing file.
std::optional<std::u16string> FindiTunesLibraryLocation(std::u16string_view prefsPath);
// The location text of one track: the path of a file URL ("file://host/path", percent-escapes
// decoded as UTF-8); a drive letter loses the slash before it, other paths keep it. None for a URL
// that is no file URL or holds a broken escape.
std::optional<std::u16string> PathFromiTunesLocation(std::string_view url);
// "yyyy-mm-ddThh:mm:ssZ" as seconds since 1970 UTC; 0 for anything else, a year before 1970 or
// the epoch itself.
int64_t ParseiTunesDate(std::string_view text);
