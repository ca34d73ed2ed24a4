// The choice of a song's format class. A new song is made by the name of its file, the first test
// that accepts the name deciding (MP3, WAV, Ogg Vorbis, AIFF, then the media framework's kinds); a
// song read back from the library database by its stored kind name. Audio-CD tracks are made by the
// CD reader. Any thread; the caller owns the new song (reference count 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CSongInfo;

// Whether a format accepts the name: the tests of CreateSongForPath, in its order.
bool IsAudioFileName(const char16_t* path, bool importing, bool allowVideo);
// Null when no format accepts the name.
CSongInfo* CreateSongForPath(uint16_t driveId, std::u16string path, bool importing, bool allowVideo,
                             bool stampDateAdded);
// By the kind names "mp3", "wave", "aiff", "oggvorbis" and "quicktime"; null for any other (a
// "streaming" kind is the database reader's own business).
CSongInfo* CreateSongForKindName(std::u16string_view kind, uint16_t driveId, std::u16string path,
                                 bool stampDateAdded);
