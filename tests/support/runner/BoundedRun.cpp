// velmar-bounded-run LIMIT_MS PROGRAM [ARGUMENTS...]: runs the program (no shell) with this
// process's standard input, output and error, kills it by its id when it runs longer than the
// limit, and reports on descriptor 3, when that is open, one line:
//   "exit STATUS seconds SECONDS peak KILOBYTES", "signal NUMBER seconds ..." when a signal ended
//   it, or "timeout seconds SECONDS peak KILOBYTES".
// The tests start their children through it: the peak memory the kernel keeps for a child is at
// least the size of the process it was forked from, so a child forked from a large test process
// would be charged with the test's own memory; forked from this small one it is charged with its
// own.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmar-bounded-run LIMIT_MS PROGRAM [ARGUMENTS...]\n");
        return 125;
    }
    const long limitMs = std::strtol(argv[1], nullptr, 10);
    // The report descriptor is this process's alone.
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    auto elapsedMs = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    int status = 0;
    rusage usage{};
    bool timedOut = false;
    while (::wait4(pid, &status, WNOHANG, &usage) != pid) {
        if (elapsedMs() > limitMs) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = static_cast<double>(elapsedMs()) / 1000.0;
    char line[128];
    int length;
    if (timedOut)
        length = std::snprintf(line, sizeof line, "timeout seconds %.3f peak %ld\n", seconds, usage.ru_maxrss);
    else if (WIFSIGNALED(status))
        length = std::snprintf(line, sizeof line, "signal %d seconds %.3f peak %ld\n", WTERMSIG(status), seconds,
                               usage.ru_maxrss);
    else
        length = std::snprintf(line, sizeof line, "exit %d seconds %.3f peak %ld\n", WEXITSTATUS(status), seconds,
                               usage.ru_maxrss);
    if (length > 0 && ::write(3, line, static_cast<size_t>(length)) < 0) return 0;
    return 0;
}
