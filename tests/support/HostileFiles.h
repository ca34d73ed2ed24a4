// Files no song may trust, made at test time: a FIFO, a device and a folder under song names, a
// missing file and a link that loops, MP3 names over bytes that hold no run of frames (zeros, text,
// a picture, noise, nothing, 2 GB of a hole, an MP3 cut in its third frame), WAV and AIFF files
// made by sox whose headers are then rewritten by hand to rates and channel counts no reader takes,
// and files whose structure or headers were built to exhaust a reader: an MP4 of 100 000 nested
// atoms, an M4A whose time scales are 0, one cut short by a byte, an AIFF claiming 4 G frames, an
// MP3 behind an ID3 tag of 200 000 frames, one followed by a 2 GB hole, a WAV of float samples.
// Each comes with what the system must make of it.
#pragma once

#include "TestFiles.h"
#include "media/Mp3Info.h"
#include "media/QtInfo.h"
#include "media/SongInfo.h"
#include "media/WaveInfo.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace hostile {

enum class Outcome {
    Missing,     // flagged missing, nothing else
    NotAFile,    // refused unread: CSongInfo::kNotAFileText
    Unreadable,  // CSongInfo::kUnreadableText
    NoFrames,    // an MP3 without a run of frames: CMp3Info::kNoValidFramesText, known before a scan
    Refused,     // stream properties no reader takes: the rate, channel or time-scale text
    NoStream,    // corrupt with the reason, no stream: its structure cannot be read
    NotDecoded,  // a stream of data the format does not decode: an "Unsupported file" reason
    CutShort,    // a stream that ends before its length: plays, corrupt, its analysis fails
    Plays,       // a song as long as `sameLengthAs`, whatever its headers or tags claim
};

