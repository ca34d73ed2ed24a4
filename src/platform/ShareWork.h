// Work shared out over threads for a moment: the parts of one task, each run on whichever thread
// takes it first.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Helper threads kept for the shares of work asked of them: each starts at the first share that
// needs it, then sleeps between shares (a woken sleeper gets the processor sooner than a new thread
// on a busy system, and costs no thread made and ended per share), and all end when the kept helpers
// are destroyed, which waits for the parts under way on them.
class KeptHelpers {
public:
    KeptHelpers() = default;
    ~KeptHelpers();
    KeptHelpers(const KeptHelpers&) = delete;
    KeptHelpers& operator=(const KeptHelpers&) = delete;

    // Runs `work(n)` for each n below `count`, on the calling thread and on up to `helpers` of the
    // kept threads (named `name` while on it), each n on whichever thread takes it first; returns
    // once every n is done. The caller never waits for a helper to start or to come free from other
    // work (a busy system may run one late, when nothing is left to take), only for the parts under
    // way on one; a helper that finds nothing left goes back to sleep without touching `work`.
    // `work` must not throw.
    void Share(size_t count, size_t helpers, const char* name, const std::function<void(size_t)>& work);

private:
    struct Task;
    void Serve();

    std::mutex mMutex;
    std::condition_variable mWake;
    // One entry for each helper a share asked for and none has taken yet.
    std::deque<std::shared_ptr<Task>> mTickets;
    std::vector<std::thread> mThreads;
    bool mStopping = false;
    // The process the threads run in: a child forked from it has none of them.
    pid_t mProcess = 0;
};

// KeptHelpers::Share on the program's own kept helpers, which end at its exit.
void ShareWork(size_t count, size_t helpers, const char* name, const std::function<void(size_t)>& work);

}  // namespace platform
