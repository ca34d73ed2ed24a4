// The HC4500 display's cost on the MIDI worker: one refresh and send of both decks while their songs
// play (the time, percent and ring change at each step, the titles scroll): goal under 20 us
// (Release). And an unchanged display: a refresh and send that go out with nothing.
#include "../tests/support/DeckTestSupport.h"
#include "controllers/MIDIHC4500DisplayManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "media/BufferReader.h"
#include "media/EntryData.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Counts what would go to the port.
class CountingOutput : public CMIDIOutputManager {
public:
    CountingOutput() : CMIDIOutputManager(1, u"HC4500") {}
    void SendBytes(const MIDIOutRecordList& records) override { mSent += records.size(); }
    size_t mSent = 0;
};

// Two decks holding 4-minute songs with long titles, standing at a position the benchmark moves.
struct TwoDecks {
    TwoDecks() : decks(2) {
        DestroyUserIOHub();
        gDeckManager = &decks;
        for (int32_t d = 0; d < 2; ++d) {
            auto* song = new decktest::CLoadableMemorySong(std::vector<float>(2 * 8000, 0.0f), 8000.0);
            song->mLengthFrames = 240000.0 * 8.0;
            song->mTempo = 126.0;
            song->SetFieldText(kFieldTitle, u"A Title Long Enough To Scroll", false);
            song->SetFieldText(kFieldArtist, u"Somebody", false);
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
    bool Ready() { return decks.GetBufferReader(0) && decks.GetBufferReader(1); }
    void StandAt(double ms) {
        for (int32_t d = 0; d < 2; ++d)
            decks.GetBufferReader(d)->SetPlayPositionReport(ms / 1000.0, platform::MillisecondClock(), 0.0, true);
    }

    CDeckManager decks;
    std::vector<CSongInfo*> songs;
};

// The display of the two decks and what it sent.
struct Rig {
    TwoDecks decks;
    CountingOutput output;
    CMIDIHC4500DisplayManager display{output, 0};
};

void HC4500RefreshAndSendOfBothDecks(benchmark::State& state) {
    Rig rig;
    if (!rig.decks.Ready()) {
        state.SkipWithError("the songs did not load");
        return;
    }
    double position = 1000.0;
    for (auto _ : state) {
        position += 10.0;
        rig.decks.StandAt(position);
        rig.display.Refresh();
        rig.display.SendPending(256, false);
    }
    state.counters["records"] = benchmark::Counter(static_cast<double>(rig.output.mSent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(HC4500RefreshAndSendOfBothDecks)->Unit(benchmark::kMicrosecond);

void HC4500UnchangedDisplaySendsNothing(benchmark::State& state) {
    Rig rig;
    if (!rig.decks.Ready()) {
        state.SkipWithError("the songs did not load");
        return;
    }
    rig.decks.StandAt(1000.0);
    rig.display.Refresh();
    rig.display.SendPending(10000, false);
    rig.output.mSent = 0;
    for (auto _ : state) {
        rig.display.Refresh();
        rig.display.SendPending(256, false);
    }
    if (rig.output.mSent != 0) state.SkipWithError("an unchanged display sent records");
    state.counters["records"] = static_cast<double>(rig.output.mSent);
}
BENCHMARK(HC4500UnchangedDisplaySendsNothing)->Unit(benchmark::kMicrosecond);

}  // namespace
