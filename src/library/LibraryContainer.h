// CLibraryContainer: one node of the library tree that the library browser's crate and playlist
// tree shows - a name, a kind, the track table shown when the node is selected, a value of its
// creator and an object it owns. ReadM3UPlaylist brings the songs of an M3U playlist into the
// library and, when a crate is given, into that crate.
//
// Threads: a container belongs to the thread that made it (the GUI thread, or the import thread
// while it builds its branch). ReadM3UPlaylist runs on any thread but the audio thread; the caller
// holds no lock of the crate's tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CCrate;
class CEntryDataTable;
class CSongList;

class CLibraryContainer {
public:
    enum Kind : int32_t {
        kLibraryList = 0,
        kCrate = 1,
        kSmartCrate = 2,
        kAudioCD = 3,
        kITunesLibrary = 4,
        kITunesPlaylist = 5,
        kITunesSmartPlaylist = 6,
        kITunesPartyShuffle = 7,
        kITunesFolder = 8,
        kNoKind = 9,
    };

    // The object a container owns, deleted with it.
    class COwned {
    public:
        virtual ~COwned() = default;
    };

    CLibraryContainer() = default;
    virtual ~CLibraryContainer() = default;
    CLibraryContainer(const CLibraryContainer&) = delete;
    CLibraryContainer& operator=(const CLibraryContainer&) = delete;

    void SetName(std::u16string name) { mName = std::move(name); }
    std::u16string GetName() const { return mName; }

    int32_t mKind = kNoKind;
    CEntryDataTable* mView = nullptr;  // not owned
    // The list a node of an iTunes import stands for, which a table made for the node shows; not
    // owned (the import's), null for the other kinds.
    CSongList* mSongList = nullptr;
    int32_t mTag = 0;
    std::unique_ptr<COwned> mOwned;

private:
    std::u16string mName;
};

// Reads the playlist's entries (SongFiles' ReadM3UEntries: Latin-1 then UTF-8, relative entries
// below the playlist's folder, a relative entry written with "\" tried with "/"): the song of each
// entry that names an existing file is found or made as an import and marked as in the library, and
// added to the crate when one is given (the crate refuses songs it holds), which is then marked for
// saving. False when the playlist cannot be read.
bool ReadM3UPlaylist(std::u16string_view path, CCrate* crate);
