// What the whole program costs on a screen: the Release program started on a virtual X screen of
// 1920 x 1080 with a fresh home, its window filling the screen, once with each way of presenting
// (the one it chooses itself there, and the OpenGL texture that SDL_RENDER_DRIVER=opengl asks for),
// at rest (nothing loaded, nothing moving) and with one 3-minute MP3 playing on deck A (its scrolling
// waveform and overview, the stand-alone player's clock without a sound card).
//
// Counters: "cpu_percent", the program's user and system time over 20 s in percent of one core;
// "rss_MiB" (VmRSS) 10 s after the start and "hwm_MiB" (VmHWM) at the end; "first_frame_ms", exec to
// the first drawn frame. The goals: at rest at most 3 %, playing at most 20 %, 100 MiB, 400 ms.
// The path that served each row is in its label.
#include "../tests/support/VirtualScreen.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kMeasured = std::chrono::seconds(20);
constexpr auto kMemoryAt = std::chrono::seconds(10);

// A 3-minute MP3 of two sweeps and pink noise, made once per run in a private temporary folder.
const std::string& Song() {
    static const std::string path = [] {
        char folder[] = "/tmp/velmar-window-cost-XXXXXX";
        if (!mkdtemp(folder)) return std::string();
        static const std::string kept = folder;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(kept, error);
        });
        const std::string wav = kept + "/song.wav", mp3 = kept + "/song.mp3";
        const std::string command = "sox -n -r 44100 -b 16 '" + wav +
                                    "' synth 180 sine 20-18000 sine 18000-20 pinknoise pinknoise gain -10 remix 1,3 2,4 "
                                    ">/dev/null 2>&1 && lame --quiet -b 320 '" + wav + "' '" + mp3 + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? mp3 : std::string();
    }();
    return path;
}

std::string PathOf(const std::string& log) {
    const size_t at = log.find("first frame shown: ");
    if (at == std::string::npos) return "unknown";
    const size_t comma = log.find(", ", at), end = log.find(" path", at);
    return comma != std::string::npos && end != std::string::npos && end > comma ? log.substr(comma + 2, end - comma - 2)
                                                                                  : "unknown";
}

// Argument 0: 0 the program's own choice, 1 the OpenGL texture; argument 1: 1 with a song playing.
void BM_WholeProgram(benchmark::State& state) {
    const bool texture = state.range(0) != 0;
    const bool playing = state.range(1) != 0;
    if (playing && Song().empty()) {
        state.SkipWithError("sox and lame could not make the song");
        return;
    }
    for (auto _ : state) {
        virtualscreen::Screen screen(kWidth, kHeight);
        if (!screen.Ok()) {
            state.SkipWithError("Xvfb did not start");
            break;
        }
        std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "JACK_NO_START_SERVER=1",
                                        "JACK_DEFAULT_SERVER=velmar-no-server"};
        if (texture) env.push_back("SDL_RENDER_DRIVER=opengl");
        if (playing) env.push_back("VELMAR_TEST_LOAD_SONGS=" + Song());
        virtualscreen::Program program(screen, VELMAR_DJ_PATH, env);
        const auto started = virtualscreen::Clock::now();
        const double firstFrame = program.WaitFirstFrame(std::chrono::seconds(30));
        if (firstFrame < 0.0 || !screen.FillWith(program.Pid(), std::chrono::seconds(10))) {
            state.SkipWithError(("the program did not show its window: " + program.Log()).c_str());
            break;
        }
        if (playing) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Space plays deck A while no controller is connected.
            screen.PressKey(program.Pid(), 0x20);
        }
        std::this_thread::sleep_until(started + kMemoryAt);
        const double resident = program.MemoryMiB("VmRSS");
        const double cpu0 = program.CpuSeconds();
        const auto from = virtualscreen::Clock::now();
        std::this_thread::sleep_for(kMeasured);
        const double cpu = program.CpuSeconds() - cpu0;
        const double seconds = std::chrono::duration<double>(virtualscreen::Clock::now() - from).count();
        if (!program.Running()) {
            state.SkipWithError(("the program ended: " + program.Log()).c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["rss_MiB"] = resident;
        state.counters["hwm_MiB"] = program.MemoryMiB("VmHWM");
        state.counters["first_frame_ms"] = 1000.0 * firstFrame;
        state.SetLabel(PathOf(program.Log()) + (playing ? ", deck A playing" : ", at rest"));
    }
}
BENCHMARK(BM_WholeProgram)
    ->ArgNames({"texture", "playing"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
