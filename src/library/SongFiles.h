// The song files that folders and M3U playlists name: the playlist name test, the reading of a
// playlist's entries, and the first song file of a folder or of a playlist (what a deck loads when
// one is dropped on it). Paths are the program's UTF-16 paths; entries of a playlist are tried as
// Latin-1 text first and then as UTF-8 taken losslessly, so that an entry names its file in either
// encoding. Any thread but the audio thread; no shared state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// True when the name ends, in any case, in ".m3u" or ".m3u8" with at least one character before it.
bool IsM3UFileName(const char16_t* name);

// The entries of the playlist that name an existing file or folder, in order: each line is read
// whole however long (one past 64 KiB, or holding a zero byte, names nothing), lines that begin with
// "#" are skipped, line ends cut, and an entry that does not begin with "/" is taken relative to
// the playlist's folder (when it names nothing as it stands, with every "\" read as "/", the
// separator of a playlist written on Windows). `take` is called with each path until it answers
// true. False when the playlist cannot be read.
bool ReadM3UEntries(std::u16string_view playlist, const std::function<bool(const std::u16string&)>& take);

// The first file of the folder that a song format accepts, the names in the library's natural text
// order; when the folder holds none, the first of its subfolders (links to folders are not followed)
// that does. Empty when there is none.
std::u16string FirstSongFileInFolder(std::u16string_view folder);
// The first entry of the playlist that is a file a song format accepts; empty when there is none.
std::u16string FirstSongFileInPlaylist(std::u16string_view playlist);
