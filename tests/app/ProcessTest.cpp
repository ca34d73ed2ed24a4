// The real program, started headless as a separate process.
#include "../support/TestFiles.h"
#include "ProgramProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using apptest::ProgramProcess;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Program, TicksAtItsRateRefusesASecondInstanceAndEndsCleanlyOnSigterm) {
    fs::path dir = fs::temp_directory_path() / ("velmar-process-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    ProgramProcess first(dir, dir / "first.err");
    ASSERT_TRUE(first.Started());
    // The ticks are counted from the first one, which comes once the start-up is done: about a
    // second of work that a machine with every core busy can stretch several times over. The
    // program says when it came; from then on it ticks for seconds before the count is taken.
    ASSERT_TRUE(first.WaitUntilTicking()) << "no frame tick: " << ReadFile(dir / "first.err");
    std::this_thread::sleep_for(std::chrono::seconds(4));

    // A second start while the first runs ends at once, silently, with code 0: before the
    // application, since one that ran would have reported its ticks on the empty error output. How
    // long the process takes to load and end is left to the machine (seconds with every core busy);
    // the wait only catches a second start that hangs.
    ProgramProcess second(dir, dir / "second.err");
    ASSERT_TRUE(second.Started());
    int secondCode = -1;
    ASSERT_TRUE(second.WaitExit(testfiles::TimeBound(std::chrono::seconds(20)), secondCode));
    EXPECT_EQ(secondCode, 0);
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
    // Never faster than its rate (1000 / 60 ms, 125 ticks in two seconds). A tick that ends after the
    // next one was due passes that one (as a window timer does), so a thread woken late ticks less
    // often: with every core busy the optimised build passed about one tick in twelve (109 in two
    // seconds), and a sanitizer build, whose every tick is several times slower, more. The least rate
    // is four fifths of the rate, stretched as every bound is: far above a timer at half its rate or
    // a stopped one.
    const double stretch = static_cast<double>(testfiles::TimeBound(std::chrono::seconds(1)).count()) / 1000.0;
    EXPECT_GE(perTwoSeconds, 100.0 / stretch);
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
    ASSERT_TRUE(program.WaitUntilTicking()) << ReadFile(dir / "err");
    int code = -1;
    ASSERT_FALSE(program.WaitExit(std::chrono::milliseconds(0), code)) << ReadFile(dir / "err");
    ASSERT_EQ(::kill(program.Pid(), SIGINT), 0);
    ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(4)), code)) << "no exit after SIGINT";
    EXPECT_EQ(code, 0) << ReadFile(dir / "err");
    EXPECT_NE(ReadFile(dir / "err").find("frame ticks:"), std::string::npos) << "the run loop did not end";
    fs::remove_all(dir);
}

// The files under `dir`, each with its bytes.
std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir, error))
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
    return files;
}

// A TERM that comes while the program starts ends it. Before the window system takes the signal as
// a quit request the program has written nothing, so the TERM ending it at once (code 143) loses
// nothing; once the window system has it, the program ends through its whole exit (code 0). At
// every moment of the start the settings and the data folder it started with stay as they were or
// are saved whole, and the next start runs.
TEST(Program, ATermAtAnyMomentOfTheStartEndsItAndLeavesItsFilesWhole) {
    const fs::path dir = fs::temp_directory_path() / ("velmar-earlyterm-" + std::to_string(::getpid()));
    const fs::path logs = dir.string() + "-logs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_directories(logs);
    // A first run makes the settings and the data folder.
    {
        ProgramProcess program(dir, logs / "first.err");
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitUntilTicking()) << ReadFile(logs / "first.err");
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        int code = -1;
        ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(4)), code)) << "no exit after SIGTERM";
        ASSERT_EQ(code, 0) << ReadFile(logs / "first.err");
    }
    const std::map<std::string, std::string> kept = FilesUnder(dir / ".config");
    ASSERT_FALSE(kept.empty()) << "the first run saved no settings";

    for (const int delayMs : {0, 1, 3, 10, 30, 100, 300}) {
        SCOPED_TRACE(delayMs);
        const std::map<std::string, std::string> before = FilesUnder(dir);
        ProgramProcess program(dir, logs / "term.err");
        ASSERT_TRUE(program.Started());
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        int code = -1;
        ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(20)), code)) << "no exit after SIGTERM";
        const std::string log = ReadFile(logs / "term.err");
        // The window system gives the signal back once the exit has closed the window: a TERM at
        // that last moment ends a program whose exit had run.
        const bool exitRan = log.find("frame ticks:") != std::string::npos;
        if (code == 128 + SIGTERM && !exitRan) {
            EXPECT_EQ(FilesUnder(dir), before) << "the program wrote before it could take a TERM";
        } else if (code != 128 + SIGTERM) {
            EXPECT_EQ(code, 0) << log;
            EXPECT_TRUE(exitRan) << "the exit did not run: " << log;
        }
        for (const auto& [path, bytes] : kept) EXPECT_TRUE(fs::exists(path)) << path << " was lost";
    }

    ProgramProcess next(dir, logs / "next.err");
    ASSERT_TRUE(next.Started());
    EXPECT_TRUE(next.WaitUntilTicking()) << "the next start did not run: " << ReadFile(logs / "next.err");
    fs::remove_all(dir);
    fs::remove_all(logs);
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
    // The query never answers, so a start that waited for it would never tick.
    ASSERT_TRUE(program.WaitUntilTicking()) << "the start waited for the query: " << ReadFile(dir / "err");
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
