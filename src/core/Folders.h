// Folders and paths: where the program keeps its files, and the file-system chores that several
// subsystems share. The data folder lives in the user's Music folder; every volume (a mount point,
// in place of a drive) keeps its library in a library folder - the data folder for the volume that
// holds it, a folder at the volume's root for every other one - with fixed subfolders for history,
// sessions, crates, subcrates, smart crates and video subcrates. Also here: the start-up drive scan,
// the shell operations (show, open, move, delete, trash), file tests and sizes, the operating-system
// text and the test whether a song is free to be touched on disk.
//
// Paths are UTF-16 with "/" separators; a volume root ends with "/", and a library folder path is
// the root followed directly by the folder name. The data folder path is set once by
// InitAppDataFolder on the GUI thread before other threads exist and only read afterwards; the
// other functions keep no state and may be called from any thread. Nothing here shows a message:
// failures are a false or empty result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CSongInfo;

// Folder names, in the order they are tried.
inline constexpr std::u16string_view kOldDataFolderName = u"Plovastrind";
inline constexpr std::u16string_view kDataFolderName = u"_Velmar_";
inline constexpr std::u16string_view kLibraryFolderName = u"_Velmar_";
inline constexpr std::u16string_view kOldLibraryFolderName = u"_Plovastrind_";
inline constexpr std::u16string_view kHiddenLibraryFolderName = u".Plovastrind";

// Paths must fit this many units with their terminator where a caller's buffer holds them.
inline constexpr uint32_t kMaxPathUnits = 2048;

// --- Folders -------------------------------------------------------------------------------------

// The user's Music folder (never created); false when there is none or it does not fit kMaxPathUnits.
bool GetMyMusicFolder(std::u16string& folder);

// Sets the data folder: "Plovastrind" in the Music folder when that exists, else "_Velmar_" there;
// without a Music folder the bare relative name "Plovastrind".
void InitAppDataFolder();

// The data folder path, created when missing. False when the path is shorter than 2 units or the
// buffer cannot hold it with its terminator (the buffer is then untouched).
bool GetAppDataFolder(char16_t* buffer, uint32_t size);
bool GetAppDataFolder(std::u16string& folder);

// True when the data folder path begins with the given path (case counts) and both lie on the same
// volume, so that of nested volumes ("/" and "/home/") only the one that holds the data folder
// answers true. False for a null or empty path or without a data folder.
bool IsInAppDataFolder(const char16_t* path);

// The library folder of the volume with this root: the data folder for the volume that holds it;
// otherwise root + "_Velmar_" when it exists, else root + "_Plovastrind_" when it exists, else, when
// only root + ".Plovastrind" exists, that old folder copied to "_Plovastrind_" (the old one when the
// copy fails); with none of them "_Plovastrind_". With `create` the chosen folder is made when
// missing (one level). `outName` receives the chosen name at a volume root. Empty for a null root.
std::u16string GetLibraryFolder(const char16_t* root, bool create, std::u16string* outName = nullptr);

// The library folder's subfolders, each made when missing and `create` is set. Only the last level
// is made: a missing "History" makes the sessions folder fail, which then shows in the file
// operation that follows.
std::u16string GetHistoryFolder(const char16_t* root, bool create);
std::u16string GetCratesFolder(const char16_t* root, bool create);
std::u16string GetSubcratesFolder(const char16_t* root, bool create);
std::u16string GetSmartCratesFolder(const char16_t* root, bool create);
std::u16string GetSessionsFolder(const char16_t* root);  // the library folder made, "History/Sessions" made
std::u16string GetVideoSubcratesFolder(const char16_t* root, bool create);  // "Subcrates/Videos"

// A copy of a byte path with the separator appended.
std::string AppendPathSeparator(std::string_view path);

// --- Drives --------------------------------------------------------------------------------------

// Registers every volume of the mount table with the library (a drive container each, whose thread
// loads the volume's library); nothing while the database manager does not exist.
void ScanDrives();

// --- Files ---------------------------------------------------------------------------------------

bool FileExists(const char16_t* path);  // a regular file (no folder, FIFO or device) that opens for reading
// A file or folder of that path exists; a last path element with "*" or "?" is a pattern, true when
// any entry of the folder matches it.
bool PathExists(const char16_t* path);
uint64_t GetFileSize64(const char16_t* path);  // 0 when it cannot be opened or measured
void MakeFileWritable(const char16_t* path);   // gives the owner read and write permission when missing

bool MoveToRecycleBin(const char16_t* path);  // to the desktop's trash, silently; errno says why not
bool ShellDeleteFile(const char16_t* path);   // a file or folder tree, for good
// Moves a file or folder, replacing a file at the destination; false when either path does not fit
// kMaxPathUnits with its terminator.
bool ShellMoveFile(const char16_t* from, const char16_t* to);

// Shows the file selected in the file manager.
bool ShowInExplorer(const char16_t* path);
// Opens an existing file with the user's application for it; false for a path that does not exist.
bool ShellOpenFile(const char16_t* path);
// Opens a web page in the browser; false for anything but an http or https address.
bool OpenUrl(const char* utf8Address);

// The text percent-escaped as one URL segment: everything but letters, digits and "-._~" is written
// as %XX of its UTF-8 bytes.
std::u16string EscapeUrl(std::u16string_view text);
// The same escaping of UTF-8 bytes (every byte but letters, digits and "-._~" as %XX).
std::string EscapeUrlBytes(std::string_view bytes);
std::u16string PrependQuote(std::u16string_view text);

// --- System and songs ------------------------------------------------------------------------------

// The program never runs on those Windows versions.
constexpr bool IsWindowsVista() { return false; }
constexpr bool IsWindows7() { return false; }
// The running kernel as "<system> (<release>, Build: <version> )"; empty when it cannot be read.
std::u16string GetOsVersionText();

// False when a deck, a sample-player slot or the tag writer holds the song (each asked only while
// its manager exists); true otherwise. Callers ask it before they move, rename or rewrite a file.
bool IsSongIdle(CSongInfo* song);
