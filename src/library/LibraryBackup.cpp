/*
 * Copies library folders and single files, and replaces a folder's backup only after a full new
 * copy exists. BackupLibraryFolder builds that copy through CopyLibraryFolder under a temporary
 * name, then renames it into place. Folder copies go through CopyTree with the list of names to
 * leave out; CopyLibraryFile bypasses that list and copies the one file it is given.
 */
#include "library/LibraryBackup.h"

#include "library/FolderCopy.h"
#include "platform/FileNames.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What a library folder's copy leaves out: recordings, plug-ins, imported files, archives and media.
const NamePatterns kLeftOut = {u"Recording", u"Recording temp", u"Plugins", u"Imported", u"*.zip", u"*.rar",
                               u"*.mp3",     u"*.wav",          u"*.aif",   u"*.aiff",   u"*.m4a", u"*.aac",
                               u"*.mp4",     u"*.m4v",          u"*.avi",   u"*.mov",    u"*.mpeg", u"*.mpg",
                               u"*.flv",     u"*.ogg",          u"*.flac"};

fs::path NativePath(std::u16string_view path) { return fs::path(platform::FileNameToUtf8(path)); }

// O_NOFOLLOW refuses a source that is itself a link, and O_EXCL refuses a target that exists. In
// that second case out is negative, so the unlink below is skipped and the existing file stays.
bool CopyFileSynced(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool copied = out >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            copied = false;
            break;
        }
        // write may take fewer bytes than asked, so the rest of the buffer is offered again from
        // where it stopped.
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put <= 0) copied = false;
            done += put;
        }
    }
    if (copied) copied = ::fsync(out) == 0;
    if (out >= 0 && ::close(out) != 0) copied = false;
    ::close(in);
    // A file this call made is not left half written.
    if (!copied && out >= 0) ::unlink(to.c_str());
    return copied;
}

}  // namespace

bool CopyLibraryFile(const std::u16string& from, const std::u16string& to) { return CopyFileSynced(NativePath(from), NativePath(to)); }

bool CopyLibraryFolder(const char16_t* source, const char16_t* target) {
    if (!source || !target || !*source || !*target) return false;
    std::error_code error;
    if (!fs::is_directory(NativePath(source), error)) return false;
    const fs::path to = NativePath(target);
    // Noted before the copy, since afterwards a folder made by CopyTree looks the same as one that
    // was there. A target that existed is not removed on failure.
    const bool existed = fs::exists(to, error);
    if (CopyTree(source, target, &kLeftOut)) return true;
    // A half-made copy is never left to be taken for a library folder.
    if (!existed) fs::remove_all(to, error);
    return false;
}

bool BackupLibraryFolder(const std::u16string& libraryFolder) {
    std::error_code error;
    if (libraryFolder.empty() || !fs::is_directory(NativePath(libraryFolder), error)) return false;
    const std::u16string backup = libraryFolder + u"Backup";
    const std::u16string temp = backup + u"Temp";
    const fs::path backupPath = NativePath(backup);
    const fs::path tempPath = NativePath(temp);
    // What an earlier run left of its copy goes first.
    fs::remove_all(tempPath, error);
    // Going on with remains in place would mix old files into the new copy.
    if (error) return false;
    if (!CopyLibraryFolder(libraryFolder.c_str(), temp.c_str())) {
        fs::remove_all(tempPath, error);
        return false;
    }
    // The new backup takes the old one's place in one step; the old one is then removed.
    if (fs::exists(backupPath, error)) {
        // RENAME_EXCHANGE needs both names to exist, hence the check above. Afterwards the
        // temporary name holds the previous backup.
        if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, backupPath.c_str(), RENAME_EXCHANGE) != 0) {
            fs::remove_all(tempPath, error);
            return false;
        }
    } else if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, backupPath.c_str(), RENAME_NOREPLACE) != 0) {
        fs::remove_all(tempPath, error);
        return false;
    }
    // For a first backup nothing has this name any more, which remove_all does not treat as an
    // error. A failure here does not change the result, as the new backup is already in place; the
    // next run clears the remains.
    fs::remove_all(tempPath, error);
    return true;
}
