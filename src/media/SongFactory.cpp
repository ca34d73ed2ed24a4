/*
 * Maps a file name or a stored kind name to a newly allocated song object. The name tests run in a
 * fixed order and the first match wins; the import and video flags reach only the QuickTime test.
 */
#include "media/SongFactory.h"

#include "media/AiffInfo.h"
#include "media/Mp3Info.h"
#include "media/OggVorbisInfo.h"
#include "media/QtInfo.h"
#include "media/WaveInfo.h"

// A format added here needs its branch in CreateSongForPath too, or an accepted name would yield
// no song.
bool IsAudioFileName(const char16_t* path, bool importing, bool allowVideo) {
    return IsMp3File(path) || IsWaveFile(path) || IsOggFile(path) || IsAiffFile(path) ||
           IsQuickTimeFile(path, importing, allowVideo);
}

CSongInfo* CreateSongForPath(uint16_t driveId, std::u16string path, bool importing, bool allowVideo,
                             bool stampDateAdded) {
    // This points into path, so it is valid only until path is moved; each branch that moves it
    // returns at once.
    const char16_t* name = path.c_str();
    if (IsMp3File(name)) return new CMp3Info(driveId, std::move(path), stampDateAdded);
    if (IsWaveFile(name)) return new CWaveInfo(driveId, std::move(path), stampDateAdded);
    if (IsOggFile(name)) return new COggVorbisInfo(driveId, std::move(path), stampDateAdded);
    if (IsAiffFile(name)) return new CAiffInfo(driveId, std::move(path), stampDateAdded);
    if (IsQuickTimeFile(name, importing, allowVideo)) return new CQtInfo(driveId, std::move(path), stampDateAdded);
    return nullptr;
}

// The match is exact, so "MP3" gives null, and the path is not checked against the kind.
CSongInfo* CreateSongForKindName(std::u16string_view kind, uint16_t driveId, std::u16string path,
                                 bool stampDateAdded) {
    if (kind == u"mp3") return new CMp3Info(driveId, std::move(path), stampDateAdded);
    if (kind == u"wave") return new CWaveInfo(driveId, std::move(path), stampDateAdded);
    if (kind == u"aiff") return new CAiffInfo(driveId, std::move(path), stampDateAdded);
    if (kind == u"oggvorbis") return new COggVorbisInfo(driveId, std::move(path), stampDateAdded);
    if (kind == u"quicktime") return new CQtInfo(driveId, std::move(path), stampDateAdded);
    return nullptr;
}
