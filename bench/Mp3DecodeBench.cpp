// Decoding speed of the MPEG audio decoder against the reference decoder (libmpg123, float output)
// on a 3-minute 320 kbit/s joint-stereo layer III file (two sweeps and pink noise, made with sox and
// lame once per run in a private temporary folder, removed at exit). Both decoders deliver the same
// form: interleaved float into the caller's buffer, as mpg123_read gives it; the "planar" rows show
// ours as the deck's reader takes it, one array per channel with no copy. The goal: at most
// libmpg123's time; the "ratio" benchmark times both in turn and reports ours / libmpg123 (take the
// median of repetitions: the machines are shared).
#include "media/mpeg/MpegStreamDecoder.h"
#include "platform/FileNames.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The caller's buffer, as large as the one the reference decoder is read into.
constexpr size_t kBufferBytes = 1 << 16;

const std::string& BenchFile() {
    static const std::string path = [] {
        char folder[] = "/tmp/velmar-mp3-bench-XXXXXX";
        if (!mkdtemp(folder)) return std::string();
        static const std::string kept = folder;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(kept, error);
        });
        const std::string wav = kept + "/signal.wav", mp3 = kept + "/320k-joint.mp3";
        const std::string command =
            "sox -n -r 44100 -b 16 '" + wav +
            "' synth 180 sine 20-18000 sine 18000-20 pinknoise pinknoise gain -10 remix 1,3 2,4 >/dev/null 2>&1 && "
            "lame --quiet -b 320 -m j '" + wav + "' '" + mp3 + "' >/dev/null 2>&1";
        const bool made = std::system(command.c_str()) == 0;
        std::error_code error;
        std::filesystem::remove(wav, error);
        return made ? mp3 : std::string();
    }();
    return path;
}

enum class Form { Interleaved, Planar };

// Our decoder over the whole file; the samples written. Interleaved: each frame's two channels are
// woven into the caller's buffer, which is handed on whenever it is full.
int64_t DecodeOurs(const std::string& path, Form form) {
    MpegStreamDecoder decoder;
    // The file is MPEG-1 layer III, joint stereo, 44.1 kHz.
    if (!decoder.Open(platform::FileNameFromUtf8(path), 3, 1152, 1, true, 0, nullptr)) return 0;
    std::vector<float> left(1152);
    std::vector<float> right(1152);
    std::vector<float> out(kBufferBytes / sizeof(float));
    size_t filled = 0;
    int64_t samples = 0;
    while (!decoder.IsInErrorState()) {
        const int32_t written = decoder.DecodeFrame(left.data(), right.data());
        if (written == 0) break;
        samples += written;
        if (form == Form::Planar) {
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
            continue;
        }
        for (int32_t i = 0; i < written / 2; ++i) {
            if (filled + 2 > out.size()) {
                benchmark::DoNotOptimize(out.data());
                filled = 0;
            }
            out[filled++] = left[static_cast<size_t>(i)];
            out[filled++] = right[static_cast<size_t>(i)];
        }
    }
    benchmark::DoNotOptimize(out.data());
    decoder.Close();
    return samples;
}

// libmpg123 with float output over the whole file; the samples delivered.
int64_t DecodeReference(const std::string& path) {
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised) return 0;
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) return 0;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    int64_t samples = 0;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        std::vector<unsigned char> buffer(kBufferBytes);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            benchmark::DoNotOptimize(buffer.data());
            samples += static_cast<int64_t>(done / sizeof(float));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return samples;
}

// Argument: 0 interleaved into the caller's buffer, 1 planar.
void BM_Mp3DecodeOurs(benchmark::State& state) {
    const std::string& path = BenchFile();
    if (path.empty()) {
        state.SkipWithError("could not make the test file with sox and lame");
        return;
    }
    const Form form = state.range(0) == 0 ? Form::Interleaved : Form::Planar;
    int64_t samples = 0;
    for (auto _ : state) samples += DecodeOurs(path, form);
    state.SetItemsProcessed(samples);
}

void BM_Mp3DecodeLibmpg123(benchmark::State& state) {
    const std::string& path = BenchFile();
    if (path.empty()) {
        state.SkipWithError("could not make the test file with sox and lame");
        return;
    }
    int64_t samples = 0;
    for (auto _ : state) samples += DecodeReference(path);
    state.SetItemsProcessed(samples);
}

// Both decoders in turn on every iteration; the iteration time is ours, the counters give both
// times and the ratio (the goal is at most 1.0). Argument: ours interleaved (0) or planar (1).
void BM_Mp3DecodeRatio(benchmark::State& state) {
    const std::string& path = BenchFile();
    if (path.empty()) {
        state.SkipWithError("could not make the test file with sox and lame");
        return;
    }
    const Form form = state.range(0) == 0 ? Form::Interleaved : Form::Planar;
    double ours = 0.0;
    double reference = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DecodeOurs(path, form));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DecodeReference(path));
        const auto t2 = std::chrono::steady_clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        reference += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["libmpg123_s"] = reference / n;
    state.counters["ratio"] = reference > 0.0 ? ours / reference : 0.0;
}

}  // namespace

BENCHMARK(BM_Mp3DecodeOurs)->ArgName("planar")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3DecodeLibmpg123)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3DecodeRatio)->ArgName("planar")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
