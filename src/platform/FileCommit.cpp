#include "platform/FileCommit.h"

#include "platform/FileNames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string FolderOf(const std::string& native) {
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

constexpr char kTemporarySuffix[] = ".tmp";
// The random part of a temporary name.
constexpr size_t kUniqueLength = 6;

// Removes the temporary files of earlier writers of the same file that ended without removing them
// (a crash, a kill). A live writer holds a lock on its temporary file, so its file is left alone.
void RemoveStaleTemporaries(const std::string& native) {
    const std::string folder = FolderOf(native);
    const size_t slash = native.rfind('/');
    const std::string prefix = (slash == std::string::npos ? native : native.substr(slash + 1)) + ".";
    const size_t length = prefix.size() + kUniqueLength + sizeof kTemporarySuffix - 1;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != length || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(length - 4, 4, kTemporarySuffix) != 0)
            continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace

std::FILE* CreateTemporaryBeside(std::u16string_view path, std::u16string& tempPath) {
    tempPath.clear();
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    const std::string native = FileNameToUtf8(path);
    RemoveStaleTemporaries(native);
    std::string pattern = native + "." + std::string(kUniqueLength, 'X') + kTemporarySuffix;
    const int fd = ::mkostemps(pattern.data(), sizeof kTemporarySuffix - 1, O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Held until the file is closed: it marks the file as in use for RemoveStaleTemporaries.
    ::flock(fd, LOCK_EX | LOCK_NB);
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        errno = error;
        return nullptr;
    }
    tempPath = FileNameFromUtf8(pattern);
    return file;
}

void DiscardTemporaryFile(std::FILE* temp, const std::u16string& tempPath) {
    if (temp) std::fclose(temp);
    if (!tempPath.empty()) ::unlink(FileNameToUtf8(tempPath).c_str());
}

int CommitTemporaryFile(std::FILE* temp, const std::u16string& tempPath, std::u16string_view path,
                        int64_t expectedLength) {
    if (!temp || tempPath.empty() || path.empty()) {
        DiscardTemporaryFile(temp, tempPath);
        return EINVAL;
    }
    const std::string native = FileNameToUtf8(path);
    int error = 0;
    if (std::fflush(temp) != 0 || std::ferror(temp)) error = errno != 0 ? errno : EIO;
    const int fd = ::fileno(temp);
    struct stat written {};
    if (error == 0 && ::fstat(fd, &written) != 0) error = errno;
    // A short file (a full disk that only some writes noticed) must never replace the song.
    if (error == 0 && written.st_size != expectedLength) error = EIO;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    struct stat old {};
    if (error == 0 && ::stat(native.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    if (std::fclose(temp) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    const std::string nativeTemp = FileNameToUtf8(tempPath);
    if (error == 0 && ::rename(nativeTemp.c_str(), native.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(nativeTemp.c_str());
        return error;
    }
    // The rename itself made durable; the new file is in place whatever this answers.
    const int folder = ::open(FolderOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

int WriteAtAndSync(std::FILE* file, int64_t offset, const void* bytes, size_t count) {
    if (!file || offset < 0) return EINVAL;
    if (std::fflush(file) != 0) return errno != 0 ? errno : EIO;
    const int fd = ::fileno(file);
    const auto* at = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, at + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace platform
