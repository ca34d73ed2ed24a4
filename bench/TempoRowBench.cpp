// One 1920 x 1080 frame of the deck read-outs that redraw as the decks play: the tempo row's two
// rhythm graphs (two 2048-point FFT pairs and their bars across 1500 pixels) and both platter pads
// (ring, cue stripe, pin and round mask over 100 x 100 pixels). Goal: within the 4 ms frame budget
// (Release).
#include "../tests/support/DeckTestSupport.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/ScratchDynBuffer.h"
#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/deck/GUITempoDisplay.h"
#include "media/BufferReader.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 40.0;

// Decks A and B holding 40 s of clicks at 120 and 126 BPM, decoded into their buffers.
struct TwoDecks {
    TwoDecks() : decks(2) {
        DestroyUserIOHub();
        gDeckManager = &decks;
        for (int32_t d = 0; d < 2; ++d) {
            std::vector<float> frames(2 * static_cast<size_t>(kSeconds * kRate), 0.0f);
            const double period = 60.0 / (d == 0 ? 120.0 : 126.0) * kRate;
            for (double at = 0.0; at + 400 < kSeconds * kRate; at += period)
                for (size_t i = 0; i < 400; ++i) frames[2 * (static_cast<size_t>(at) + i)] = frames[2 * (static_cast<size_t>(at) + i) + 1] =
                    static_cast<float>(std::sin(i * 0.3) * (1.0 - i / 400.0));
            auto* song = new decktest::CLoadableMemorySong(std::move(frames), kRate);
            song->mColour = d == 0 ? 0x2080C0 : 0xC08020;
            song->AddRef();
            songs.push_back(song);
            decks.LoadSong(d, song, nullptr, true, nullptr);
        }
        DispatchPostedMessages();
    }
    ~TwoDecks() {
        decks.EjectAllDecks();
        DispatchPostedMessages();
        gDeckManager = nullptr;
        for (CSongInfo* song : songs) song->Release();
        DestroyUserIOHub();
    }
    // Both buffers hold more than 2048 steps around the start (waits up to 20 s for the readers).
    bool Ready() {
        for (int i = 0; i < 400; ++i) {
            bool ready = decks.GetBufferReader(0) && decks.GetBufferReader(1);
            for (int32_t d = 0; d < 2 && ready; ++d) {
                CScratchDynBuffer* buffer = decks.GetBuffer(d);
                int32_t first = 0, end = 0;
                if (buffer) buffer->GetFilledRange(first, end);
                ready = buffer && buffer->GetRecordsPerBlock() > 0 &&
                        (end - first) * buffer->GetRecordsPerBlock() > 2 * CGUITempoDisplay::kPoints;
            }
            if (ready) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void StandAt(double seconds) {
        for (int32_t d = 0; d < 2; ++d)
            decks.GetBufferReader(d)->SetPlayPositionReport(seconds, platform::MillisecondClock(), 0.0, true);
    }
    CDeckManager decks;
    std::vector<CSongInfo*> songs;
};

void TempoGraphsAndPadsFrame(benchmark::State& state) {
    InitCanvas(CBigRect(0, 1080, 0, 1920));
    {
        TwoDecks rig;
        if (!rig.Ready()) {
            state.SkipWithError("the songs did not decode");
        } else {
            const std::u16string_view names[] = {u"min_width", u"min_height"};
            const std::u16string_view values[] = {u"1500", u"26"};
            CGUITempoDisplay graphs(2, names, values);
            graphs.MoveTo(200, 300);
            CGUIScratchPad pads[2];
            for (int32_t d = 0; d < 2; ++d) {
                pads[d].mPlayerManager = &rig.decks;
                pads[d].mDeckId = d;
                pads[d].SetBounds(d == 0 ? 520 : 1400, 400, 100, 100);
            }
            double position = 5.0;
            for (auto _ : state) {
                position += 0.016;
                rig.StandAt(position);
                BeginDrawToTarget();
                graphs.Draw();
                for (CGUIScratchPad& pad : pads) pad.Draw();
                EndDrawToTarget();
            }
            // The graphs drew: pixels of deck A's red hang from the row's top edge.
            int32_t red = 0;
            for (int32_t x = 200; x < 1700; ++x)
                red += (gBackBuffer->mPixels[static_cast<size_t>(300) * gBackBuffer->mStride + x] & 0xFFFFFF) == CGUITempoDisplay::kFirstDeckColour;
            state.counters["red columns"] = red;
            if (red == 0) state.SkipWithError("deck A's graph drew nothing");
        }
    }
    FreeCanvas();
}
BENCHMARK(TempoGraphsAndPadsFrame)->Unit(benchmark::kMillisecond);

}  // namespace
