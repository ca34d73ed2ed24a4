// Child processes for the tests that need one: a writer to kill mid-write, or a process that file
// permissions bind. A child is a fork of the test process, so it must be made while the test runs
// no other thread; it ends with _exit and never returns into the test framework.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <grp.h>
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

// Forks a child that runs body and exits with 0 when none of its expectations failed, else 1. The
// child's pid, or -1 when none could be made.
inline pid_t Fork(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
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
