#include "platform/FileReplace.h"

#include "platform/FileNames.h"

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A temporary name is the file's name, this infix and kUniqueLength letters and digits.
constexpr std::string_view kInfix = ".tmp-";
constexpr size_t kUniqueLength = 6;

// The folder of a UTF-8 path ("." for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolderAt(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

// Whether `name` is a temporary name made for the file whose name and infix are `prefix`.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kUniqueLength || name.substr(0, prefix.size()) != prefix) return false;
    for (const char c : name.substr(prefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

void RemoveStale(const std::string& path) {
    const std::string folder = FolderOf(path);
    const size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(kInfix);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTemporaryName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) {
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // A writer that is alive holds the lock; a dead writer's lock went with it.
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Locks the new file; false when a sweep removed its name before the lock was taken. On a file
// system without locks the file stays unlocked (and no sweep there removes anything).
bool LockNewFile(int fd, const std::string& path) {
    int result;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) return true;
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

}  // namespace

ReplacementFile::~ReplacementFile() { Discard(); }

bool ReplacementFile::Create(std::u16string_view target) {
    Discard();
    mError = 0;
    const std::string base = FileNameToUtf8(target);
    if (base.empty()) return Fail(ENOENT);
    RemoveStale(base);
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string path = base;
        path += kInfix;
        path.append(kUniqueLength, 'X');
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return Fail(errno);
        if (!LockNewFile(fd, path)) {
            ::close(fd);
            continue;
        }
        mFile = ::fdopen(fd, "w+b");
        if (!mFile) {
            const int error = errno;
            ::unlink(path.c_str());
            ::close(fd);
            return Fail(error);
        }
        mPath = FileNameFromUtf8(path);
        mTarget = target;
        return true;
    }
    return Fail(EAGAIN);
}

bool ReplacementFile::CreateAt(std::u16string_view target, std::u16string_view temporary) {
    Discard();
    mError = 0;
    if (target.empty() || temporary.empty() || target == temporary) return Fail(EINVAL);
    // What a dead writer left under the name goes first; a link put there is removed, never
    // followed, so the new version is written nowhere but beside the file.
    ::unlink(FileNameToUtf8(temporary).c_str());
    const int fd = OpenRegularFile(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) return Fail(errno);
    mFile = ::fdopen(fd, "w+b");
    if (!mFile) {
        const int error = errno;
        ::close(fd);
        ::unlink(FileNameToUtf8(temporary).c_str());
        return Fail(error);
    }
    mPath = temporary;
    mTarget = target;
    return true;
}

bool ReplacementFile::Fail(int error) {
    mError = error != 0 ? error : EIO;
    Discard();
    return false;
}

void ReplacementFile::Discard() {
    if (mFile) {
        // Removed while still locked: once unlocked, a sweep may take whatever the name holds.
        ::unlink(FileNameToUtf8(mPath).c_str());
        std::fclose(mFile);
    }
    mFile = nullptr;
    mPath.clear();
    mTarget.clear();
}

bool ReplacementFile::Commit(int64_t expectedLength) {
    if (!mFile) return Fail(EINVAL);
    const std::string path = FileNameToUtf8(mPath);
    const std::string target = FileNameToUtf8(mTarget);
    const int fd = ::fileno(mFile);
    errno = 0;
    if (std::fflush(mFile) != 0 || std::ferror(mFile)) return Fail(errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0) return Fail(errno);
    // A short file (a full disk that only some writes noticed) must never replace the old one.
    if (expectedLength != kAnyLength && written.st_size != expectedLength) return Fail(EIO);
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    if (::fsync(fd) != 0) return Fail(errno);
    // Renamed while still locked, so that no sweep can take the new file in between.
    if (::rename(path.c_str(), target.c_str()) != 0) return Fail(errno);
    std::fclose(mFile);
    mFile = nullptr;
    mPath.clear();
    mTarget.clear();
    // The rename itself made durable; the new file is in place whatever this answers.
    SyncFolderAt(FolderOf(target));
    return true;
}

void RemoveStaleReplacements(std::u16string_view target) {
    const std::string path = FileNameToUtf8(target);
    if (!path.empty()) RemoveStale(path);
}

bool IsReplacementName(std::u16string_view name) {
    if (name.size() <= kInfix.size() + kUniqueLength) return false;
    const std::u16string_view unique = name.substr(name.size() - kUniqueLength);
    const std::u16string_view infix = name.substr(name.size() - kUniqueLength - kInfix.size(), kInfix.size());
    for (size_t i = 0; i < kInfix.size(); ++i)
        if (infix[i] != static_cast<char16_t>(kInfix[i])) return false;
    for (const char16_t c : unique)
        if (c > 0x7F || !std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

bool SyncFolder(std::u16string_view folder) { return !folder.empty() && SyncFolderAt(FileNameToUtf8(folder)); }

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
