/*
 * Carries the program's UTF-16 paths to the POSIX file calls and brings names back. The two
 * converters at the top do the translation, with DecodeStep and AppendUtf8 handling one code point
 * at a time, and the functions that touch the disk pass their paths through them in the lossless
 * form. Opening runs from OpenFile through OpenRegularFile, and both report a failure through
 * Refuse, which sets the reason and errno together. The two folder listings share one directory
 * loop, and TidyPath and NormalPath share JoinElements, which looks at the disk only for
 * NormalPath. An empty path is turned away before any system call.
 */
#include "platform/FileNames.h"
#include "platform/FolderEntries.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// One step of strict UTF-8 decoding (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF). On success `length` is the sequence's size; on failure it is the size of the longest
// valid beginning of a sequence (at least 1), which the replacing form turns into one U+FFFD.
bool DecodeStep(const unsigned char* p, size_t left, uint32_t& codePoint, size_t& length) {
    // Reads p[0] unconditionally, so `left` must be at least 1; the loop in Utf16FromUtf8
    // guarantees that.
    const unsigned char lead = p[0];
    length = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return true;
    }
    size_t need;
    // The range allowed for the next byte. Only the second byte of a sequence is ever narrowed: E0
    // and F0 raise the lower bound to shut out overlong forms, ED lowers the upper one to shut out
    // surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // 80..C1 and F5..FF cannot begin a sequence; `length` is still 1, so the caller moves past
        // this one byte.
        return false;
    }
    for (size_t i = 1; i <= need; ++i) {
        // The bound is tested before p[i] is read, so a sequence cut off by the end of the input
        // fails without reading past it. E2 82 at the end fails at i = 2 with `length` 2, and the
        // replacing form then gives one U+FFFD for both bytes.
        if (i >= left || p[i] < low || p[i] > high) return false;
        codePoint = (codePoint << 6) | (p[i] & 0x3F);
        // From the third byte on, the full continuation range applies again.
        low = 0x80;
        high = 0xBF;
        length = i + 1;
    }
    return true;
}

// Appends one code point in the shortest form, six bits to each continuation byte: U+20AC gives E2
// 82 AC. It checks nothing, so the caller must not pass a surrogate or a value above U+10FFFF.
void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view bytes, Utf8Errors errors) {
    std::u16string out;
    // Enough for every input: a sequence never gives more code units than it has bytes, four bytes
    // giving at most two units.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        uint32_t c = 0;
        size_t length = 0;
        if (DecodeStep(p + i, bytes.size() - i, c, length)) {
            if (c >= 0x10000) {
                // A surrogate pair carries 20 bits, so 0x10000 comes off first. U+1F600 leaves
                // 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give
                // DE00.
                c -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (c >> 10));
                out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else {
                out += static_cast<char16_t>(c);
            }
        } else if (errors == Utf8Errors::Escape) {
            // Each byte on its own, so that the next one may start a valid sequence.
            length = 1;
            // The byte is at least 0x80 here, because DecodeStep accepts all of ASCII, so the unit
            // lies in U+DC80..U+DCFF and cannot be mistaken for decoded text.
            out += static_cast<char16_t>(0xDC00 + p[i]);
        } else {
            out += u'\xFFFD';
        }
        i += length;
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text, Utf8Errors errors) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t c = text[i];
        // Pairs are tested before lone surrogates, so a low unit that follows a high one belongs
        // to the pair and is not taken for an escaped byte. D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u), out);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // U+DC00..U+DC7F would stand for ASCII bytes, which decoding never escapes; they
            // become U+FFFD like any other lone surrogate, even in the file name form.
            if (errors == Utf8Errors::Escape && c >= 0xDC80 && c <= 0xDCFF)
                out += static_cast<char>(c - 0xDC00);
            else
                AppendUtf8(0xFFFD, out);
        } else {
            AppendUtf8(c, out);
        }
    }
    return out;
}

namespace {

// Sorts an errno of stat or open into the reasons that callers tell apart; a code not listed
// counts as Unreadable.
OpenFailure FailureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return OpenFailure::Missing;
        // A folder opened for writing, and a FIFO or device without its other end or driver.
        case EISDIR:
        case ENXIO:
        case ENODEV:
            return OpenFailure::NotAFile;
        default:
            return OpenFailure::Unreadable;
    }
}

// Ends a failed open: it stores the reason if one was asked for, sets errno last, and returns -1
// for the caller to hand on. Callers that close a descriptor first save the error and pass it in,
// since close may change errno.
int Refuse(int error, OpenFailure why, OpenFailure* failure) {
    if (failure) *failure = why;
    errno = error;
    return -1;
}

}  // namespace

