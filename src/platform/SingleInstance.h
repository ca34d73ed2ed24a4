// The single-instance lock: a per-user lock file held with flock for the life of the process.
// Made during start-up on the main thread; the kernel drops the lock when the process ends,
// however it ends.
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    // `name` is the lock's system-wide name; the file lives in the user's runtime folder.
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when another process holds the lock.
    bool AlreadyExists() const { return mAlreadyExists; }
    const std::string& Path() const { return mPath; }

private:
    int mFd = -1;
    bool mAlreadyExists = false;
    std::string mPath;
};

}  // namespace platform
