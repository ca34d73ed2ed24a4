// The song of a file as the library makes it: the format chosen by the file name, the info read on
// the calling thread. Shared by the subcommands, with what they print of a file name or text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Bytes (a file name as the file system gives it, or UTF-8 text) for printing on one line: control
// characters are escaped ("\n", "\r", "\t", others as "\x1B", C1 controls as "\u0085"), and so is
// each byte that is not part of valid UTF-8 ("\xE9"); valid UTF-8 text stays as it is.
std::string PrintableText(std::string_view bytes);
// The same for a text of the system's own (UTF-16); "" for none.
std::string PrintableText(const char16_t* text);

// The song for a path given on the command line (bytes, as the file system names it), with its
// info read. The file is first opened as every song file is (a regular file only); empty, with a
// message on standard error, when it does not open (missing, not a regular file, unreadable) or
// when no format accepts the name.
CSongInfo* MakeSongForFile(const std::string& path);

// True, with the song's reason on standard error, when the song holds no stream the system can
// play: its format refused it as unsupported, gave it a reason that says so ("Unsupported file",
// as the WAV format does for data it does not decode), or found it corrupt without learning its
// stream's rate (an MP3 without a run of frames, a WAV without a data chunk).
bool ReportRefusedSong(CSongInfo* song, const std::string& path);

// The message of a song whose stream could not be read (or decoded): `what` ("read", "decoded") and
// the song's reason when it has one, on standard error.
void ReportUnreadableSong(CSongInfo* song, const std::string& path, const char* what);

// Runs the song's stream scan on the calling thread, as the program's task does before a deck
// plays the song (MP3 frames are learnt this way), until the stream is ready or a step gets no
// further; true once the stream is ready.
bool ScanSongStream(CSongInfo* song);

// A song's text field for printing (PrintableText), "" when it has none.
std::string FieldText(CSongInfo* song, int id);

// Runs one overview filler over the scanned song on the calling thread as a deck load does (the same
// reader, blocks and finalisation, with automatic tempo and grid on, never giving way to a deck) for
// at most `stepLimit` steps; the filler's state at the end (COverviewFiller::kDone when it finished).
// `steps`, when given, receives the steps taken.
int32_t AnalyseSong(CSongInfo* song, int32_t stepLimit, int32_t* steps = nullptr);
