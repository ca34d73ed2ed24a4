// What tests that work on real files share: one temporary folder per test run (removed at the
// end of the run), running the Debian tools that make fixtures, and file bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace testfiles {

using Bytes = std::vector<uint8_t>;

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

// Runs a command quietly; its exit status (-1 when it could not run).
inline int RunStatus(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
inline bool Run(const std::string& command) { return RunStatus(command) == 0; }

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testfiles
