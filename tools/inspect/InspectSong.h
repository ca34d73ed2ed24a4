// The song of a file as the library makes it: the format chosen by the file name, the info read on
// the calling thread. Shared by the subcommands.
#pragma once

#include <string>

class CSongInfo;

// Holds one reference to a song for the life of the object.
class CHeldSong {
public:
    explicit CHeldSong(CSongInfo* song);
    ~CHeldSong();
    CHeldSong(const CHeldSong&) = delete;
    CHeldSong& operator=(const CHeldSong&) = delete;

    CSongInfo* get() const { return mSong; }
    CSongInfo* operator->() const { return mSong; }
    explicit operator bool() const { return mSong != nullptr; }

private:
    CSongInfo* mSong;
};

// The song for a path given on the command line (bytes, as the file system names it), with its
// info read. Empty, with a message on standard error, when no format accepts the name.
CSongInfo* MakeSongForFile(const std::string& path);

// Runs the song's stream scan on the calling thread, as the program's task does before a deck
// plays the song (MP3 frames are learnt this way); true once the stream is ready.
bool ScanSongStream(CSongInfo* song);

// A song's text field for printing, "" when it has none.
std::string FieldText(CSongInfo* song, int id);
