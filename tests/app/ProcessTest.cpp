// The real program, started headless as a separate process.
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ProgramProcess {
public:
    // Headless on the dummy video driver unless `headless` is false: then without any display
    // variable, as on a machine with no desktop. No JACK server variable reaches the program, so it
    // probes a server that does not run.
    ProgramProcess(const fs::path& runtimeDir, const fs::path& errorLog, bool headless = true,
                   std::vector<std::string> extraEnv = {}) {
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

    // Waits up to `limit`; true when the process ended, with its exit status in `code`.
    bool WaitExit(std::chrono::milliseconds limit, int& code) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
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
    pid_t mPid = -1;
    bool mStarted = false;
    bool mExited = false;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Program, TicksAtItsRateRefusesASecondInstanceAndEndsCleanlyOnSigterm) {
    fs::path dir = fs::temp_directory_path() / ("velmar-process-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    ProgramProcess first(dir, dir / "first.err");
    ASSERT_TRUE(first.Started());
    // Start-up takes well under a second, even in a sanitizer build (the four decks' buffers are
    // allocated, but their pages are mapped only when filled); the wait leaves seconds of ticks to
    // count on a loaded machine too. The ticks are counted from the first one.
    std::this_thread::sleep_for(std::chrono::seconds(6));

    // A second start while the first runs ends at once, silently, with code 0.
    auto secondStart = Clock::now();
    ProgramProcess second(dir, dir / "second.err");
    ASSERT_TRUE(second.Started());
    int secondCode = -1;
    ASSERT_TRUE(second.WaitExit(testfiles::TimeBound(std::chrono::seconds(2)), secondCode));
    EXPECT_EQ(secondCode, 0);
    EXPECT_LT(Clock::now() - secondStart, std::chrono::seconds(2));
    EXPECT_EQ(ReadFile(dir / "second.err"), "");

    int running = -1;
    ASSERT_FALSE(first.WaitExit(std::chrono::milliseconds(0), running)) << "the first instance ended early";

    ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
    int firstCode = -1;
    ASSERT_TRUE(first.WaitExit(testfiles::TimeBound(std::chrono::seconds(2)), firstCode)) << "no exit after SIGTERM";
    std::string log = ReadFile(dir / "first.err");
    EXPECT_EQ(firstCode, 0) << log;
    // The audio libraries' probing of a missing JACK server and sound card prints nothing.
    EXPECT_EQ(log.find("jack"), std::string::npos) << log;
    EXPECT_EQ(log.find("ALSA"), std::string::npos) << log;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("frame ticks: ([0-9]+) over ([0-9]+) ms"))) << log;
    double ticks = std::stod(m[1]), spanMs = std::stod(m[2]);
    ASSERT_GT(spanMs, 1500.0);
    double perTwoSeconds = (ticks - 1) * 2000.0 / spanMs;
    EXPECT_GE(perTwoSeconds, 110.0);
    EXPECT_LE(perTwoSeconds, 130.0);

    fs::remove_all(dir);
}

// Ctrl+C in the terminal that started the program ends it as the session's end does: its whole
// exit runs and it ends with code 0.
TEST(Program, EndsCleanlyOnSigintAsOnSigterm) {
    fs::path dir = fs::temp_directory_path() / ("velmar-sigint-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ProgramProcess program(dir, dir / "err");
    ASSERT_TRUE(program.Started());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int code = -1;
    ASSERT_FALSE(program.WaitExit(std::chrono::milliseconds(0), code)) << ReadFile(dir / "err");
    ASSERT_EQ(::kill(program.Pid(), SIGINT), 0);
    ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(4)), code)) << "no exit after SIGINT";
    EXPECT_EQ(code, 0) << ReadFile(dir / "err");
    EXPECT_NE(ReadFile(dir / "err").find("frame ticks:"), std::string::npos) << "the run loop did not end";
    fs::remove_all(dir);
}

TEST(Program, WithoutADisplaySaysSoAndEndsWithAnError) {
    fs::path dir = fs::temp_directory_path() / ("velmar-nodisplay-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ProgramProcess program(dir, dir / "err", false);
    ASSERT_TRUE(program.Started());
    int code = -1;
    ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(5)), code)) << "the program runs without a display";
    EXPECT_EQ(code, 1);
    EXPECT_NE(ReadFile(dir / "err").find("there is no display"), std::string::npos) << ReadFile(dir / "err");
    fs::remove_all(dir);
}

TEST(Program, ANetworkThatNeverAnswersHoldsNeitherTheStartNorTheExit) {
    fs::path dir = fs::temp_directory_path() / ("velmar-slownet-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The new-release query never answers, as behind a network that swallows the request.
    ProgramProcess program(dir, dir / "err", true, {"VELMAR_TEST_HANG_FEATURE_QUERY=1"});
    ASSERT_TRUE(program.Started());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int code = -1;
    ASSERT_FALSE(program.WaitExit(std::chrono::milliseconds(0), code)) << ReadFile(dir / "err");
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(4)), code)) << "no exit after SIGTERM";
    const std::string log = ReadFile(dir / "err");
    EXPECT_EQ(code, 0) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("frame ticks: ([0-9]+)"))) << log;
    EXPECT_GT(std::stoi(m[1]), 0) << "the first frame tick never came";
    // The exit waited its bound for the query and said so once.
    EXPECT_NE(log.find("the new-release query did not end within"), std::string::npos) << log;
    fs::remove_all(dir);
}

}  // namespace
