// Child processes for the tests that need one: a writer to kill mid-write, or a process that file
// permissions bind. A child is a fork of the test process, made while every other thread of the
// test sleeps (see Fork); it ends with _exit and never returns into the test framework.
#pragma once

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testprocess {

// The exit code of a child that could not take the unprivileged user.
inline constexpr int kNoUnprivilegedUser = 77;
// The user and group "nobody".
inline constexpr uid_t kUnprivilegedId = 65534;

// Whether every other thread of this process waits in the kernel now (or has ended).
inline bool OtherThreadsSleep() {
    const std::string self = std::to_string(::gettid());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // it ended meanwhile
        // The state follows the thread's name, which is in parentheses and may hold any byte.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        const char state = line[close + 2];
        if (state != 'S' && state != 'Z' && state != 'X') return false;
    }
    return true;
}

// Forks a child that runs body and exits with 0 when none of its expectations failed, else 1. The
// child's pid, or -1 when none could be made. The child inherits what the test recorded before the
// fork: only the failures it records itself count (a test that failed once would otherwise see every
// later child that ends by itself exit with 1).
//
// A fork copies the calling thread alone, with every lock as it is at that moment. The sanitizers'
// allocator takes no lock around a fork, so when another thread of the test (a fixture's hardware
// thread, the MIDI ports' input thread) is starting up or allocating just then, the child inherits
// that lock held by nobody, and its first thread or allocation that needs it hangs. Those threads
// sleep between their rounds once started: the fork waits until they all do (past the hang bound it
// forks all the same).
inline pid_t Fork(const std::function<void()>& body) {
    testfiles::WaitUntil([] { return OtherThreadsSleep(); }, std::chrono::seconds(10), std::chrono::microseconds(200));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
        const ::testing::TestResult* result =
            unit->current_test_info() ? unit->current_test_info()->result() : &unit->ad_hoc_test_result();
        const int inherited = result->total_part_count();
        body();
        bool failed = false;
        for (int part = inherited; part < result->total_part_count(); ++part) failed = failed || result->GetTestPartResult(part).failed();
        ::_exit(failed ? 1 : 0);
    }
    return pid;
}

// Waits up to the hang bound for a byte on the descriptor (a child's "ready"): whether one came.
inline bool ReadByte(int fd, char& byte) {
    const auto end = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::seconds(20));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd poll{fd, POLLIN, 0};
        const int ready = ::poll(&poll, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

// Waits for the child: its exit code, or 128 + the signal that ended it.
inline int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// As root, hands the folder and everything in it to the unprivileged user, so that a child of
// RunUnprivileged can use it as its owner would.
inline void GiveToUnprivilegedUser(const std::string& folder) {
    if (::geteuid() != 0) return;
    std::error_code error;
    ::lchown(folder.c_str(), kUnprivilegedId, kUnprivilegedId);
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
    }
}

// Runs body in a child that file permissions bind. Root ignores them (a folder of mode 0500 still
// takes new files), so a child of root first becomes the unprivileged user and exits with
// kNoUnprivilegedUser when it cannot. The child's exit code, as Wait gives it.
inline int RunUnprivileged(const std::function<void()>& body) {
    const pid_t pid = Fork([&] {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0 ||
                ::geteuid() == 0) {
                ::_exit(kNoUnprivilegedUser);
            }
            // A change of user makes the process undumpable, which closes its own /proc files to it.
            ::prctl(PR_SET_DUMPABLE, 1);
        }
        body();
    });
    return pid < 0 ? -1 : Wait(pid);
}

}  // namespace testprocess
