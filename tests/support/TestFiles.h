// What tests that work on real files share: one temporary folder per test run (removed at the
// end of the run), running the Debian tools that make fixtures, running a program of the build with
// its time and memory bounded, and file bytes.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testfiles {

using Bytes = std::vector<uint8_t>;

// A time bound that catches a hang (a file that never ends, a wait that never returns), stretched
// under every sanitizer build: ThreadSanitizer's instrumentation makes every memory access many
// times slower, AddressSanitizer's a few times. Every test wait that bounds a hang goes through it.
inline std::chrono::milliseconds TimeBound(std::chrono::milliseconds bound) {
#if defined(__SANITIZE_THREAD__)
    return bound * 5;
#elif defined(__SANITIZE_ADDRESS__)
    return bound * 3;
#else
    return bound;
#endif
}

// Checks `done` every `poll` until it holds or the hang bound (stretched as above) has passed;
// whether it held. `done` runs on the calling thread, so it may also do that thread's work (deliver
// posted messages, dispatch a frame).
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds bound = std::chrono::seconds(20),
               std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + TimeBound(bound);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

// The run's temporary folder, made on first use; empty when it could not be made.
inline const std::string& ScratchFolder() {
    struct Folder {
        std::string path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            std::error_code error;
            if (!path.empty()) std::filesystem::remove_all(path, error);
        }
    };
    static const Folder folder;
    return folder.path;
}
inline std::string ScratchPath(const std::string& name) { return ScratchFolder() + "/" + name; }
// The number of tests this process has started so far, the running one included: a folder named
// with it belongs to this run of the test alone (tests/support/TestRuns.cpp counts them).
int TestRunNumber();

// Runs a command quietly; its exit status (-1 when it could not run).
inline int RunStatus(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
inline bool Run(const std::string& command) { return RunStatus(command) == 0; }

// What a child process did: its exit status (-1 when it did not exit by itself), whether the time
// limit stopped it, how long it ran, its own peak resident memory and what it wrote.
struct ChildRun {
    int status = -1;
    bool timedOut = false;
    double seconds = 0.0;
    long peakKilobytes = 0;
    std::string out;
    std::string err;
};

// Runs a program with its arguments (no shell; standard input empty) for at most `limitMs`, through
// the launcher velmar-bounded-run (tests/support/runner), which kills it by its id at the limit and
// measures the child's own peak memory.
inline ChildRun RunChild(const std::vector<std::string>& arguments, int limitMs) {
    ChildRun run;
    if (arguments.empty()) return run;
    int pipes[3][2];
    int made = 0;
    for (; made < 3; ++made)
        if (::pipe2(pipes[made], O_CLOEXEC) != 0) break;
    std::vector<std::string> command = {VELMAR_BOUNDED_RUN_PATH, std::to_string(limitMs)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = made == 3 ? ::fork() : -1;
    if (pid == 0) {
        // Only calls that are safe between fork and exec; dup2 clears close-on-exec on the copies.
        const int empty = ::open("/dev/null", O_RDONLY);
        if (empty >= 0) ::dup2(empty, 0);
        for (int i = 0; i < 3; ++i) ::dup2(pipes[i][1], i + 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    for (int i = 0; i < made; ++i) ::close(pipes[i][1]);
    std::string report;
    std::string* texts[3] = {&run.out, &run.err, &report};
    pollfd fds[3];
    for (int i = 0; i < 3; ++i) fds[i] = {i < made && pid > 0 ? pipes[i][0] : -1, POLLIN, 0};
    if (pid < 0)
        for (int i = 0; i < made; ++i) ::close(pipes[i][0]);
    // The launcher keeps the limit; this one only guards against the launcher itself hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs + 10000);
    while ((fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 3, 50) < 0 && errno != EINTR) break;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    if (pid > 0) {
        if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    char kind[16] = {};
    int value = -1;
    if (std::sscanf(report.c_str(), "exit %d seconds %lf peak %ld", &value, &run.seconds, &run.peakKilobytes) == 3) {
        run.status = value;
    } else if (std::sscanf(report.c_str(), "%15s seconds %lf peak %ld", kind, &run.seconds, &run.peakKilobytes) == 3 ||
               std::sscanf(report.c_str(), "%15s %d seconds %lf peak %ld", kind, &value, &run.seconds,
                           &run.peakKilobytes) == 4) {
        run.timedOut = std::string(kind) == "timeout";
    } else {
        run.timedOut = true;
    }
    return run;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testfiles
