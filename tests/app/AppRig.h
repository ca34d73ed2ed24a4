// The whole program on the in-memory window and the in-memory wave output, as the end-to-end tests
// of this folder drive it: the window's events dispatched by hand, clicks and drops at an element's
// place from the layout registry, and the stand-alone player's output played when a frame ticks.
#pragma once

#include "../support/AppTeardown.h"
#include "../support/LayoutWalk.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "audio/NativeMixer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "core/TextUtils.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "gui/panels/MessageBox.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/AudioDevice.h"
#include "platform/FileNames.h"
#include "platform/MemoryWindow.h"
#include "platform/WaveOut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::WindowEvent;
using platform::WindowEventType;

// The RMS level in dB of the last `frames` frames of an interleaved stereo float capture's left channel.
inline double LevelDb(const std::vector<float>& captured, size_t frames) {
    const size_t total = captured.size() / 2;
    double sum = 0.0;
    for (size_t i = total - frames; i < total; ++i) sum += double(captured[2 * i]) * captured[2 * i];
    return 10.0 * std::log10(sum / double(frames) + 1e-30);
}

platform::MemoryWaveOut* sOut = nullptr;
std::unique_ptr<platform::WaveOut> MakeOut() {
    auto out = std::make_unique<platform::MemoryWaveOut>();
    sOut = out.get();
    return out;
}


