// What the media tests share: one temporary folder per test run, running the Debian tools that make
// fixtures, file bytes, and the reference decoder's PCM.
#pragma once

#include "platform/FileNames.h"

#include <mpg123.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace media_test {

using Bytes = std::vector<uint8_t>;

// The run's temporary folder, made on first use and removed at the end of the run.
class Scratch {
public:
    static const std::string& Folder() {
        static Scratch scratch;
        return scratch.mFolder;
    }
    static std::string Path(const std::string& name) { return Folder() + "/" + name; }

private:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmar-media-XXXXXX").string();
        if (::mkdtemp(pattern.data())) mFolder = pattern;
    }
    ~Scratch() {
        std::error_code error;
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder, error);
    }
    std::string mFolder;
};

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs a command quietly; its exit status (-1 when it could not run).
inline int RunStatus(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
inline bool Run(const std::string& command) { return RunStatus(command) == 0; }

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::u16string Utf16(const std::string& path) { return platform::FileNameFromUtf8(path); }

// Decoded audio, interleaved when there are two channels.
struct Pcm {
    int channels = 0;
    std::vector<float> samples;
};

// The reference: libmpg123 with float output, keeping the encoder delay and padding (it skips the
// encoder's information frame).
inline Pcm ReferenceDecode(const std::string& path) {
    static const bool initialised = mpg123_init() == MPG123_OK;
    Pcm pcm;
    if (!initialised) return pcm;
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) return pcm;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    long rate = 0;
    int encoding = 0;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK &&
        mpg123_getformat(handle, &rate, &pcm.channels, &encoding) == MPG123_OK) {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            const auto* floats = reinterpret_cast<const float*>(buffer.data());
            pcm.samples.insert(pcm.samples.end(), floats, floats + done / sizeof(float));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return pcm;
}

}  // namespace media_test
