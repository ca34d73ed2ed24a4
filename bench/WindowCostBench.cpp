// What the whole program costs as a user gets it: the Release program started on a virtual X screen
// of 1920 x 1080 with a fresh home, its window filling the screen, presenting the way it chooses
// there (in software on a machine without GPU), its sound going through a private PulseAudio server
// into a null sink, which clocks the output as a sound card would. Three rows: at rest (nothing
// loaded, nothing moving), one 3-minute MP3 playing on deck A (its scrolling waveform and overview,
// the sound through the real output), and the same with effect unit 1 shown and its first slot
// switched on (without a controller the unit has no effect list, so this is all a window user can
// switch on). Each row runs three times, each time a new program; min, median and max follow.
//
// Counters: "cpu_percent", the program's user and system time over 20 s in percent of one core;
// "rss_MiB" (VmRSS) 10 s after the start and "hwm_MiB" (VmHWM) at the end; "first_frame_ms", exec to
// the first drawn frame; "streams", the program's streams playing into the sound server at the end
// (1 when the song plays through the real output). The goals: at rest at most 3 %, playing at most
// 20 %, 100 MiB at rest, 400 ms to the first frame. The path that served each row is in its label.
#include "RepeatStatistics.h"
#include "../tests/support/NullSink.h"
#include "../tests/support/VirtualScreen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

enum Row : int64_t { kAtRest = 0, kPlaying = 1, kEffectOn = 2 };

// Window points at 1920 x 1080: the "FX" button that shows the effect units, and the "ON" button of
// unit 1's first slot.
constexpr int kFxButton[2] = {1560, 25};
constexpr int kUnit1SlotOn[2] = {110, 633};

bool Click(const virtualscreen::Screen& screen, const int point[2]) {
    const std::string command = "DISPLAY=" + screen.Name() + " xdotool mousemove " + std::to_string(point[0]) + " " +
                                std::to_string(point[1]) + " click 1 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void BM_WholeProgram(benchmark::State& state) {
    const auto row = static_cast<Row>(state.range(0));
    const bool playing = row != kAtRest;
    if (playing && Song().empty()) {
        state.SkipWithError("sox and lame could not make the song");
        return;
    }
    for (auto _ : state) {
        virtualscreen::NullSink sound;
        if (!sound.Ok()) {
            state.SkipWithError(("the PulseAudio null sink did not start: " + sound.Log()).c_str());
            break;
        }
        virtualscreen::Screen screen(kWidth, kHeight);
        if (!screen.Ok()) {
            state.SkipWithError("Xvfb did not start");
            break;
        }
        std::vector<std::string> env = sound.Environment();
        env.push_back("JACK_NO_START_SERVER=1");
        env.push_back("JACK_DEFAULT_SERVER=velmar-no-server");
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
        if (row == kEffectOn) {
            bool clicked = true;
            for (const int* point : {kFxButton, kUnit1SlotOn}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                clicked = clicked && Click(screen, point);
            }
            if (!clicked) {
                state.SkipWithError("xdotool could not click the window");
                break;
            }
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
        state.counters["streams"] = sound.Streams();
        state.SetLabel(PathOf(program.Log()) + (row == kAtRest    ? ", at rest"
                                                : row == kPlaying ? ", deck A playing"
                                                                  : ", deck A playing, effect unit 1 on"));
    }
}
BENCHMARK(BM_WholeProgram)
    ->ArgName("row")
    ->Arg(kAtRest)
    ->Arg(kPlaying)
    ->Arg(kEffectOn)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", benchstats::Min)
    ->ComputeStatistics("max", benchstats::Max)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
