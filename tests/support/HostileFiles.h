// Files no song may trust, made at test time: a FIFO, a device and a folder under song names, a
// missing file and a link that loops, MP3 names over bytes that hold no frame, and WAV and AIFF files
// made by sox whose headers are then rewritten by hand to rates and channel counts no reader takes.
// Each comes with what the system must make of it.
#pragma once

#include "TestFiles.h"
#include "media/Mp3Info.h"
#include "media/SongInfo.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace hostile {

enum class Outcome {
    Missing,     // flagged missing, nothing else
    NotAFile,    // refused unread: CSongInfo::kNotAFileText
    Unreadable,  // CSongInfo::kUnreadableText
    NoFrames,    // an MP3 whose scan ends without a frame: CMp3Info::kNoValidFramesText
    Refused,     // stream properties no reader takes: the rate or channel text
};

struct HostileFile {
    std::string what;
    std::string path;
    Outcome outcome;
    // The song's reason text; null for a missing file.
    const char16_t* reason;
};

namespace detail {

inline size_t FindId(const testfiles::Bytes& bytes, const char* id) {
    for (size_t at = 0; at + 4 <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, id, 4) == 0) return at;
    return bytes.size();
}

// The sox file with `patch` written over its bytes from the start of the chunk `id`, plus `offset`.
inline std::string Patched(const std::string& base, const std::string& path, const char* id, size_t offset,
                           const testfiles::Bytes& patch) {
    testfiles::Bytes bytes = testfiles::ReadBytes(base);
    const size_t at = FindId(bytes, id) + offset;
    if (at + patch.size() > bytes.size()) return std::string();
    std::memcpy(bytes.data() + at, patch.data(), patch.size());
    testfiles::WriteBytes(path, bytes);
    return path;
}

inline testfiles::Bytes Le(uint32_t value, int count) {
    testfiles::Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

}  // namespace detail

// The files, made in `folder`; empty when a fixture could not be made.
inline std::vector<HostileFile> MakeHostileFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    using detail::Le;
    using detail::Patched;
    const std::string wave = folder + "/base.wav", aiff = folder + "/base.aiff";
    if (!testfiles::Run("sox -n -r 44100 -c 2 -b 16 -t wavpcm '" + wave + "' synth 0.5 sine 440") ||
        !testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + aiff + "' synth 0.5 sine 440"))
        return {};
    std::error_code error;
    if (::mkfifo((folder + "/pipe.mp3").c_str(), 0600) != 0 || ::mkfifo((folder + "/pipe.wav").c_str(), 0600) != 0)
        return {};
    fs::create_symlink("/dev/zero", folder + "/zero.mp3", error);
    fs::create_symlink("/dev/zero", folder + "/zero.wav", error);
    fs::create_directory(folder + "/folder.wav", error);
    fs::create_symlink(folder + "/loop.wav", folder + "/loop.wav", error);
    if (error) return {};
    testfiles::WriteBytes(folder + "/zeros.mp3", testfiles::Bytes(3 << 20, 0));
    std::string text;
    while (text.size() < (1 << 20)) text += "These bytes hold no frame header at all. ";
    testfiles::WriteBytes(folder + "/junk.mp3", testfiles::Bytes(text.begin(), text.end()));

    // The "fmt " chunk's channels at +10, rate at +12; the "COMM" chunk's channels at +8, rate at
    // +16 (an 80-bit extended float: 2^-997 Hz is the tiny one, about 10^-300).
    const char16_t* rate = CSongInfo::kSampleRateRefusedText;
    const char16_t* channels = CSongInfo::kChannelsRefusedText;
    std::vector<HostileFile> files = {
        {"FIFO named .mp3", folder + "/pipe.mp3", Outcome::NotAFile, CSongInfo::kNotAFileText},
        {"FIFO named .wav", folder + "/pipe.wav", Outcome::NotAFile, CSongInfo::kNotAFileText},
        {"/dev/zero named .mp3", folder + "/zero.mp3", Outcome::NotAFile, CSongInfo::kNotAFileText},
        {"/dev/zero named .wav", folder + "/zero.wav", Outcome::NotAFile, CSongInfo::kNotAFileText},
        {"folder named .wav", folder + "/folder.wav", Outcome::NotAFile, CSongInfo::kNotAFileText},
        {"missing file", folder + "/missing.wav", Outcome::Missing, nullptr},
        {"link to itself", folder + "/loop.wav", Outcome::Unreadable, CSongInfo::kUnreadableText},
        {"MP3 of zeros", folder + "/zeros.mp3", Outcome::NoFrames, CMp3Info::kNoValidFramesText},
        {"MP3 of text", folder + "/junk.mp3", Outcome::NoFrames, CMp3Info::kNoValidFramesText},
        {"WAV at 0 Hz", Patched(wave, folder + "/rate0.wav", "fmt ", 12, Le(0, 4)), Outcome::Refused, rate},
        {"WAV at 1 Hz", Patched(wave, folder + "/rate1.wav", "fmt ", 12, Le(1, 4)), Outcome::Refused, rate},
        {"WAV at 7999 Hz", Patched(wave, folder + "/rate7999.wav", "fmt ", 12, Le(7999, 4)), Outcome::Refused, rate},
        {"WAV at 384001 Hz", Patched(wave, folder + "/rate384001.wav", "fmt ", 12, Le(384001, 4)), Outcome::Refused,
         rate},
        {"WAV at 4 GHz", Patched(wave, folder + "/rate4g.wav", "fmt ", 12, Le(4294967295u, 4)), Outcome::Refused,
         rate},
        {"WAV of 0 channels", Patched(wave, folder + "/channels0.wav", "fmt ", 10, Le(0, 2)), Outcome::Refused,
         channels},
        {"WAV of 65535 channels", Patched(wave, folder + "/channels65535.wav", "fmt ", 10, Le(65535, 2)),
         Outcome::Refused, channels},
        {"AIFF at a NaN rate",
         Patched(aiff, folder + "/nan.aiff", "COMM", 16, {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}), Outcome::Refused,
         rate},
        {"AIFF at a tiny rate",
         Patched(aiff, folder + "/tiny.aiff", "COMM", 16, {0x3C, 0x1A, 0x80, 0, 0, 0, 0, 0, 0, 0}), Outcome::Refused,
         rate},
        {"AIFF at 1 Hz", Patched(aiff, folder + "/rate1.aiff", "COMM", 16, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}),
         Outcome::Refused, rate},
        {"AIFF of 0 channels", Patched(aiff, folder + "/channels0.aiff", "COMM", 8, {0, 0}), Outcome::Refused,
         channels},
    };
    for (const HostileFile& file : files)
        if (file.path.empty()) return {};
    return files;
}

}  // namespace hostile
