/*
 * Takes an exclusive flock on a per-user file without waiting and keeps the descriptor open until
 * destruction; the file itself stays behind, since the lock is what counts.
 */
#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

std::string RuntimeFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    return "/tmp";
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    mPath = RuntimeFolder() + "/velmar-" + std::to_string(::getuid()) + "-" + name + ".lock";
    mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (mFd < 0) return;  // no lock file possible: run rather than refuse
    if (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
        // After any other flock error AlreadyExists() stays false, so the program runs without a
        // lock.
        mAlreadyExists = (errno == EWOULDBLOCK);
        ::close(mFd);
        mFd = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    if (mFd >= 0) ::close(mFd);
}

}  // namespace platform
