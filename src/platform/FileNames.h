// UTF-8 <-> UTF-16 conversion, and file names at the file-system boundary. The program's paths are
// UTF-16 and use "/" as their separator; the kernel's are bytes. A byte sequence that is not valid
// UTF-8 still names a file, so file names convert losslessly: each byte that is not part of a valid
// UTF-8 sequence becomes one code unit U+DC80..U+DCFF (a lone low surrogate, which valid UTF-8 never
// yields) and turns back into the same byte. Ordinary text uses the replacing form instead.
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace platform {

// The separator of the program's paths.
inline constexpr char16_t kPathSeparator = u'/';

enum class Utf8Errors {
    Replace,  // text: a bad sequence gives U+FFFD, a lone surrogate is written as U+FFFD
    Escape,   // file names: each bad byte gives U+DC00 + byte, and U+DC80..U+DCFF give the byte back
};

std::u16string Utf16FromUtf8(std::string_view bytes, Utf8Errors errors);
std::string Utf8FromUtf16(std::u16string_view text, Utf8Errors errors);

// The lossless pair for file names.
inline std::u16string FileNameFromUtf8(std::string_view bytes) { return Utf16FromUtf8(bytes, Utf8Errors::Escape); }
inline std::string FileNameToUtf8(std::u16string_view name) { return Utf8FromUtf16(name, Utf8Errors::Escape); }

// Why a file did not open.
enum class OpenFailure {
    None,
    Missing,     // nothing of that name (also an empty path, a dangling link, a missing folder)
    NotAFile,    // a folder, FIFO, device or socket
    Unreadable,  // no permission, or another error of the file system
};

// open(2) of a UTF-16 path, only when it names a regular file. The path is looked at (stat) before
// the open, so that a device is never opened at all; the open itself adds O_NONBLOCK, so that a
// FIFO put in place between the two cannot make it wait for a writer, and the open file is looked
// at again (fstat). Anything but a regular file is refused unread. O_CLOEXEC and O_NOCTTY are
// added; O_NONBLOCK is cleared again on the descriptor returned. -1 on failure (errno set), with
// the reason in `failure` when one is given. Every open of a file's contents goes through here.
int OpenRegularFile(std::u16string_view path, int flags, OpenFailure* failure = nullptr);

// fopen of a UTF-16 path through OpenRegularFile ("r", "w" or "a", with "+", "b" and "x" as fopen
// takes them); null on failure (errno set), also for an empty path.
std::FILE* OpenFile(std::u16string_view path, const char* mode, OpenFailure* failure = nullptr);

// stat (or lstat without following links) of a UTF-16 path; false on failure.
bool StatPath(std::u16string_view path, struct stat& info, bool followLinks = true);

// True when a file or folder of that path exists; when the last element holds "*" or "?" it is a
// pattern (fnmatch, "*" also matching names that begin with "."), true when an entry of the folder
// matches it.
bool PathOrPatternExists(std::u16string_view path);

// The names of a folder's entries ("." and ".." left out) in the file system's order; false when
// the folder cannot be read.
bool ListFolder(std::u16string_view path, std::vector<std::u16string>& names);

// Renames a file, never replacing one at the destination: false (errno EEXIST) when the
// destination exists, and false when the two paths lie on different volumes (errno EXDEV).
bool RenameNoReplace(std::u16string_view from, std::u16string_view to);

// Removes a file (never a folder); false when there was none or it could not be removed.
bool RemoveFile(std::u16string_view path);
// Removes a folder only when it is empty; false otherwise.
bool RemoveEmptyFolder(std::u16string_view path);

// Creates one folder level (mode 0777 before the umask); true when it was made or already is a folder.
// `made`, when given, tells whether this call made it.
bool MakeDirectory(std::u16string_view path, bool* made = nullptr);

// The path made absolute against the current folder; "." and ".." are not resolved. Empty for an
// empty path or when the current folder cannot be read.
std::u16string AbsolutePath(std::u16string_view path);

// The path with its links, "." and ".." resolved; empty when the path does not exist.
std::u16string CanonicalPath(std::u16string_view path);

// The path with each run of "/" made one and its "." elements left out, without looking at the
// disk: "/a//./b" gives "/a/b". ".." stays, and so does a closing "/" (a closing "." leaves one);
// a relative path that keeps nothing gives ".", an empty one stays empty.
std::u16string TidyPath(std::u16string_view path);
// True when TidyPath gives the path back unchanged.
bool IsTidyPath(std::u16string_view path);
// TidyPath, and each ".." taken back with the element before it when that element is a folder
// (lstat, no link followed): "/a/b/../c" gives "/a/c". After a link to a folder ".." is its
// target's parent, and after a file or a name that does not exist it names nothing, so there it
// stays, with everything before it. Links are never resolved: the result names what the path
// names, by the same folders.
std::u16string NormalPath(std::u16string_view path);

// The folder that holds the running program's file, without a closing "/"; empty when it cannot be
// read.
std::u16string ProgramFolder();

}  // namespace platform
