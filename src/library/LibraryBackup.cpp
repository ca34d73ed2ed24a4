#include "library/LibraryBackup.h"

#include "platform/FileNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kLeftOutNames = {"Recording", "Recording temp", "Plugins", "Imported"};
constexpr std::array<std::string_view, 17> kLeftOutExtensions = {".zip", ".rar", ".mp3",  ".wav", ".aif", ".aiff",
                                                                   ".m4a", ".aac", ".mp4",  ".m4v", ".avi", ".mov",
                                                                   ".mpeg", ".mpg", ".flv", ".ogg", ".flac"};

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsLeftOut(const std::string& name) {
    for (std::string_view left : kLeftOutNames)
        if (SameNoCase(name, left)) return true;
    for (std::string_view extension : kLeftOutExtensions)
        if (name.size() > extension.size() && SameNoCase(std::string_view(name).substr(name.size() - extension.size()), extension))
            return true;
    return false;
}

fs::path NativePath(std::u16string_view path) { return fs::path(platform::FileNameToUtf8(path)); }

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

bool CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directory(to, error);
    if (error) return false;
    fs::directory_iterator it(from, error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        const fs::path& entry = it->path();
        if (IsLeftOut(entry.filename().string())) continue;
        const fs::file_status status = fs::symlink_status(entry, error);
        if (error) return false;
        // A link is never followed: it could lead out of the library or loop.
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            if (!CopyTree(entry, to / entry.filename())) return false;
        } else if (fs::is_regular_file(status)) {
            if (!CopyFileSynced(entry, to / entry.filename())) return false;
        }
    }
    return !error;
}

}  // namespace

bool CopyLibraryFile(const std::u16string& from, const std::u16string& to) { return CopyFileSynced(NativePath(from), NativePath(to)); }

bool CopyLibraryFolder(const char16_t* source, const char16_t* target) {
    if (!source || !target || !*source || !*target) return false;
    std::error_code error;
    if (!fs::is_directory(NativePath(source), error)) return false;
    const fs::path to = NativePath(target);
    const bool existed = fs::exists(to, error);
    if (CopyTree(NativePath(source), to)) return true;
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
    if (error) return false;
    if (!CopyLibraryFolder(libraryFolder.c_str(), temp.c_str())) {
        fs::remove_all(tempPath, error);
        return false;
    }
    // The new backup takes the old one's place in one step; the old one is then removed.
    if (fs::exists(backupPath, error)) {
        if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, backupPath.c_str(), RENAME_EXCHANGE) != 0) {
            fs::remove_all(tempPath, error);
            return false;
        }
    } else if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, backupPath.c_str(), RENAME_NOREPLACE) != 0) {
        fs::remove_all(tempPath, error);
        return false;
    }
    fs::remove_all(tempPath, error);
    return true;
}
