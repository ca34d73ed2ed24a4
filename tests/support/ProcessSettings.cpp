// Each test process keeps its settings to itself. The test executables run in parallel, and the
// settings file is re-read whenever it changes on disk, so a value one test writes (an audio block
// size, say) would otherwise reach a test running at the same time in another process. Before any
// test runs, the settings folder moves to a folder of this process inside the one the test run
// gives; programs a test starts inherit it. The folder is removed when the process ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class ProcessSettings {
public:
    ProcessSettings() {
        const char* base = std::getenv("XDG_CONFIG_HOME");
        if (!base || base[0] != '/') return;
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
    std::string mFolder;
};

const ProcessSettings sProcessSettings;

}  // namespace