struct HostileFile {
    std::string what;
    std::string path;
    Outcome outcome;
    // The song's reason text; null for a missing file and a song that plays.
    const char16_t* reason;
    // For a song that plays: the file of the same audio whose song's length it has.
    std::string sameLengthAs = {};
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

inline testfiles::Bytes Be(uint32_t value, int count) {
    testfiles::Bytes bytes;
    for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// An ID3v2.3 tag of `frames` user text frames of four bytes each.
inline testfiles::Bytes TagOfFrames(int frames) {
    testfiles::Bytes frame = {'T', 'X', 'X', 'X', 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 0};
    const uint32_t size = static_cast<uint32_t>(frames * frame.size());
    testfiles::Bytes tag = {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>(size >> 21 & 0x7F),
                            static_cast<uint8_t>(size >> 14 & 0x7F), static_cast<uint8_t>(size >> 7 & 0x7F),
                            static_cast<uint8_t>(size & 0x7F)};
    for (int i = 0; i < frames; ++i) tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

// `count` "moov" atoms, each the only content of the one before: an MP4 structure nested that deep.
inline testfiles::Bytes NestedAtoms(uint32_t count) {
    testfiles::Bytes bytes = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' '};
    for (uint32_t i = 0; i < count; ++i) {
        const testfiles::Bytes size = Be(8 * (count - i), 4);
        bytes.insert(bytes.end(), size.begin(), size.end());
        bytes.insert(bytes.end(), {'m', 'o', 'o', 'v'});
    }
    return bytes;
}

// The file with a hole (sparse, read as zeros) of `bytes` bytes after its end.
inline std::string WithHole(const std::string& from, const std::string& path, off_t bytes) {
    testfiles::WriteBytes(path, testfiles::ReadBytes(from));
    return ::truncate(path.c_str(), static_cast<off_t>(testfiles::ReadBytes(from).size()) + bytes) == 0 ? path
                                                                                                        : std::string();
}

}  // namespace detail

// The files, made in `folder`; empty when a fixture could not be made.
inline std::vector<HostileFile> MakeHostileFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    using detail::Be;
    using detail::Le;
    using detail::Patched;
    using detail::WithHole;
    const std::string wave = folder + "/base.wav", aiff = folder + "/base.aiff", mp3 = folder + "/base.mp3",
                      m4a = folder + "/base.m4a";
    if (!testfiles::Run("sox -n -r 44100 -c 2 -b 16 -t wavpcm '" + wave + "' synth 0.5 sine 440") ||
        !testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + aiff + "' synth 0.5 sine 440") ||
        !testfiles::Run("lame --quiet -b 128 '" + wave + "' '" + mp3 + "'") ||
        !testfiles::Run("ffmpeg -v error -y -i '" + wave + "' -c:a aac -b:a 64k -movflags +faststart '" + m4a + "'") ||
        !testfiles::Run("sox -n -r 44100 -c 2 -e floating-point -b 32 '" + folder + "/float.wav' synth 0.5 sine 440") ||
        !testfiles::Run("sox -n -r 8000 -c 1 -b 16 '" + folder + "/noise.wav' synth 2 whitenoise"))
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
    // A picture: sox draws the spectrogram of noise as a PNG.
    if (!testfiles::Run("sox '" + folder + "/noise.wav' -n spectrogram -o '" + folder + "/picture.mp3'")) return {};
    testfiles::Bytes noise(1 << 20);
    uint32_t state = 12345;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    testfiles::WriteBytes(folder + "/noise.mp3", noise);
    testfiles::WriteBytes(folder + "/empty.mp3", {});
    // The MP3 cut inside its third frame (frames of 417 or 418 bytes at 128 kbit/s and 44.1 kHz).
    {
        const testfiles::Bytes whole = testfiles::ReadBytes(mp3);
        if (whole.size() < 1200) return {};
        testfiles::WriteBytes(folder + "/three-frames.mp3", testfiles::Bytes(whole.begin(), whole.begin() + 1200));
    }
    testfiles::WriteBytes(folder + "/nested.m4a", detail::NestedAtoms(100000));
    {
        testfiles::Bytes tagged = detail::TagOfFrames(200000);
        const testfiles::Bytes audio = testfiles::ReadBytes(mp3);
        tagged.insert(tagged.end(), audio.begin(), audio.end());
        testfiles::WriteBytes(folder + "/many-frames.mp3", tagged);
        const testfiles::Bytes movie = testfiles::ReadBytes(m4a);
        testfiles::WriteBytes(folder + "/cut.m4a", testfiles::Bytes(movie.begin(), movie.end() - 1));
    }
    // A hole of 2 GB: no disk space, the bytes read as zeros.
    testfiles::WriteBytes(folder + "/hole.mp3", {});
    if (::truncate((folder + "/hole.mp3").c_str(), off_t{2} << 30) != 0) return {};

    // The "fmt " chunk's channels at +10, rate at +12; the "COMM" chunk's channels at +8, frames at
    // +10, rate at +16 (an 80-bit extended float: 2^-997 Hz is the tiny one, about 10^-300); the
    // time scale of "mvhd" and "mdhd" (version 0) at +16.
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
        {"PNG named .mp3", folder + "/picture.mp3", Outcome::NoFrames, CMp3Info::kNoValidFramesText},
        {"MP3 of noise", folder + "/noise.mp3", Outcome::NoFrames, CMp3Info::kNoValidFramesText},
        {"MP3 of 0 bytes", folder + "/empty.mp3", Outcome::NoFrames, CMp3Info::kNoValidFramesText},
        {"MP3 cut in its third frame", folder + "/three-frames.mp3", Outcome::NoFrames, CMp3Info::kNoValidFramesText},
        {"MP3 of a 2 GB hole", folder + "/hole.mp3", Outcome::NoFrames, CMp3Info::kNoValidFramesText},
        {"MP4 of 100 000 nested atoms", folder + "/nested.m4a", Outcome::NoStream, CQtInfo::kNestedTooDeepText},
        {"M4A whose time scales are 0",
         Patched(Patched(m4a, folder + "/scale0.m4a", "mvhd", 16, Be(0, 4)), folder + "/scale0.m4a", "mdhd", 16, Be(0, 4)),
         Outcome::Refused, CQtInfo::kZeroTimeScaleText},
        {"M4A cut short by one byte", folder + "/cut.m4a", Outcome::CutShort, CQtInfo::kTruncatedText},
        {"WAV of float samples", folder + "/float.wav", Outcome::NotDecoded, CWaveInfo::kNotPcmText},
        {"AIFF claiming 4 G frames", Patched(aiff, folder + "/4g.aiff", "COMM", 10, Be(0xFFFFFFFFu, 4)),
         Outcome::Plays, nullptr, aiff},
        {"MP3 behind 200 000 tag frames", folder + "/many-frames.mp3", Outcome::Plays, nullptr, mp3},
        {"MP3 before a 2 GB hole", WithHole(mp3, folder + "/before-hole.mp3", off_t{2} << 30), Outcome::Plays, nullptr,
         mp3},
    };
    for (const HostileFile& file : files)
        if (file.path.empty()) return {};
    return files;
}

}  // namespace hostile
