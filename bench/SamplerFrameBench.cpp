// One frame of the whole program on an in-memory window of 1920 x 1080 with the sample player's
// panel open and its four slots playing (a frame's worth of their audio rendered between frames, as
// the audio thread renders it, untimed): the frame tick (the flush, the posted messages, the UserIO
// drain and poll, the scheduler's tasks: the sample player panel's refresh among them, the slots'
// titles, meters, overviews and progress bars, and the rest of the window). The time column is the
// time of one frame; the goal is at most 4 ms, shown against the measured time in the label (not
// enforced). The slots' songs are WAV files written to a scratch folder at the start.
#include "MessageIds.h"
#include "app/GlobalManagers.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "app/StartUp.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "deck/ScratchDynBuffer.h"
#include "gui/Canvas.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/MemoryWindow.h"
#include "ScratchHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kGoalMs = 4.0;

void Put(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit stereo WAV of a tone, `seconds` long.
std::string WriteTone(const std::string& folder, int32_t n, double seconds) {
    const std::string path = folder + "/slot" + std::to_string(n) + ".wav";
    const uint32_t frames = static_cast<uint32_t>(seconds * 44100.0);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    Put(out, 36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, 2, 2);
    Put(out, 44100, 4);
    Put(out, 44100 * 4, 4);
    Put(out, 4, 2);
    Put(out, 16, 2);
    out.write("data", 4);
    Put(out, frames * 4, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * (220.0 * (n + 1)) * i / 44100.0));
        Put(out, static_cast<uint16_t>(v), 2);
        Put(out, static_cast<uint16_t>(v), 2);
    }
    return path;
}

void BM_FrameWithTheSamplerOpenAndFourSlotsPlaying(benchmark::State& state) {
    const std::string home = UseScratchHome("velmar-sampler-bench");
    platform::MemoryWindowSystem window;
    window.desktop = platform::Rect{0, 0, 1920, 1080};
    SetUpProcessGlobals();
    auto app = std::make_unique<CPlovastrindApp>(window);
    if (!app->InitInstance(false) || !gSamplePlayerManager || !gLayoutManager) {
        state.SkipWithError("the program did not start");
        return;
    }
    CMainFrame& frame = *app->GetMainFrame();
    const auto tick = [&] {
        platform::WindowEvent e;
        e.type = platform::WindowEventType::Timer;
        frame.Dispatch(e);
    };
    // A sixtieth of a second of the slots, in the mixer's blocks.
    std::vector<float> unused(2);
    const auto render = [&] {
        for (int32_t block = 0; block < 3; ++block) {
            gSamplePlayerInput.Run(unused.data(), 256);
            for (int32_t step = 0; step < 256; step += 32) gSamplePlayerInput.Process(unused.data(), 32);
        }
    };

    std::vector<CSongInfo*> songs;
    for (int32_t slot = 0; slot < 4; ++slot) {
        CSongInfo* song = CreateSongForPath(0, WideFromUtf8(WriteTone(home, slot, 8.0)), false, false, false);
        song->AddRef();
        songs.push_back(song);
        gSamplePlayerManager->LoadSlot(song, slot);
        gSamplePlayerManager->GetSlot(slot)->SetPlayMode(CSamplePlayerComponent::kToggle);
        gSamplePlayerManager->GetSlot(slot)->SetLoopMode(true);
    }
    BroadcastMessage(kOpenSamplePlayerWidget, 1, 0);
    // The slots' readers fill their buffers; the panel is laid out and set up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int32_t slot = 0; slot < 4; ++slot) {
        CScratchDynBuffer* buffer = gSamplePlayerManager->GetBuffer(slot);
        while (!buffer->IsLengthTaken() && std::chrono::steady_clock::now() < end) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    for (int32_t slot = 0; slot < 4; ++slot) gSamplePlayerManager->TriggerSlot(true, slot);
    for (int32_t i = 0; i < 30; ++i) {
        render();
        tick();
    }
    int32_t playing = 0;
    for (int32_t slot = 0; slot < 4; ++slot) playing += gSamplePlayerManager->IsSlotPlaying(slot) ? 1 : 0;
    if (gLayoutManager->GetOpenPanel() != CGUILayoutManager::kSamplePlayerPanel || playing != 4) {
        state.SkipWithError("the sampler is not open with four slots playing");
        return;
    }

    double totalMs = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        render();
        const auto start = std::chrono::steady_clock::now();
        tick();
        const auto stop = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        ++frames;
    }
    playing = 0;
    for (int32_t slot = 0; slot < 4; ++slot) playing += gSamplePlayerManager->IsSlotPlaying(slot) ? 1 : 0;
    if (playing != 4) state.SkipWithError("a slot stopped while the frames were measured");
    char label[96];
    std::snprintf(label, sizeof label, "%.3f ms a frame (goal %.1f ms)", frames ? totalMs / frames : 0.0, kGoalMs);
    state.SetLabel(label);

    for (int32_t slot = 0; slot < 4; ++slot) gSamplePlayerManager->LoadSlot(nullptr, slot);
    for (CSongInfo* song : songs) song->Release();
    app.reset();
    if (gScratch) DestroyGlobalManagers();
    FreeCanvas();
    gWindowDC = nullptr;
    gGUIWindow = nullptr;
    DiscardPostedMessages();
}
BENCHMARK(BM_FrameWithTheSamplerOpenAndFourSlotsPlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
