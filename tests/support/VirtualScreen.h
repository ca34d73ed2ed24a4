// The real program on a virtual X screen (Xvfb), for the tests and benchmarks that need what a user
// sees and what the program costs there: the screen, the program started on it with a home of its
// own, its window sized to the whole screen (as a desktop maximises it; the virtual screen has no
// window manager), the screen's pixels, and the process's CPU time and memory. The X11 parts live in
// VirtualScreen.cpp, so that the X headers' names stay out of the code that uses these.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct _XDisplay;

namespace virtualscreen {

using Clock = std::chrono::steady_clock;

inline double WallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Starts a program with the given environment added to the PATH of this one (nothing else of this
// process's environment reaches it); its standard output and error go to `log`, and descriptors made
// without close-on-exec (a pipe's) are inherited. -1 when it did not start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    std::vector<std::string> environment = env;
    if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void EndProcess(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A virtual X screen of its own display number, 24-bit colour, for the object's life.
class Screen {
public:
    Screen(int width, int height);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool Ok() const { return mDisplay != nullptr; }
    const std::string& Name() const { return mName; }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }

    // The screen's pixels, 0xRRGGBB, rows of Width(); empty when they cannot be read.
    std::vector<uint32_t> Capture() const;
    // Sizes the process's window to the whole screen once it shows; false when it did not show within
    // the limit.
    bool FillWith(pid_t pid, std::chrono::milliseconds limit) const;
    // Gives the process's window the keyboard focus and presses and releases a key there (an X key
    // symbol: 0x20 is the space bar); false when the window does not show.
    bool PressKey(pid_t pid, unsigned long key) const;

private:
    // The shown top-level window of the process, or 0.
    unsigned long WindowOf(pid_t pid) const;

    int mWidth;
    int mHeight;
    std::string mFolder;
    std::string mName;
    pid_t mPid = -1;
    _XDisplay* mDisplay = nullptr;
};

// The program started on a screen with a home of its own (settings, data folder, instance lock), as
// on a first start; it reports the wall-clock time of its first drawn frame (and of its first library
// rows drawn). A launcher, when given, is the command that runs the program (its path is the last
// argument); the exec is timed from the launcher's.
class Program {
public:
    Program(const Screen& screen, const std::string& path, std::vector<std::string> env = {},
            std::vector<std::string> launcher = {}) {
        char folder[] = "/tmp/velmar-program-XXXXXX";
        if (!mkdtemp(folder)) return;
        mHome = folder;
        std::filesystem::create_directories(mHome + "/run");
        std::filesystem::permissions(mHome + "/run", std::filesystem::perms::owner_all);
        env.push_back("DISPLAY=" + screen.Name());
        env.push_back("HOME=" + mHome);
        env.push_back("XDG_CONFIG_HOME=" + mHome + "/.config");
        env.push_back("XDG_RUNTIME_DIR=" + mHome + "/run");
        env.push_back("VELMAR_REPORT_FIRST_FRAME=1");
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        mExecWall = WallSeconds();
        launcher.push_back(path);
        mPid = Spawn(launcher, env, mHome + "/log");
    }
    ~Program() {
        EndProcess(mPid);
        if (!mHome.empty()) {
            std::error_code error;
            std::filesystem::remove_all(mHome, error);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return mPid > 0; }
    pid_t Pid() const { return mPid; }
    const std::string& Home() const { return mHome; }
    std::string Log() const { return ReadText(mHome + "/log"); }

    bool Running() const {
        if (mPid <= 0) return false;
        int status = 0;
        return ::waitpid(mPid, &status, WNOHANG) == 0;
    }

    // Seconds from the exec to the first drawn frame, once the program has reported it; negative
    // when it did not within the limit.
    double WaitFirstFrame(std::chrono::milliseconds limit) const { return WaitReport("first frame shown: ", limit); }
    // The same, to the first rows a library table drew.
    double WaitFirstRows(std::chrono::milliseconds limit) const { return WaitReport("first rows shown: ", limit); }

    // Seconds from the exec to the wall-clock time of the report that the line beginning with the
    // prefix gives; negative when none came within the limit.
    double WaitReport(const std::string& prefix, std::chrono::milliseconds limit) const {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const std::string log = Log();
            const size_t at = log.find(prefix);
            if (at != std::string::npos && log.find('\n', at) != std::string::npos)
                return std::strtod(log.c_str() + at + prefix.size(), nullptr) - mExecWall;
            if (!Running()) return -1.0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1.0;
    }

    // User and system CPU time so far, in seconds: of the whole program, or of one of its threads
    // (by thread id; 0 once that thread has ended).
    double CpuSeconds(pid_t thread = 0) const {
        const std::string stat = ReadText("/proc/" + std::to_string(mPid) +
                                          (thread > 0 ? "/task/" + std::to_string(thread) : std::string()) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0.0;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // A memory figure of /proc/PID/status ("VmRSS", "VmHWM") in MiB; 0 when unknown.
    double MemoryMiB(const std::string& name) const {
        std::istringstream status(ReadText("/proc/" + std::to_string(mPid) + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(name + ":", 0) == 0) return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
        return 0.0;
    }

private:
    std::string mHome;
    pid_t mPid = -1;
    double mExecWall = 0.0;
};

}  // namespace virtualscreen
