#include "platform/ShareWork.h"

#include "platform/Threads.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace platform {

namespace {

// The parts of a ShareWork, kept by the caller and by each helper until it ends.
struct SharedWork {
    SharedWork(size_t parts, const std::function<void(size_t)>& run) : count(parts), work(&run) {}
    // Takes and runs parts until none is left to take. A part that throws ends the program: its
    // caller must not return while a helper may still call `work`.
    void Run() noexcept {
        for (size_t n; (n = next.fetch_add(1)) < count;) {
            (*work)(n);
            if (done.fetch_add(1) + 1 == count) allDone.Set();
        }
    }
    const size_t count;
    const std::function<void(size_t)>* work;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    Event allDone{true};
};

}  // namespace

void ShareWork(size_t count, size_t helpers, const char* name, const std::function<void(size_t)>& work) {
    if (count == 0) return;
    const auto shared = std::make_shared<SharedWork>(count, work);
    for (size_t n = 0; n < std::min(helpers, count - 1); ++n)
        std::thread([shared, name] {
            SetCurrentThreadName(name);
            shared->Run();
        }).detach();
    shared->Run();
    shared->allDone.Wait();
}

}  // namespace platform
