// The real program started headless as a separate process, as the tests of this folder that run the
// whole program from outside start it; killed at the end of its object unless it exited.
#pragma once

#include "../support/TestFiles.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace apptest {

class ProgramProcess {
public:
    // Headless on the dummy video driver unless `headless` is false: then without any display
    // variable, as on a machine with no desktop. No JACK server variable reaches the program, so it
    // probes a server that does not run.
    ProgramProcess(const std::filesystem::path& runtimeDir, const std::filesystem::path& errorLog, bool headless = true,
                   std::vector<std::string> extraEnv = {})
        : mErrorLog(errorLog) {
        std::vector<std::string> env = {
            "SDL_AUDIODRIVER=dummy",
            "XDG_RUNTIME_DIR=" + runtimeDir.string(),
            "HOME=" + runtimeDir.string(),
            "VELMAR_REPORT_TICKS=1",
        };
        if (headless) env.push_back("SDL_VIDEODRIVER=dummy");
        for (std::string& e : extraEnv) env.push_back(std::move(e));
        for (char** e = environ; *e; ++e) {
            std::string s(*e);
            if (s.rfind("ASAN_OPTIONS=", 0) == 0 || s.rfind("UBSAN_OPTIONS=", 0) == 0 || s.rfind("TSAN_OPTIONS=", 0) == 0 ||
                s.rfind("PATH=", 0) == 0)
                env.push_back(s);
        }
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char path[] = VELMAR_DJ_PATH;
        char* argv[] = {path, nullptr};
        mStarted = posix_spawn(&mPid, path, &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ProgramProcess() {
        if (mStarted && !mExited) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }

    bool Started() const { return mStarted; }
    pid_t Pid() const { return mPid; }

    // Waits until the program's frame ticks have begun, which it says on its error output: its
    // start-up is then done, however long a busy machine made it. False when the hang bound passed.
    bool WaitUntilTicking() const {
        return testfiles::WaitUntil([&] {
            std::ifstream in(mErrorLog);
            const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return log.find("the first frame tick came") != std::string::npos;
        }, std::chrono::seconds(20), std::chrono::milliseconds(10));
    }

    // Waits up to `limit`; true when the process ended, with its exit status in `code`.
    bool WaitExit(std::chrono::milliseconds limit, int& code) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            pid_t r = ::waitpid(mPid, &status, WNOHANG);
            if (r == mPid) {
                mExited = true;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::filesystem::path mErrorLog;
    pid_t mPid = -1;
    bool mStarted = false;
    bool mExited = false;
};

}  // namespace apptest
