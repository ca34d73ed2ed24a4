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
//
// A figure that comes out high now and then is told apart by three more counters over the same 20 s:
// "gui_percent", the GUI thread's share of "cpu_percent"; "wakeups_per_s", the times any thread of
// the program went to sleep and woke again (a wait that returns early again and again, or a stream
// whose period shrank, raises it; a machine slowed by other work does not); and "reference_us", the
// CPU time this process takes for a fixed piece of drawing-like work (four passes over 1 MiB) while the
// program runs, the median of one piece every half second: when the program's figure rose with it,
// the machine was slower, not the program busier.
#include "RepeatStatistics.h"
#include "ThreadCpu.h"
#include "../tests/support/NullSink.h"
#include "../tests/support/VirtualScreen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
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

// The times each living thread of the process went to sleep of its own accord, by thread id.
std::map<std::string, uint64_t> VoluntarySwitches(pid_t pid) {
    std::map<std::string, uint64_t> counts;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        constexpr char kName[] = "voluntary_ctxt_switches:";
        while (std::getline(status, line))
            if (line.rfind(kName, 0) == 0)
                counts[task.path().filename()] = std::strtoull(line.c_str() + sizeof kName - 1, nullptr, 10);
    }
    return counts;
}

// The sleeps between two counts: a thread that began meanwhile counts from none, one that ended is
// left out.
uint64_t SwitchesBetween(const std::map<std::string, uint64_t>& before, const std::map<std::string, uint64_t>& after) {
    uint64_t total = 0;
    for (const auto& [thread, count] : after) {
        const auto was = before.find(thread);
        const uint64_t from = was == before.end() ? 0 : was->second;
        total += count >= from ? count - from : 0;
    }
    return total;
}

// This thread's CPU microseconds for a fixed pass over 1 MiB of pixels, written and read back as a
// frame's drawing does.
double ReferencePieceUs() {
    static std::vector<uint32_t> pixels(256 * 1024);
    const double from = bench::ThreadCpuMs();
    uint32_t sum = 0;
    for (int pass = 0; pass < 4; ++pass) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u) ^ sum;
        for (const uint32_t p : pixels) sum += p >> 3;
    }
    benchmark::DoNotOptimize(sum);
    return 1000.0 * (bench::ThreadCpuMs() - from);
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
        const double gui0 = program.CpuSeconds(program.Pid());
        const auto wakeups0 = VoluntarySwitches(program.Pid());
        const auto from = virtualscreen::Clock::now();
        std::vector<double> reference;
        for (auto next = from + std::chrono::milliseconds(250); next < from + kMeasured;
             next += std::chrono::milliseconds(500)) {
            std::this_thread::sleep_until(next);
            reference.push_back(ReferencePieceUs());
        }
        std::this_thread::sleep_until(from + kMeasured);
        const double cpu = program.CpuSeconds() - cpu0;
        const double gui = program.CpuSeconds(program.Pid()) - gui0;
        const uint64_t wakeups = SwitchesBetween(wakeups0, VoluntarySwitches(program.Pid()));
        const double seconds = std::chrono::duration<double>(virtualscreen::Clock::now() - from).count();
        std::nth_element(reference.begin(), reference.begin() + static_cast<ptrdiff_t>(reference.size() / 2),
                         reference.end());
        if (!program.Running()) {
            state.SkipWithError(("the program ended: " + program.Log()).c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["gui_percent"] = 100.0 * gui / seconds;
        state.counters["wakeups_per_s"] = static_cast<double>(wakeups) / seconds;
        state.counters["reference_us"] = reference.empty() ? 0.0 : reference[reference.size() / 2];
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
