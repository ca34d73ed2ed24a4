// A lock that every thread of every process of the user shares by name: the library's journal files
// are guarded by one each, so that two processes that use the same library file take turns for every
// read, rewrite and append. It is held with flock on a lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else /tmp), named from a hash of the lock's name; the file is opened when the
// lock is taken and closed when it is let go, so an idle lock holds no descriptor, and the kernel
// lets go of it when its process ends, however it ends.
//
// Like the system mutexes it stands in for, the lock is recursive for the thread that holds it and
// excludes the other threads of its own process as well. Where no lock file can be made at all (no
// writable runtime folder) it still excludes the threads of its process, and says so once on stderr.
//
// Any thread but the audio thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class NamedLock {
public:
    explicit NamedLock(std::u16string_view name);
    // Lets go of the lock if the destroying thread still holds it.
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Waits without time-out until the calling thread holds the lock (at once when it holds it
    // already; each Acquire is matched by one Release).
    void Acquire();
    // Takes the lock when no other thread or process holds it; false otherwise, without waiting.
    bool TryAcquire();
    void Release();
    // Gives the lock another name. The calling thread holds it; a thread waiting for it takes it
    // under the new name.
    void SetName(std::u16string_view name);
    // Whether the calling thread holds the lock.
    bool IsHeldByCaller() const;
    // Whether any thread of this process holds it.
    bool IsHeld() const;

    // The lock file's path (for tests).
    std::string FilePath() const;

private:
    bool Take(bool wait);
    // Takes the file lock for the thread that now owns the lock object; false when another process
    // holds it and `wait` is clear.
    bool LockFile(bool wait);

    std::string mFilePath;
    mutable std::mutex mMutex;
    std::condition_variable mFree;
    uint64_t mOwner = 0;  // the holding thread's id, 0 when free
    uint32_t mDepth = 0;
    int mFd = -1;
};

}  // namespace platform
