// A test process that crashes on any of its threads prints the crashing thread's return addresses,
// a stack overflow included; each thread's signal stack goes with the thread.
#include "platform/Threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

volatile int gDepthLimit = 1 << 30;

// Recurses until the stack runs out; each frame keeps a kilobyte of its own, in use after the call
// (so that the recursion cannot become a loop).
__attribute__((noinline)) int Deeper(int depth) {
    volatile char frame[1024];
    frame[depth % 1024] = 1;
    if (depth >= gDepthLimit) return 0;
    const int below = Deeper(depth + 1);
    asm volatile("" : : "r"(frame) : "memory");
    return below + frame[depth % 1024];
}

int* volatile gNowhere = nullptr;

__attribute__((noinline)) void WriteThroughNull() { *gNowhere = 1; }

// The frames of the report whose return address lies within `length` bytes after the function's
// start, by their offsets in the function's module (module(+0x...) or module(symbol+0x...) [0x...]).
int FramesIn(const std::string& report, void* function, uintptr_t length) {
    Dl_info info{};
    if (!dladdr(function, &info) || !info.dli_fbase) return -1;
    const uintptr_t start = reinterpret_cast<uintptr_t>(function);
    int count = 0;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.rfind('[');
        if (open == std::string::npos) continue;
        const uintptr_t address = std::strtoull(line.c_str() + open + 1, nullptr, 16);
        if (address > start && address <= start + length) ++count;
    }
    return count;
}

struct CrashCase {
    const char* name;
    std::function<void()> crash;  // on a thread of its own
    void* function;               // where the crash happens
    int frames;                   // at least so many of the report's frames lie in it
};

// Each crash, on a thread the test starts, ends the process with its signal after the report, which
// holds the crashing thread's frames. (The death test's child is forked, so its functions lie where
// the parent's do.)
TEST(CrashTraceDeathTest, ACrashOnAWorkerThreadPrintsItsFrames) {
    const CrashCase cases[] = {
        {"stack overflow on a std::thread", [] { std::thread([] { Deeper(0); }).join(); },
         reinterpret_cast<void*>(&Deeper), 40},
        {"stack overflow on the program's own thread", [] {
             platform::Thread thread;
             thread.Create([] { Deeper(0); }, false);
             thread.Join();
         },
         reinterpret_cast<void*>(&Deeper), 40},
        {"write through null on a worker", [] { std::thread(WriteThroughNull).join(); },
         reinterpret_cast<void*>(&WriteThroughNull), 1},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.crash(), ::testing::KilledBySignal(SIGSEGV),
                    ::testing::AllOf(::testing::HasSubstr("test process crashed: SIGSEGV"),
                                     ::testing::ResultOf([&c](const std::string& report) {
                                         return FramesIn(report, c.function, 256);
                                     }, ::testing::Ge(c.frames))));
    }
}

// The process's size in kB, from the kernel's account.
long VirtualSizeKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
    return -1;
}

// Threads that ended, by returning or by pthread_exit, leave no signal stack behind: 300 threads'
// stacks would add 19 MB to the process.
TEST(CrashTraceTest, AThreadsSignalStackGoesWithTheThread) {
    struct Ending {
        const char* name;
        void* (*body)(void*);
    };
    const Ending endings[] = {
        {"returns", [](void*) -> void* { return nullptr; }},
        {"pthread_exit", [](void*) -> void* { pthread_exit(nullptr); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const auto runThreads = [&](int count) {
            for (int i = 0; i < count; ++i) {
                pthread_t thread;
                ASSERT_EQ(pthread_create(&thread, nullptr, ending.body, nullptr), 0);
                ASSERT_EQ(pthread_join(thread, nullptr), 0);
            }
        };
        runThreads(4);  // the C library's own caches of stacks and heaps are made
        const long before = VirtualSizeKb();
        runThreads(300);
        const long after = VirtualSizeKb();
        ASSERT_GT(before, 0);
        EXPECT_LT(after - before, 4096) << "kB";
    }
}

#else

TEST(CrashTraceDeathTest, ACrashOnAWorkerThreadPrintsItsFrames) {
    GTEST_SKIP() << "the sanitizers print their own report of a crash";
}

#endif

}  // namespace
