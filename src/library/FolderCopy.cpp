/*
 * Copies a file or a folder tree, leaving out names that match a list of patterns. CopyTree first
 * counts what there is to copy and gives up when that is nothing, then hands a folder to
 * CopyFolder, which calls itself for subfolders, and a file to CopyFileOver. Types are read
 * without following links, so links are neither counted nor copied. The first failure ends the
 * copy with false, and what was copied before it stays in place.
 */
#include "library/FolderCopy.h"

#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path NativePath(std::u16string_view path) { return fs::path(platform::FileNameToUtf8(path)); }

std::u16string NameOf(const fs::path& path) { return platform::FileNameFromUtf8(path.filename().string()); }

// Both arguments must already be in lower case. Only the text after the last "*" is compared:
// "*.tmp" has a tail of 4, so "a.tmp" with 5 characters matches and ".tmp" with 4 does not.
bool MatchesPattern(const std::u16string& name, const std::u16string& pattern) {
    const size_t star = pattern.rfind(u'*');
    if (star == std::u16string::npos) return name == pattern;
    // The walk from the ends reaches the "*" only while the name still has a character left.
    const size_t tail = pattern.size() - star - 1;
    return name.size() > tail && name.compare(name.size() - tail, tail, pattern, star + 1, tail) == 0;
}

int64_t CountFiles(const fs::path& path, const NamePatterns* patterns) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Errors are not reported: an unreadable path counts as 0, and a listing that breaks off
    // returns the count so far.
    if (error) return 0;
    if (fs::is_regular_file(status)) return MatchesAnyPattern(NameOf(path), patterns) ? 0 : 1;
    if (!fs::is_directory(status)) return 0;
    int64_t count = 0;
    fs::directory_iterator it(path, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::file_status entry = fs::symlink_status(it->path(), error);
        if (error) break;
        if (fs::is_directory(entry))
            count += CountFiles(it->path(), patterns);
        else if (fs::is_regular_file(entry) && !MatchesAnyPattern(NameOf(it->path()), patterns))
            ++count;
    }
    return count;
}

bool CopyFileOver(const fs::path& from, const fs::path& to) {
    // O_NOFOLLOW makes the open fail if the file has become a link since its type was checked.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    platform::ReplacementFile out;
    bool copied = out.Create(platform::FileNameFromUtf8(to.string()));
    char buffer[65536];
    while (copied) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        // A read error or a short write, as on a full disk, clears the flag, so Commit is not
        // reached.
        if (got < 0 || std::fwrite(buffer, 1, static_cast<size_t>(got), out.File()) != static_cast<size_t>(got))
            copied = false;
    }
    // The copy keeps the source's permissions.
    struct stat info {};
    // The mask drops the set-user, set-group and sticky bits. The mode is set before Commit, so
    // the file already has it when it appears under its name.
    if (copied && ::fstat(in, &info) == 0) ::fchmod(::fileno(out.File()), info.st_mode & 0777);
    ::close(in);
    // Commit syncs the copy and puts it in place; a failed one leaves what was there.
    return copied && out.Commit();
}

bool CopyFolder(const fs::path& from, const fs::path& to, const NamePatterns* patterns) {
    std::error_code error;
    // An existing folder is not an error, so the copy merges into it. Only the last level is
    // created; the parent must exist.
    fs::create_directory(to, error);
    if (error) return false;
    fs::directory_iterator it(from, error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        const fs::path& entry = it->path();
        if (MatchesAnyPattern(NameOf(entry), patterns)) continue;
        const fs::file_status status = fs::symlink_status(entry, error);
        if (error) return false;
        // A link is never followed: it could lead out of the tree or loop.
        if (fs::is_directory(status)) {
            // A subfolder without a file to copy is not created at all.
            if (CountFiles(entry, patterns) > 0 && !CopyFolder(entry, to / entry.filename(), patterns)) return false;
        } else if (fs::is_regular_file(status)) {
            if (!CopyFileOver(entry, to / entry.filename())) return false;
        }
    }
    // A failed increment turns the iterator into the end one, which leaves the loop; the error is
    // caught here.
    return !error;
}

}  // namespace

bool MatchesAnyPattern(std::u16string_view name, const NamePatterns* patterns) {
    if (!patterns) return false;
    const std::u16string lowerName = CSongInfo::LowerCase(std::u16string(name));
    for (const std::u16string& pattern : *patterns)
        if (MatchesPattern(lowerName, CSongInfo::LowerCase(pattern))) return true;
    return false;
}

int64_t CountCopyableFiles(const std::u16string& folder, const NamePatterns* patterns) {
    if (folder.empty()) return 0;
    return CountFiles(NativePath(folder), patterns);
}

bool CopyTree(const std::u16string& source, const std::u16string& destination, const NamePatterns* patterns) {
    // A source that is absent or holds only excluded files therefore returns false before the
    // destination is touched.
    if (source.empty() || destination.empty() || CountCopyableFiles(source, patterns) == 0) return false;
    const fs::path from = NativePath(source);
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(from, error))) return CopyFolder(from, NativePath(destination), patterns);
    // For a single file the destination is the new file's full path, not the folder to put it in.
    return CopyFileOver(from, NativePath(destination));
}
