/*
 * A named lock that excludes both the threads of this process and other processes. Within one
 * object, an owner thread id and a depth guarded by a mutex decide who holds it, and the owner may
 * take it repeatedly. The first take then locks a file whose name is a hash of the lock's name,
 * and the last release closes that file. Thread ownership is always won before the file lock and
 * given up after it. Where no lock file can be opened, only the exclusion between threads remains.
 */
#include "platform/NamedLock.h"

#include "platform/FileNames.h"
#include "platform/Threads.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// User 1000 without a runtime folder gets "/tmp/velmar-1000-locks". Processes exclude each other
// only if they arrive at the same path.
std::string LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime && *runtime ? runtime : "/tmp";
    return base + "/velmar-" + std::to_string(::getuid()) + "-locks";
}

// 64-bit FNV-1a from a given start; two starts give a 128-bit name, so that two library files never
// share a lock by chance.
uint64_t Fnv1a(std::string_view bytes, uint64_t hash) {
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string LockFileName(std::u16string_view name) {
    const std::string bytes = FileNameToUtf8(name);
    // Two 16-digit hashes, ".lock" and the final null need 38 characters.
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx.lock",
                  static_cast<unsigned long long>(Fnv1a(bytes, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(Fnv1a(bytes, 0x84222325CBF29CE4ull)));
    return text;
}

std::atomic<bool> gToldNoLockFile{false};

}  // namespace

NamedLock::NamedLock(std::u16string_view name) : mFilePath(LockFolder() + "/" + LockFileName(name)) {}

NamedLock::~NamedLock() {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mOwner == CurrentThreadId() && mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

// Takes effect at the next file lock; one already held stays on the old file until released.
void NamedLock::SetName(std::u16string_view name) {
    std::lock_guard<std::mutex> guard(mMutex);
    mFilePath = LockFolder() + "/" + LockFileName(name);
}

bool NamedLock::LockFile(bool wait) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        path = mFilePath;
    }
    // O_CLOEXEC matters for the lock itself: a descriptor inherited by a started program would
    // keep the file locked after our close.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ENOENT) {
        const std::string folder = path.substr(0, path.rfind('/'));
        ::mkdir(folder.c_str(), 0700);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        if (!gToldNoLockFile.exchange(true))
            std::fprintf(stderr, "Velmar DJ: no lock file can be made in %s; library files are guarded within "
                                 "this process only\n", path.c_str());
        return true;
    }
    int result;
    while ((result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Without waiting, EWOULDBLOCK means another holder and is the one failure reported as false.
    // With waiting the result is always true, so Acquire can ignore it.
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        // A file system without locks cannot exclude other processes; this process still is.
        return wait || error != EWOULDBLOCK;
    }
    std::lock_guard<std::mutex> guard(mMutex);
    mFd = fd;
    return true;
}

bool NamedLock::Take(bool wait) {
    const uint64_t self = CurrentThreadId();
    std::unique_lock<std::mutex> guard(mMutex);
    if (mOwner == self) {
        ++mDepth;
        return true;
    }
    // Owner 0 means free. A try that gets past this line finds the wait below already satisfied.
    if (!wait && mOwner != 0) return false;
    mFree.wait(guard, [this] { return mOwner == 0; });
    mOwner = self;
    mDepth = 1;
    // The file lock is waited for outside the mutex: the other threads only ever look at the owner.
    guard.unlock();
    if (LockFile(wait)) return true;
    // Reached only by a failed try. Threads may have begun waiting while this one was briefly the
    // owner, so one has to be woken.
    guard.lock();
    mOwner = 0;
    mDepth = 0;
    mFree.notify_one();
    return false;
}

void NamedLock::Acquire() { Take(true); }

bool NamedLock::TryAcquire() { return Take(false); }

// Calls from a thread that is not the owner are ignored. After two Acquires the first Release only
// lowers the depth to 1 and keeps both locks.
void NamedLock::Release() {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mOwner != CurrentThreadId() || mDepth == 0) return;
    if (--mDepth > 0) return;
    if (mFd >= 0) {
        // Closing the only descriptor of the lock file lets go of the file lock.
        ::close(mFd);
        mFd = -1;
    }
    mOwner = 0;
    mFree.notify_one();
}

bool NamedLock::IsHeldByCaller() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mOwner == CurrentThreadId();
}

std::string NamedLock::FilePath() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFilePath;
}

bool NamedLock::IsHeld() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mOwner != 0;
}

}  // namespace platform
