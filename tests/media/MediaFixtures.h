// What the media tests share besides the test files: file names, and the reference decoder's PCM.
#pragma once

#include "../support/TestFiles.h"
#include "platform/FileNames.h"

#include <mpg123.h>

#include <cstdint>
#include <string>
#include <vector>

namespace media_test {

using testfiles::Bytes;
using testfiles::ReadBytes;
using testfiles::Run;
using testfiles::RunStatus;
using testfiles::ScratchFolder;
using testfiles::ScratchPath;
using testfiles::WriteBytes;

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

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
