#include "platform/ShareWork.h"

#include "platform/Threads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace platform {

// The parts of a share, kept by the caller and by each helper that took one of its tickets until
// it ends.
struct KeptHelpers::Task {
    Task(size_t parts, const char* threadName, const std::function<void(size_t)>& run)
        : count(parts), name(threadName), work(&run) {}
    // Takes and runs parts until none is left to take. A part that throws ends the program: its
    // caller must not return while a helper may still call `work`.
    void Run() noexcept {
        for (size_t n; (n = next.fetch_add(1)) < count;) {
            (*work)(n);
            if (done.fetch_add(1) + 1 == count) allDone.Set();
        }
    }
    const size_t count;
    const char* const name;
    const std::function<void(size_t)>* work;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    Event allDone{true};
};

KeptHelpers::~KeptHelpers() {
    {
        const std::lock_guard lock(mMutex);
        mStopping = true;
        mTickets.clear();
    }
    mWake.notify_all();
    for (std::thread& thread : mThreads) {
        if (mProcess == ::getpid())
            thread.join();
        else
            thread.detach();
    }
}

void KeptHelpers::Share(size_t count, size_t helpers, const char* name, const std::function<void(size_t)>& work) {
    if (count == 0) return;
    const auto task = std::make_shared<Task>(count, name, work);
    const size_t wanted = std::min(helpers, count - 1);
    if (wanted > 0) {
        {
            const std::lock_guard lock(mMutex);
            if (mThreads.empty()) mProcess = ::getpid();
            // A thread is started only when fewer are kept than this share asks for: a share made
            // while others hold them runs on fewer, not on threads made for it.
            while (mThreads.size() < wanted) mThreads.emplace_back([this] { Serve(); });
            mTickets.insert(mTickets.end(), wanted, task);
        }
        for (size_t n = 0; n < wanted; ++n) mWake.notify_one();
    }
    task->Run();
    task->allDone.Wait();
    if (wanted > 0) {
        // Tickets no helper took in time are dropped, so that none wakes for a share already done.
        const std::lock_guard lock(mMutex);
        std::erase(mTickets, task);
    }
}

void KeptHelpers::Serve() {
    const char* named = nullptr;
    std::unique_lock lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStopping || !mTickets.empty(); });
        if (mStopping) return;
        const std::shared_ptr<Task> task = std::move(mTickets.front());
        mTickets.pop_front();
        lock.unlock();
        if (task->name != named) {
            named = task->name;
            SetCurrentThreadName(named);
        }
        task->Run();
        lock.lock();
    }
}

void ShareWork(size_t count, size_t helpers, const char* name, const std::function<void(size_t)>& work) {
    static KeptHelpers helpersOfProgram;
    helpersOfProgram.Share(count, helpers, name, work);
}

}  // namespace platform
