// CiTunesImporter: what was read of the user's iTunes library (its tracks as library songs and its
// playlists and folders as lists of track ids), kept until it is cleared. The reader that fills it
// is the subclass's Load (CWiniTunesImporter).
//
// Each track record holds a reference to its song and is found by its track id, by its song's
// iTunes track id and by its song's path. The first list record is the all-tracks list "Library";
// the others are the playlists in the order they were read, each naming its folder by persistent id.
//
// Threads: Load runs on the iTunes task's worker under the lists', song lists' and tracks' locks, in
// that order; everything else on the GUI thread under the same locks.
#pragma once

#include "core/Lock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CArraySongList;
class CLibraryContainer;
class CSongInfo;

struct CiTunesTrack {
    CSongInfo* song = nullptr;  // a reference is held
    std::u16string trackId;
};

struct CiTunesList {
    int32_t kind = 9;  // the library container kind: 4 all tracks, 5 to 8 playlists
    std::u16string name;
    std::u16string listId;
    std::optional<std::u16string> parentId;
    CArraySongList* songList = nullptr;  // owned by the importer's song lists
    std::vector<std::u16string> trackIds;
};

class CiTunesImporter {
public:
    CiTunesImporter() = default;
    virtual ~CiTunesImporter();
    CiTunesImporter(const CiTunesImporter&) = delete;
    CiTunesImporter& operator=(const CiTunesImporter&) = delete;

    // Reads the library file (none: no file is known); true when it gave at least one playlist.
    virtual bool Load(const std::optional<std::u16string>& path) = 0;

    // Makes the all-tracks record and loads the file under the importer's locks.
    bool LoadLibrary(const std::optional<std::u16string>& path);
    // Joins the tracks to the song database (nothing without the database manager): songs of an
    // earlier import that left iTunes leave the library unless a crate holds them (a crate's song
    // that iTunes moved to another path is replaced by the moved one; one it no longer has stays as
    // an ordinary song); a song already in the library takes the track's texts when the track was
    // modified later, its BPM only when it has none. Then BuildLibraryContainers.
    void MergeWithDatabase();
    // A song list per list record, filled with its tracks and hung below its folder (else below the
    // all-tracks list), the records put in tree order, and a library container per record.
    void BuildLibraryContainers();
    // Frees every record and releases every song.
    void Clear();

    // A track record joins the list and the three look-ups (lock of the tracks held). The record's
    // song must have its path and iTunes track id.
    void AddTrack(CiTunesTrack* track);

    std::vector<CiTunesTrack*> tracks;  // owned
    std::unordered_map<std::u16string, CiTunesTrack*> tracksById;
    std::unordered_map<std::u16string, CiTunesTrack*> tracksByiTunesId;
    std::unordered_map<std::u16string, CiTunesTrack*> tracksByPath;
    std::vector<CiTunesList*> lists;           // owned
    std::vector<CArraySongList*> songLists;    // owned
    std::vector<CLibraryContainer*> containers;  // owned: the library tree nodes built from the lists
    CiTunesList* master = nullptr;
    bool merged = false;

    CLock listsLock;
    CLock songListsLock;
    CLock tracksLock;
};