int OpenRegularFile(std::u16string_view path, int flags, OpenFailure* failure) {
    if (failure) *failure = OpenFailure::None;
    if (path.empty()) return Refuse(ENOENT, OpenFailure::Missing, failure);
    const std::string native = FileNameToUtf8(path);
    struct stat info {};
    if (::stat(native.c_str(), &info) == 0) {
        // errno is chosen here because stat itself succeeded and left no error to report.
        if (!S_ISREG(info.st_mode))
            return Refuse(S_ISDIR(info.st_mode) ? EISDIR : ENODEV, OpenFailure::NotAFile, failure);
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        // The only stat failure that goes on to the open is a missing name with O_CREAT, where the
        // file is about to be made.
        const int error = errno;
        return Refuse(error, FailureOf(error), failure);
    }
    const int fd = ::open(native.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int error = errno;
        return Refuse(error, FailureOf(error), failure);
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Refuse(ENODEV, OpenFailure::NotAFile, failure);
    }
    const int status = ::fcntl(fd, F_GETFL);
    // Only this flag is taken out; the other status flags, such as O_APPEND, stay as the open set
    // them.
    if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

std::FILE* OpenFile(std::u16string_view path, const char* mode, OpenFailure* failure) {
    if (failure) *failure = OpenFailure::None;
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        Refuse(EINVAL, OpenFailure::Unreadable, failure);
        return nullptr;
    }
    // The "+" counts wherever it stands in the mode, so "r+b" and "rb+" open alike.
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    // With "r" an "x" is ignored, because O_EXCL has a defined meaning only together with O_CREAT.
    if (mode[0] != 'r' && std::strchr(mode, 'x')) flags |= O_EXCL;
    const int fd = OpenRegularFile(path, flags, failure);
    if (fd < 0) return nullptr;
    const char* const streamModes[2][3] = {{"r", "w", "a"}, {"r+", "w+", "a+"}};
    // The row is picked by "+", the column by the first letter. "b" and "x" are left out: the open
    // has already dealt with "x", and "b" changes nothing on POSIX. fdopen does not truncate for
    // "w"; O_TRUNC did that.
    std::FILE* file = ::fdopen(fd, streamModes[update][mode[0] == 'r' ? 0 : mode[0] == 'w' ? 1 : 2]);
    if (!file) {
        const int error = errno;
        ::close(fd);
        Refuse(error, OpenFailure::Unreadable, failure);
    }
    return file;
}

bool StatPath(std::u16string_view path, struct stat& info, bool followLinks) {
    if (path.empty()) return false;
    const std::string native = FileNameToUtf8(path);
    return (followLinks ? ::stat(native.c_str(), &info) : ::lstat(native.c_str(), &info)) == 0;
}

