// The whole program on the in-memory window and the in-memory wave output, as a user meets it: a
// song file dropped on deck A's area, deck A's play button clicked at its place, the song heard on
// the master (against a reference decoder's output) and seen moving in the waveform and the overview.
#include "../support/TestFiles.h"
#include "app/GlobalManagers.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/GUIElement.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/MemoryWindow.h"
#include "platform/WaveOut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::WindowEvent;
using platform::WindowEventType;

platform::MemoryWaveOut* sOut = nullptr;
std::unique_ptr<platform::WaveOut> MakeOut() {
    auto out = std::make_unique<platform::MemoryWaveOut>();
    sOut = out.get();
    return out;
}

// 16-bit stereo frames at 44.1 kHz as the reference decoders write them.
std::vector<int16_t> ReadRaw(const std::string& path) {
    const testfiles::Bytes bytes = testfiles::ReadBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// The best normalised correlation of the left channel of `played` (from `from`, `length` frames)
// with the reference's, over every lag up to `maxLag` frames either way around `expectedLag`.
double BestCorrelation(const std::vector<int16_t>& played, size_t from, size_t length,
                       const std::vector<int16_t>& reference, long expectedLag, long maxLag) {
    double best = 0.0;
    for (long lag = expectedLag - maxLag; lag <= expectedLag + maxLag; ++lag) {
        const long start = static_cast<long>(from) + lag;
        if (start < 0 || static_cast<size_t>(start) + length > reference.size() / 2) continue;
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < length; ++i) {
            const double x = played[2 * (from + i)];
            const double y = reference[2 * (static_cast<size_t>(start) + i)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

class EndToEnd : public ::testing::Test {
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
        app.reset();
        if (gScratch) DestroyGlobalManagers();
        FreeCanvas();
        gWindowDC = nullptr;
        gGUIWindow = nullptr;
        gModifierFlags = 0;
        DiscardPostedMessages();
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

    void ClickOn(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        ASSERT_GT(r.right - r.left, 0) << "no element to click";
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
    }

    void DropOnDeckA(const std::string& path) {
        const CBigRect r = RectOf(u"Deck A");
        ASSERT_GT(r.right - r.left, 0);
        window.PushFileDrop({platform::FileNameFromUtf8(path)}, (r.left + r.right) / 2, r.top + 20);
        WindowEvent e;
        ASSERT_TRUE(window.WaitEvent(e));
        Frame().Dispatch(e);
    }

    // A checksum of the window's pixels inside the element's rectangle.
    uint64_t PixelsOf(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        uint64_t hash = 1469598103934665603ull;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) hash = (hash ^ CanvasPixel(x, y)) * 1099511628211ull;
        return hash;
    }

    bool TickUntil(const std::function<bool()>& done, int32_t limitMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            Tick();
            if (done()) return true;
        }
        return false;
    }

    // Drops the song on deck A, plays it by its button, and checks what is heard and seen.
    void PlayDroppedSong(const std::string& song, const std::string& referenceRaw) {
        DropOnDeckA(song);
        ASSERT_TRUE(TickUntil([] {
            CSongInfo* loaded = gDeckManager->GetSong(0);
            return loaded && loaded->mStreamReady;
        })) << "the dropped song did not load on deck A";
        EXPECT_EQ(platform::FileNameToUtf8(gDeckManager->GetSong(0)->GetPath()), song);

        const size_t before = sOut->PlayedSamples().size();
        const uint64_t overviewBefore = PixelsOf(u"Buffer Overview A");
        ASSERT_TRUE(gDeckManager->GetDecoder(0)->IsPaused()) << "a loaded song waits for play";
        ClickOn(u"Play A");
        EXPECT_FALSE(gDeckManager->GetDecoder(0)->IsPaused()) << "the click did not start the deck";
        // Two seconds of the song reach the output.
        ASSERT_TRUE(TickUntil([&] { return sOut->PlayedSamples().size() >= before + 2 * 2 * 44100; }));

        // The waveform moves from one frame to the next while the deck plays.
        const uint64_t wave1 = PixelsOf(u"Buffer A");
        ASSERT_TRUE(TickUntil([&] { return PixelsOf(u"Buffer A") != wave1; }, 2000)) << "the waveform stands still";
        EXPECT_NE(PixelsOf(u"Buffer Overview A"), overviewBefore) << "the overview shows nothing of the song";

        // What was heard is the song: the played frames after the first sound against the reference
        // decoding, at the lag the deck's position gives (the frames still queued in the output
        // leave it a few thousand frames ahead of what was played).
        const std::vector<int16_t> played = sOut->PlayedSamples();
        size_t onset = before / 2;
        while (onset < played.size() / 2 && std::abs(played[2 * onset]) < 64) ++onset;
        ASSERT_LT(onset + 44100, played.size() / 2) << "nothing was heard";
        const std::vector<int16_t> reference = ReadRaw(referenceRaw);
        const size_t from = onset + 22050;  // past the start ramp
        const long positionFrame = std::lround(gDeckManager->GetDecoder(0)->GetPositionSeconds() * 44100.0);
        const long expectedLag = positionFrame - static_cast<long>(played.size() / 2);
        const double correlation = BestCorrelation(played, from, 4096, reference, expectedLag, 12000);
        EXPECT_GT(correlation, 0.95) << "reference " << reference.size() / 2 << " frames, lag " << expectedLag
                                     << ", from " << from << ", played " << played.size() / 2;

        // Paused, the waveform comes to rest once the brake has stopped the deck.
        ClickOn(u"Play A");
        EXPECT_TRUE(gDeckManager->GetDecoder(0)->IsPaused());
        const auto braked = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < braked) Tick();
        const uint64_t rest = PixelsOf(u"Buffer A");
        for (int i = 0; i < 10; ++i) Tick();
        EXPECT_EQ(PixelsOf(u"Buffer A"), rest) << "the waveform moves while the deck is paused";
    }

    platform::MemoryWindowSystem window;
    std::unique_ptr<CPlovastrindApp> app;
    std::string dir;
};

}  // namespace

TEST_F(EndToEnd, AWavAndAnMp3DroppedOnDeckAPlayThroughTheClickedPlayButton) {
    const std::string wav = dir + "/noise.wav", mp3 = dir + "/noise.mp3";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 6 pinknoise lowpass 3000 gain -6"));
    ASSERT_TRUE(testfiles::Run("sox '" + wav + "' -t raw -e signed-integer -b 16 '" + dir + "/wav.raw'"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 256 '" + wav + "' '" + mp3 + "'"));
    ASSERT_TRUE(testfiles::Run("mpg123 -q -w '" + dir + "/mp3.wav' '" + mp3 + "'"));
    ASSERT_TRUE(testfiles::Run("sox '" + dir + "/mp3.wav' -t raw -e signed-integer -b 16 '" + dir + "/mp3.raw'"));
    {
        SCOPED_TRACE("wav");
        PlayDroppedSong(wav, dir + "/wav.raw");
    }
    {
        SCOPED_TRACE("mp3");
        PlayDroppedSong(mp3, dir + "/mp3.raw");
    }
}
