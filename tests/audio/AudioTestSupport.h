// Helpers of the audio engine's tests: running processing as the audio thread does, making and
// measuring test signals, and a scratch folder to run in.
#pragma once

#include "../support/TestFiles.h"
#include "audio/AudioProcessingComponent.h"
#include "core/Folders.h"
#include "platform/AudioDevice.h"
#include "platform/RealtimeGuard.h"
#include "platform/Volumes.h"
#include "userio/UserIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace audiotest {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kRate = 44100.0;

// Runs the call the way the audio thread does: any allocation, blocking lock or wait aborts.
template <class Call>
decltype(auto) Realtime(Call&& call) {
    platform::RealtimeThreadScope scope;
    return call();
}

// Interleaved stereo frames.
using Block = std::vector<float>;

inline Block Constant(int32_t frames, float left, float right) {
    Block b(2 * static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) b[2 * i] = left, b[2 * i + 1] = right;
    return b;
}

inline Block Sine(int32_t frames, double hz, double amplitude, int64_t startFrame = 0) {
    Block b(2 * static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * (startFrame + i) / kRate));
        b[2 * i] = v;
        b[2 * i + 1] = v;
    }
    return b;
}

// A deterministic noise-like signal in -0.5..0.5.
inline Block Noise(int32_t frames, uint32_t seed = 12345) {
    Block b(2 * static_cast<size_t>(frames));
    uint32_t x = seed;
    for (float& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return b;
}

// The amplitude of the sine of the given frequency in one channel of the block, from frame
// `from` on, by a least-squares fit of a sin + b cos.
inline double SineAmplitude(const Block& b, int32_t channel, double hz, int32_t from) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const int32_t frames = static_cast<int32_t>(b.size() / 2);
    for (int32_t i = from; i < frames; ++i) {
        const double w = 2.0 * kPi * hz * i / kRate;
        const double s = std::sin(w), c = std::cos(w), y = b[2 * i + channel];
        ss += s * s, cc += c * c, sc += s * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double k = (yc * ss - ys * sc) / det;
    return std::sqrt(a * a + k * k);
}

inline double ToDb(double ratio) { return 20.0 * std::log10(ratio); }

// Runs `node` over the signal in blocks of `blockFrames`, on the audio thread's terms; the block
// holds the output afterwards.
inline void ProcessInBlocks(CAudioProcessingComponent& node, Block& signal, int32_t blockFrames) {
    const int32_t frames = static_cast<int32_t>(signal.size() / 2);
    for (int32_t done = 0; done < frames; done += blockFrames) {
        const int32_t n = std::min(blockFrames, frames - done);
        float* block = signal.data() + 2 * static_cast<size_t>(done);
        float* out = Realtime([&] { return node.Process(block, n); });
        if (out != block) std::copy(out, out + 2 * n, block);
    }
}

// Makes a fresh empty folder and makes it the current folder; the previous current folder comes
// back at the end of the scope and the folder is removed.
class ScopedTempFolder {
public:
    ScopedTempFolder() {
        mPrevious = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "velmar-audio-XXXXXX").string();
        mPath = mkdtemp(pattern.data());
        std::filesystem::current_path(mPath);
    }
    ~ScopedTempFolder() {
        std::filesystem::current_path(mPrevious);
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPrevious;
    std::filesystem::path mPath;
};

// A home of its own whose Music folder holds the (empty) data folder, for the life of the object.
class ScopedDataFolder {
public:
    ScopedDataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmar-home-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        mHome = std::filesystem::canonical(pattern);
        mData = mHome / "Music" / "_Velmar_";
        std::filesystem::create_directories(mData);
        platform::VolumeSources sources;
        sources.home = mHome.string();
        sources.configHome = (mHome / ".config").string();
        sources.dataHome = (mHome / ".local/share").string();
        platform::SetVolumeSources(sources);
        InitAppDataFolder();
    }
    ~ScopedDataFolder() {
        platform::ResetVolumeSources();
        InitAppDataFolder();
        std::error_code ignored;
        if (!mHome.empty()) std::filesystem::remove_all(mHome, ignored);
    }
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

    const std::filesystem::path& Data() const { return mData; }

private:
    std::filesystem::path mHome, mData;
};

// What sox reads from the file, as signed integers of the depth.
inline std::vector<int32_t> SoxSamples(const std::string& path, int32_t depth) {
    const std::string raw = testfiles::ScratchPath("sox-readback.raw");
    const std::string command = "sox '" + path + "' -t raw -e signed-integer -b " + std::to_string(depth) + " -L '" + raw + "'";
    EXPECT_TRUE(testfiles::Run(command)) << command;
    const testfiles::Bytes bytes = testfiles::ReadBytes(raw);
    const size_t width = static_cast<size_t>(depth / 8);
    std::vector<int32_t> samples;
    for (size_t at = 0; at + width <= bytes.size(); at += width) {
        uint32_t v = 0;
        for (size_t i = width; i-- > 0;) v = v << 8 | bytes[at + i];
        if (depth == 24 && (v & 0x800000)) v |= 0xFF000000u;
        samples.push_back(depth == 24 ? static_cast<int32_t>(v) : static_cast<int16_t>(v));
    }
    return samples;
}

// Every test starts and ends with an empty UserIO hub.
// Gives the in-memory device library an ASIO host API with the device "Test Interface" of the
// given channel counts, and makes it the library the audio engine opens.
inline void InstallTestInterface(platform::MemoryAudioDevices& devices, int32_t inputs, int32_t outputs) {
    platform::AudioDeviceInfo device;
    device.name = "Test Interface";
    device.hostApi = devices.AddHostApi(platform::kHostApiAsio, "ASIO");
    device.maxInputChannels = inputs;
    device.maxOutputChannels = outputs;
    devices.AddDevice(device);
    platform::SetAudioDeviceLibraryForTesting(&devices);
}

class HubTest : public ::testing::Test {
protected:
    void SetUp() override { DestroyUserIOHub(); }
    void TearDown() override { DestroyUserIOHub(); }
    // What a frame tick does: the restored settings that registrations queued reach their receivers
    // (and a later send of the same id no longer waits behind them), and the outputs are polled.
    static void Tick() { DrainUserIOQueue(); }
};

}  // namespace audiotest
