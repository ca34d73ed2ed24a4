// Tapping a song's tempo in the window: the whole program on the in-memory window, a tagged song
// playing on deck A, its tap button clicked at its place in the layout on a clock that runs with the
// real one but that the test moves forward between the clicks. The read-out follows the taps, the
// tempo goes to the song by itself five beats after the last tap, the deck's BPM display shows it,
// and the file read afresh after the program closed holds it.
#include "AppRig.h"
#include "MessageIds.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUITapTempoControl.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"

#include <atomic>
#include <chrono>

namespace {

// The test's clock: it runs with the real one, except while the test holds it, when it moves only by
// what the test adds. The taps are timed on a held clock, so that their intervals are what the test
// says however slowly the machine handles a click.
std::atomic<bool> sHeld{false};
std::atomic<uint32_t> sHeldAt{0};
std::atomic<uint32_t> sRunFrom{0};
std::atomic<int64_t> sRunStartMs{0};
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
uint32_t TestClock() {
    if (sHeld) return sHeldAt;
    return sRunFrom + static_cast<uint32_t>(SteadyMs() - sRunStartMs);
}
void HoldClock() {
    sHeldAt = TestClock();
    sHeld = true;
}
void AddToHeldClock(uint32_t ms) { sHeldAt += ms; }
void RunClock() {
    sRunFrom = sHeldAt.load();
    sRunStartMs = SteadyMs();
    sHeld = false;
}

class TapTempo : public AppRig {
protected:
    void SetUp() override {
        AppRig::SetUp();
        sHeld = false;
        sRunFrom = platform::MillisecondClock();
        sRunStartMs = SteadyMs();
        platform::SetMillisecondClockForTesting(&TestClock);
    }
    void TearDown() override {
        AppRig::TearDown();
        platform::SetMillisecondClockForTesting(nullptr);
    }
    std::u16string TapText() {
        auto* tap = dynamic_cast<CGUITapTempoControl*>(gLayoutManager->FindElement(u"Tap Tempo A"));
        return tap ? tap->GetText() : u"(none)";
    }
    std::u16string BpmText() {
        auto* bpm = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"BPM A"));
        return bpm ? bpm->GetText() : u"(none)";
    }
};

TEST_F(TapTempo, SixTapsOnDeckAsButtonGiveTheSongItsTempoInTheWindowAndTheFile) {
    const std::string mp3 = dir + "/tapped.mp3";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + dir + "/tapped.wav' synth 30 sine 330 gain -6"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 --tv TBPM=120 '" + dir + "/tapped.wav' '" + mp3 + "'"));
    LoadByDrop(u"Deck A", 0, mp3);
    ASSERT_NEAR(gDeckManager->GetSong(0)->mTempo, 120.0, 1e-9);
    ClickOn(u"Play A");
    PlayFor(0.5);
    Tick();
    EXPECT_EQ(TapText(), u"120.00");

    HoldClock();
    ClickOn(u"Tap Tempo A");
    ClickOn(u"Tap Tempo A");
    Tick();
    EXPECT_EQ(TapText(), u"...");
    for (int32_t tap = 0; tap < 4; ++tap) {
        AddToHeldClock(480);
        ClickOn(u"Tap Tempo A");
    }
    Tick();
    EXPECT_EQ(TapText(), u"125.00");
    EXPECT_EQ(BpmText(), u"120");

    // Five beats at 125 BPM are 2400 ms.
    AddToHeldClock(2350);
    Tick();
    EXPECT_EQ(BpmText(), u"120");
    AddToHeldClock(100);
    RunClock();
    ASSERT_TRUE(TickUntil([this] { return BpmText() == u"125"; })) << "BPM A shows " << Utf8FromWide(BpmText());
    EXPECT_EQ(gDeckManager->GetSong(0)->CopyFieldText(kFieldBpm), u"125.00");

    // The program closes (its whole exit runs, the song writer's queue with it).
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
    CSongInfo* fresh = ReadAfresh(mp3);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NEAR(fresh->mTempo, 125.0, 1e-9);
    fresh->Release();
}

}  // namespace
