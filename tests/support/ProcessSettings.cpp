// Each test process keeps its settings to itself. The test executables run in parallel, and the
// settings file is re-read whenever it changes on disk, so a value one test writes (an audio block
// size, say) would otherwise reach a test running at the same time in another process. Before any
// test runs, the settings folder moves to a folder of this process inside the one the test run
// gives; programs a test starts inherit it. The folder is removed when the process ends.
//
// No test reaches the network: HTTPS requests of the process and of the programs it starts go to a
// proxy address where nothing listens, and fail at once; only the tests' local servers on 127.0.0.1
// are reached directly.
//
// A test executable run by hand, outside the test run, is given no folder: it must not touch the
// user's own settings, music folder or instance lock, so it makes a temporary home of its own
// (settings, data, runtime folder, no music folder) and removes it at its end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ProcessSettings {
public:
    ProcessSettings() {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
            ::setenv(name, "http://127.0.0.1:9", 1);
        }
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        const char* base = std::getenv("XDG_CONFIG_HOME");
        if (!base || base[0] != '/') {
            MakeTemporaryHome();
            return;
        }
        const std::string folder = std::string(base) + "/process-" + std::to_string(::getpid());
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        mFolder = folder;
    }
    ~ProcessSettings() {
        std::error_code error;
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder, error);
    }
    ProcessSettings(const ProcessSettings&) = delete;
    ProcessSettings& operator=(const ProcessSettings&) = delete;

private:
    // The home of a run by hand. When it cannot be made the process ends before any test runs,
    // rather than run them on the user's own folders.
    void MakeTemporaryHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/velmar-test-home-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) Fail(pattern);
        const std::string home(name.data());
        for (const char* sub : {"/.config", "/.local/share", "/run"}) {
            std::error_code error;
            std::filesystem::create_directories(home + sub, error);
            if (error) Fail(home + sub);
        }
        if (::chmod((home + "/run").c_str(), 0700) != 0) Fail(home + "/run");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        ::setenv("XDG_MUSIC_DIR", "", 1);
        mFolder = home;
    }
    [[noreturn]] static void Fail(const std::string& folder) {
        std::fprintf(stderr, "could not make the tests' temporary home at %s\n", folder.c_str());
        std::_Exit(2);
    }

    std::string mFolder;
};

const ProcessSettings sProcessSettings;

}  // namespace