bool PathOrPatternExists(std::u16string_view path) {
    if (path.empty()) return false;
    const std::string native = FileNameToUtf8(path);
    const size_t slash = native.rfind('/');
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    // Only the last element can be a pattern; wildcards in the folders before it are taken
    // literally. A "[" alone does not make a pattern, but fnmatch gives it its bracket meaning
    // once "*" or "?" is present.
    if (name.find_first_of("*?") == std::string::npos) {
        struct stat info {};
        return ::stat(native.c_str(), &info) == 0;
    }
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (::fnmatch(name.c_str(), entry->d_name, 0) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

namespace {

// Calls the function with each entry of the folder but "." and "..", and the open folder.
template <class Function>
bool ForEachFolderEntry(std::u16string_view path, Function&& function) {
    if (path.empty()) return false;
    DIR* dir = ::opendir(FileNameToUtf8(path).c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        function(*entry, dir);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

bool ListFolder(std::u16string_view path, std::vector<std::u16string>& names) {
    // Cleared before the folder is opened, so a failure leaves an empty list, not the previous
    // one.
    names.clear();
    return ForEachFolderEntry(path, [&](const dirent& entry, DIR*) { names.push_back(FileNameFromUtf8(entry.d_name)); });
}

bool ListFolderEntries(std::u16string_view path, std::vector<FolderEntry>& entries) {
    entries.clear();
    return ForEachFolderEntry(path, [&](const dirent& entry, DIR* dir) {
        bool isFolder = entry.d_type == DT_DIR;
        // The type in the entry saves a stat for most names, but some file systems do not fill it
        // in, and for a link it tells nothing about the target. fstatat without flags follows the
        // link, so a link to a folder counts as a folder and a dangling one does not.
        if (entry.d_type == DT_UNKNOWN || entry.d_type == DT_LNK) {
            struct stat info {};
            isFolder = ::fstatat(::dirfd(dir), entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back(FolderEntry{FileNameFromUtf8(entry.d_name), isFolder});
    });
}

bool MakeDirectory(std::u16string_view path, bool* made) {
    if (made) *made = false;
    if (path.empty()) return false;
    if (::mkdir(FileNameToUtf8(path).c_str(), 0777) == 0) {
        if (made) *made = true;
        return true;
    }
    struct stat info {};
    // errno is tested first, before StatPath can change it. StatPath follows links here, so an
    // existing link to a folder is accepted, while a file of that name gives false.
    return errno == EEXIST && StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool RemoveFile(std::u16string_view path) {
    // A link is removed itself; its target stays.
    return !path.empty() && ::unlink(FileNameToUtf8(path).c_str()) == 0;
}

bool RemoveEmptyFolder(std::u16string_view path) {
    return !path.empty() && ::rmdir(FileNameToUtf8(path).c_str()) == 0;
}

bool RenameNoReplace(std::u16string_view from, std::u16string_view to) {
    if (from.empty() || to.empty()) return false;
    const std::string source = FileNameToUtf8(from), destination = FileNameToUtf8(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors can mean that the flag or the call is not supported. Others, such as
    // EEXIST or EXDEV, are final answers and stay in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a second link fails on an existing destination.
    if (::link(source.c_str(), destination.c_str()) != 0) return false;
    ::unlink(source.c_str());
    return true;
}

std::u16string AbsolutePath(std::u16string_view path) {
    if (path.empty()) return {};
    if (path.front() == kPathSeparator) return std::u16string(path);
    // With a null buffer getcwd allocates the result to fit, so it must be released with free.
    std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
    if (!current) return {};
    std::u16string result = FileNameFromUtf8(current.get());
    // The root already ends in the separator: from "/" the name "a" gives "/a", not "//a".
    if (result.empty() || result.back() != kPathSeparator) result += kPathSeparator;
    return result.append(path);
}

std::u16string CanonicalPath(std::u16string_view path) {
    if (path.empty()) return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(FileNameToUtf8(path).c_str(), nullptr),
                                                         &std::free);
    return resolved ? FileNameFromUtf8(resolved.get()) : std::u16string();
}

namespace {

// TidyPath, and NormalPath with `parents`.
std::u16string JoinElements(std::u16string_view path, bool parents) {
    if (path.empty()) return {};
    const bool absolute = path.front() == kPathSeparator;
    std::u16string result = absolute ? u"/" : u"";
    // Where each element that a ".." may take back begins (its separator included).
    std::vector<size_t> starts;
    bool closing = false;
    // Runs up to and including path.size(), so a path ending in "/" yields a last empty element,
    // which is what leaves `closing` set.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(kPathSeparator, start);
        if (end == std::u16string_view::npos) end = path.size();
        const std::u16string_view element = path.substr(start, end - start);
        start = end + 1;
        // A path that ends in a folder's own name ("/", "." or a resolved "..") keeps a closing "/".
        closing = true;
        if (element.empty() || element == u".") continue;
        if (parents && element == u"..") {
            // The `absolute` test matters: a relative result such as "a" also has length 1, but
            // its ".." can be taken back.
            if (result.size() == 1 && absolute) continue;  // the root is its own parent
            struct stat info {};
            if (!starts.empty() && StatPath(result, info, false) && S_ISDIR(info.st_mode)) {
                // For "/a/b/../c" the starts are 1 and 2; the ".." cuts "/a/b" back to length 2,
                // "/a", and "c" then gives "/a/c".
                result.resize(starts.back());
                starts.pop_back();
                continue;
            }
            // A link, a file or nothing: ".." stays, and what comes before it is no longer taken back.
            starts.clear();
        }
        closing = false;
        // Measured before the separator is added, so that cutting back to it drops the separator
        // too, except the root's own.
        const size_t before = result.size();
        if (!result.empty() && result.back() != kPathSeparator) result += kPathSeparator;
        result += element;
        // A kept ".." is no folder name that a later ".." could cancel, so "../.." stays whole.
        if (element != u"..") starts.push_back(before);
    }
    // Reached with nothing kept by a relative path such as "./", or "a/.." when "a" is a folder;
    // an empty string would no longer name the current folder.
    if (result.empty()) return u".";
    if (closing && result.back() != kPathSeparator) result += kPathSeparator;
    return result;
}

}  // namespace

std::u16string TidyPath(std::u16string_view path) { return JoinElements(path, false); }

bool IsTidyPath(std::u16string_view path) {
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(kPathSeparator, start);
        if (end == std::u16string_view::npos) end = path.size();
        // The empty elements before a leading "/" and after a closing one are allowed: "/a/"
        // passes, "/a//b" fails on the element between the two separators. A path that is just "."
        // passes as well.
        const std::u16string_view element = path.substr(start, end - start);
        // A "." element, or an empty one inside the path (a run of separators).
        if ((element == u"." && path.size() > 1) || (element.empty() && start != 0 && end != path.size())) return false;
        start = end + 1;
    }
    return true;
}

std::u16string NormalPath(std::u16string_view path) { return JoinElements(path, true); }

std::u16string ProgramFolder() {
    // On Linux this link leads to the running executable, so the result does not depend on the
    // current folder or on how the program was started.
    const std::u16string program = CanonicalPath(u"/proc/self/exe");
    const size_t slash = program.rfind(kPathSeparator);
    return slash == std::u16string::npos ? std::u16string() : program.substr(0, slash);
}

}  // namespace platform