class AppRig : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetWaveOutFactoryForTesting(&MakeOut);
        window.desktop = platform::Rect{0, 0, 1920, 1080};
        app = std::make_unique<CPlovastrindApp>(window);
        ASSERT_TRUE(app->InitInstance(false));
        ASSERT_NE(gLayoutManager, nullptr);
        ASSERT_NE(sOut, nullptr) << "the stand-alone player opened no output";
        dir = testfiles::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(testfiles::Run("mkdir -p '" + dir + "'"));
    }
    void TearDown() override {
        apptest::TearDownApplication(app);
        platform::SetWaveOutFactoryForTesting(nullptr);
        sOut = nullptr;
    }

    CMainFrame& Frame() { return *app->GetMainFrame(); }

    // One frame tick, with the device playing what the player queued meanwhile.
    void Tick() {
        while (sOut->PlayNext()) {
        }
        WindowEvent e;
        e.type = WindowEventType::Timer;
        Frame().Dispatch(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // The window's client area takes the size, as a desktop maximising it would give it.
    void Resize(int32_t width, int32_t height) {
        WindowEvent e;
        e.type = WindowEventType::Resized;
        e.width = width;
        e.height = height;
        Frame().Dispatch(e);
        Settle();
    }
    // Relayouts and redraws are posted: a few frames carry them out.
    void Settle() {
        for (int32_t i = 0; i < 6; ++i) Tick();
    }

    CBigRect RectOf(std::u16string_view name) {
        CGUIElement* element = gLayoutManager->FindElement(name);
        return element ? element->GetRect() : CBigRect();
    }

    void Mouse(WindowEventType type, int32_t x, int32_t y) {
        WindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = platform::MouseButton::Left;
        Frame().Dispatch(e);
    }

    // A column's right edge in a table's header (a point of it) pressed, dragged `by` pixels
    // sideways in steps, then let go.
    void DragEdgeSideways(const CBigRect& title, int32_t by) {
        const int32_t x = title.right, y = (title.top + title.bottom) / 2;
        for (int32_t step = 0; step <= 4; ++step)
            Mouse(step == 0 ? WindowEventType::MouseDown : WindowEventType::MouseMove, x + by * step / 4, y);
        Mouse(WindowEventType::MouseUp, x + by, y);
        Tick();
    }

    // Presses and lets go of a key, with Shift held when asked.
    void Key(uint32_t scanCode, bool shift = false) {
        window.modifiers.shift = shift;
        WindowEvent down;
        down.type = WindowEventType::KeyDown;
        down.key.scanCode = scanCode;
        Frame().Dispatch(down);
        WindowEvent up = down;
        up.type = WindowEventType::KeyUp;
        Frame().Dispatch(up);
        window.modifiers.shift = false;
    }

    void ClickOn(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        ASSERT_GT(r.right - r.left, 0) << "no element to click";
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
    }

    void DropOnDeckA(const std::string& path) { DropOnDeck(u"Deck A", path); }
    void DropOnDeck(std::u16string_view deck, const std::string& path) {
        const CBigRect r = RectOf(deck);
        ASSERT_GT(r.right - r.left, 0);
        window.PushFileDrop({platform::FileNameFromUtf8(path)}, (r.left + r.right) / 2, r.top + 20);
        WindowEvent e;
        ASSERT_TRUE(window.WaitEvent(e));
        Frame().Dispatch(e);
    }

    // A checksum of the window's pixels inside the element's rectangle.
    uint64_t PixelsOf(std::u16string_view name) { return PixelsIn(RectOf(name)); }
    // A checksum of the window's pixels inside the rectangle.
    static uint64_t PixelsIn(const CBigRect& r) {
        uint64_t hash = 1469598103934665603ull;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) hash = (hash ^ CanvasPixel(x, y)) * 1099511628211ull;
        return hash;
    }

    // Ticks until `done` holds; false when it still did not after the hang bound (stretched under
    // the sanitizers).
    bool TickUntil(const std::function<bool()>& done, int32_t limitMs = 20000) {
        return testfiles::WaitUntil(
            [&] {
                Tick();
                return done();
            },
            std::chrono::milliseconds(limitMs), std::chrono::microseconds(0));
    }

    // Drops the song on the deck's area and waits until it is ready to play.
    void LoadByDrop(std::u16string_view deckArea, int32_t deck, const std::string& song) {
        DropOnDeck(deckArea, song);
        ASSERT_TRUE(TickUntil([deck] {
            CSongInfo* loaded = gDeckManager->GetSong(deck);
            return loaded && loaded->mStreamReady;
        })) << "the dropped song did not load";
    }
    // Ticks until `seconds` more of the master have been played.
    void PlayFor(double seconds) {
        const size_t until = sOut->PlayedSamples().size() + 2 * static_cast<size_t>(seconds * 44100.0);
        ASSERT_TRUE(TickUntil([&] { return sOut->PlayedSamples().size() >= until; }));
    }

    // The program closes: its whole exit runs.
    void CloseProgram() {
        WindowEvent close;
        close.type = WindowEventType::Close;
        window.Push(close);
        ASSERT_EQ(app->Run(), 0);
        ASSERT_EQ(gScratch, nullptr) << "the exit did not finish";
    }
    // What a start would read from the file: a new song of the path with its tags read, with a
    // reference the caller releases; null when the path makes no song.
    static CSongInfo* ReadAfresh(const std::string& path) {
        CSongInfo* fresh = CreateSongForPath(0, WideFromUtf8(path), false, false, false);
        if (!fresh) return nullptr;
        fresh->AddRef();
        fresh->ReadInfo();
        return fresh;
    }

    // The DJ quits: the quit button, then "Exit Yes"; the exit runs from the next frame tick.
    void QuitWithExitYes() {
        ClickOn(u"Exit Button");
        Tick();
        ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kExitScreen - kAllScreens) << "no exit screen";
        ClickOn(u"Exit Yes");
        Tick();
        ASSERT_EQ(gScratch, nullptr) << "the exit did not run";
        ASSERT_EQ(app->Run(), 0);
    }

    // The program closes (its whole exit runs) and starts again on the same window system.
    void Restart() {
        CloseProgram();
        if (HasFatalFailure()) return;
        StartAgain();
    }
    // The program, closed, starts again on the same window system. What the closed program left
    // queued there (the close its teardown posts) was its own: the new program never sees it.
    void StartAgain() {
        apptest::TearDownApplication(app);
        for (WindowEvent left; window.WaitEvent(left);) {
        }
        sOut = nullptr;
        // What the ended program left in the queue (the close its exit posts) is not the new one's.
        for (WindowEvent stale; window.WaitEvent(stale);) {
        }
        app = std::make_unique<CPlovastrindApp>(window);
        ASSERT_TRUE(app->InitInstance(false));
        ASSERT_NE(gLayoutManager, nullptr);
    }

    // A controller's in-memory device playing for that long: its audio thread's blocks, with the
    // window's frame ticks between them.
    void PlayDevice(platform::MemoryAudioDevices& devices, double seconds) {
        const int32_t blocks = static_cast<int32_t>(seconds * 44100.0 / 256.0);
        for (int32_t b = 0; b < blocks; b += 8) {
            devices.Pump(8);
            WindowEvent e;
            e.type = WindowEventType::Timer;
            Frame().Dispatch(e);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Plays the device in short stretches until `done` holds; false when it still did not after the
    // hang bound (stretched under the sanitizers).
    bool PlayDeviceUntil(platform::MemoryAudioDevices& devices, const std::function<bool()>& done,
                         int32_t limitMs = 20000) {
        return testfiles::WaitUntil(
            [&] {
                if (done()) return true;
                PlayDevice(devices, 0.05);
                return false;
            },
            std::chrono::milliseconds(limitMs), std::chrono::microseconds(0));
    }

    // The element of that name and every container above it shown.
    static bool ShownInWindow(std::u16string_view name) {
        CGUIElement* element = gLayoutManager->FindElement(name);
        if (!element) return false;
        for (; element; element = element->GetParent())
            if (!layoutwalk::Shown(element)) return false;
        return true;
    }
    // The element of that name shown in the window and drawn: more than two colours on its place.
    void ExpectDrawn(std::u16string_view name, const std::string& when) {
        CGUIElement* element = gLayoutManager->FindElement(name);
        ASSERT_NE(element, nullptr) << Utf8FromWide(name);
        EXPECT_TRUE(ShownInWindow(name)) << when << ": " << layoutwalk::Describe(element);
        const CBigRect& r = element->mRect;
        std::set<uint32_t> colours;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) colours.insert(CanvasPixel(x, y) & 0xFFFFFF);
        EXPECT_GT(colours.size(), 2u) << when << ": nothing drawn on " << layoutwalk::Describe(element);
    }

    // The text the status line shows.
    std::u16string StatusText() {
        auto* bar = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(u"Task Status Bar"));
        return bar ? bar->GetText() : std::u16string();
    }
    // The status line runs out of texts, then lies idle a while without a frame tick, as it does
    // between a DJ's actions: an idle status line is not run, and the next text it shows must still
    // stay its whole time.
    void LetTheStatusLineIdle() {
        ASSERT_TRUE(TickUntil([] { return gStatusBarManager && gStatusBarManager->GetUrgency(0) == 0.0f; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    // Frame ticks while the status line shows `text`, until `ms` have passed since `since`: `ms` when
    // it stayed, else the milliseconds from `since` to the end of the tick that found it gone.
    int64_t ShownFor(const std::u16string& text, std::chrono::steady_clock::time_point since, int64_t ms) {
        const auto elapsed = [since] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(steady_clock::now() - since).count();
        };
        while (elapsed() < ms) {
            Tick();
            if (StatusText() != text) return elapsed();
        }
        return ms;
    }

    // Whether the deck's buffer holds the first `seconds` of its 44.1 kHz song (all of a shorter
    // one). The in-memory device plays far faster than real time: a test that plays through a song
    // waits for this first, or a busy machine's reader falls behind and the deck plays a dropout.
    static bool Decoded(int32_t deck, double seconds) {
        CScratchDynBuffer* buffer = gDeckManager->GetBuffer(deck);
        int32_t first = 0, end = 0;
        buffer->GetFilledRange(first, end);
        const int32_t frames = buffer->GetFramesPerBlock();
        return buffer->IsLengthTaken() && first == 0 && frames > 0 &&
               int64_t(end) * frames >= std::min<int64_t>(int64_t(seconds * 44100.0), int64_t(buffer->GetLastBlock() + 1) * frames);
    }

    // A two-deck controller connects: the window takes its mode at the next ticks. The machine has
    // no such controller's audio interface, so the mixer is kept from looking for it.
    void ConnectTwoDeckController() {
        const ControllerTableRow* row = FindLastControllerRowByModelId(kTyphoonMode);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->deckCount, 2);
        ASSERT_NE(gNativeMixer, nullptr);
        UnsubscribeFromControllerMessages(gNativeMixer);
        PostBusMessage(kChangeModeRequest, kTyphoonMode, 0);
        ASSERT_TRUE(TickUntil([] { return gConnectedDeviceRow.load() != nullptr; }));
        Tick();
        Tick();
    }

    // The settings screen, opened by the header's settings button, on the page of the tab button.
    void OpenSetupTab(std::u16string_view tab) {
        if (gLayoutManager->GetCurrentScreen() != kSetupScreen - kAllScreens) {
            ClickOn(u"Config Button");
            Tick();  // the screen is laid out for the next frame
        }
        ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kSetupScreen - kAllScreens) << "no settings screen";
        ClickOn(tab);
        Tick();
    }

    // "Beat grids" on, from the playback settings, and the main screen back.
    void TurnOnBeatGrids() {
        OpenSetupTab(u"Playback Setup Button");
        ClickOn(u"Beat Grids Button");
        ASSERT_TRUE(gBeatGridsEnabled);
        ClickOn(u"Rirurez Button");
        Settle();
        ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);
    }

    platform::MemoryWindowSystem window;
    std::unique_ptr<CPlovastrindApp> app;
    std::string dir;
};

}  // namespace
