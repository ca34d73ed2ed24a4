// The beat grid as a DJ meets it in the window, with "Beat grids" on: the deck's grid button gives
// the loop rows over to the grid's buttons, which set, slip and clear a marker and lock the grid,
// the mouse wheel over the waveform nudges the deck, and the waveform shows it all; the waveform
// view button steps through the waveforms with the grid, the waveforms alone and no waveforms.
// Pixels are read from the top row of deck A's waveform, which a tone at half scale leaves empty.
#include "AppRig.h"

#include "../support/LayoutWalk.h"
#include "gui/GUIButton.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/panels/ProgressBarWithText.h"
#include "media/BufferReader.h"

#include <algorithm>
#include <numeric>

namespace {

class BeatGridWindow : public AppRig {
protected:
    // The amber of a grid marker's line and flag.
    static constexpr uint32_t kMarkerAmber = 0xFFC400;
    // A beat line lightens the empty strip (near black) to a grey far above this.
    static constexpr uint32_t kLitChannel = 0x30;

    void SetUp() override {
        AppRig::SetUp();
        if (HasFatalFailure()) return;
        Resize(1024, 700);
        // "Beat grids" on; the analysis builds no grids of its own, so the grid is the one set here.
        TurnOnBeatGrids();
        if (HasFatalFailure()) return;
        OpenSetupTab(u"Library Setup Button");
        if (gLayoutManager->IsButtonOn(u"Analysis Beat Grids Button")) ClickOn(u"Analysis Beat Grids Button");
        ASSERT_FALSE(gLayoutManager->IsButtonOn(u"Analysis Beat Grids Button"));
        ClickOn(u"Rirurez Button");
        Settle();
        ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);

        // A tone at half scale leaves the waveform's outer rows empty; deck A plays it for 2 s.
        const std::string wav = dir + "/tone.wav";
        ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 20 sine 440 gain -6"));
        LoadByDrop(u"Deck A", 0, wav);
        ASSERT_TRUE(TickUntil([] { return Decoded(0, 20.0); })) << "the tone was not decoded";
        ClickOn(u"Play A");
        PlayFor(2.0);
        ClickOn(u"Play A");
        ASSERT_TRUE(gDeckManager->GetDecoder(0)->IsPaused());
        WaitUntilStanding();
    }

    // Ticks until the paused deck stands (its brake done) and the waveform shows it where it stands.
    void WaitUntilStanding() {
        double last = -1.0;
        ASSERT_TRUE(TickUntil([&] {
            const double now = Position();
            const bool standing = now == last && std::fabs(ShownPosition() - now) < 1e-6;
            last = now;
            return standing;
        })) << "the deck did not come to a stand";
        Settle();
    }

    // A click on the element, and the frames that show what it did.
    void Press(std::u16string_view name) {
        ClickOn(name);
        Settle();
    }

    static CBeatGridHolder& Holder() { return gDeckManager->GetSong(0)->GetBeatGridHolder(); }
    static std::vector<double> Markers() {
        std::vector<double> seconds;
        if (CBeatGrid* page = Holder().LockGrid()) {
            for (int32_t i = 0; i < page->GetCount(); ++i) seconds.push_back(page->GetMarker(i)->mSeconds);
            Holder().Unlock();
        }
        return seconds;
    }
    static double Position() { return gDeckManager->GetDecoder(0)->GetPositionSeconds(); }
    // Where the waveform shows the deck.
    static double ShownPosition() { return gDeckManager->GetDeck(0)->GetReader()->GetDisplayPosition() / 44100.0; }
    static bool Lit(std::u16string_view name) {
        auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
        return button && button->IsOn();
    }
    bool IsShown(std::u16string_view name) {
        CGUIElement* element = gLayoutManager->FindElement(name);
        return element && layoutwalk::Shown(element);
    }

    // The top row of deck A's waveform: the columns of a marker's amber, and the other lit columns
    // (beat lines) away from the play marker and the deck's cue point (at the song's first frame).
    struct TopRow {
        std::vector<int32_t> amber;
        std::vector<int32_t> lines;
    };
    TopRow ReadTopRow() {
        TopRow row;
        const CBigRect r = RectOf(u"Buffer A");
        const int32_t play = PlayX();
        const int32_t cue = XOf(gDeckManager->GetDecoder(0)->GetCuePointMs() / 1000.0, Position());
        for (int32_t x = r.left; x < r.right; ++x) {
            const uint32_t pixel = CanvasPixel(x, r.top + 2) & 0xFFFFFF;
            const uint32_t brightest = std::max({pixel >> 16, (pixel >> 8) & 0xFF, pixel & 0xFF});
            if (pixel == kMarkerAmber)
                row.amber.push_back(x);
            else if (std::abs(x - play) > 1 && std::abs(x - cue) > 8 && brightest > kLitChannel)
                row.lines.push_back(x);
        }
        return row;
    }
    static double Centre(const std::vector<int32_t>& xs) {
        return xs.empty() ? -1.0 : std::accumulate(xs.begin(), xs.end(), 0.0) / double(xs.size());
    }
    // Where the play marker stands: the middle of the strip.
    int32_t PlayX() {
        const CBigRect r = RectOf(u"Buffer A");
        return r.left + (r.right - r.left) / 2;
    }
    // The window's x of a time of the song while the deck stands at `position`: a column is two
    // analysis steps of the deck buffer at the deck's own speed.
    int32_t XOf(double seconds, double position) {
        CScratchDynBuffer* buffer = gDeckManager->GetBuffer(0);
        const double columnsPerSecond =
            44100.0 * buffer->GetRecordsPerBlock() / (double(buffer->GetFramesPerBlock()) * CGUIBuffer::kDefaultZoom);
        const auto column = [columnsPerSecond](double at) { return int32_t(std::trunc(at * columnsPerSecond)); };
        return PlayX() + column(seconds) - column(position);
    }
    // Every beat line lies on a beat of a 120 BPM grid from the marker, and there are some.
    void ExpectBeatLines(const std::vector<int32_t>& lines, double marker, const std::string& when) {
        EXPECT_GE(lines.size(), 4u) << when << ": beat lines";
        const double position = Position();
        for (int32_t x : lines) {
            bool onBeat = false;
            for (int32_t beat = -40; beat <= 40 && !onBeat; ++beat)
                onBeat = std::abs(x - XOf(marker + beat * 0.5, position)) <= 1;
            EXPECT_TRUE(onBeat) << when << ": a line at x " << x << " on no beat";
        }
    }
    void Wheel(int32_t notches) {
        const CBigRect r = RectOf(u"Buffer A");
        for (int32_t i = 0; i < std::abs(notches); ++i) {
            WindowEvent e;
            e.type = WindowEventType::MouseWheel;
            e.x = (r.left + r.right) / 2 + 40;
            e.y = (r.top + r.bottom) / 2;
            e.wheelDelta = notches > 0 ? 120 : -120;
            Frame().Dispatch(e);
        }
    }
};

}  // namespace

// The grid edit of deck A from its buttons: the grid button swaps the loop rows for the grid's; SET
// puts a marker at the play position, which the waveform shows as an amber line and flag with the
// beat lines of the track's tempo around it; the slips move it 10 ms a press, the wheel nudges the
// deck under it, CLEAR takes it away; LOCK lights and refuses edits with the status text, until it
// is pressed again; the grid button again ends the edit and brings the loop rows back.
TEST_F(BeatGridWindow, TheDecksGridButtonsSetSlipClearAndLockAMarkerTheWaveformShows) {
    Press(u"Grid Button A");
    ASSERT_EQ(gGridEditDeck, 0);
    EXPECT_TRUE(Lit(u"Grid Button A"));
    EXPECT_TRUE(IsShown(u"Grid Set Button A"));
    EXPECT_FALSE(IsShown(u"Reloop Button A")) << "the grid row stands in for the loop rows";
    EXPECT_TRUE(IsShown(u"Reloop Button B")) << "deck B keeps its loop rows";
    TopRow row = ReadTopRow();
    EXPECT_TRUE(row.amber.empty() && row.lines.empty()) << "no grid yet";

    const double position = Position();
    Press(u"Grid Set Button A");
    ASSERT_EQ(Markers().size(), 1u);
    const double marker = Markers()[0];
    EXPECT_NEAR(marker, position, 0.002) << "the marker is set at the play position";
    row = ReadTopRow();
    ASSERT_FALSE(row.amber.empty()) << "the marker's flag";
    const double at = Centre(row.amber);
    EXPECT_NEAR(at, XOf(marker, position), 1.0);
    ExpectBeatLines(row.lines, marker, "after SET");

    for (int32_t press = 0; press < 3; ++press) Press(u"Grid Slip Later Button A");
    ASSERT_EQ(Markers().size(), 1u);
    EXPECT_NEAR(Markers()[0], marker + 0.030, 1e-4);
    EXPECT_GT(Centre(ReadTopRow().amber), at + 2.0) << "the flag moves with the marker";
    for (int32_t press = 0; press < 3; ++press) Press(u"Grid Slip Earlier Button A");
    ASSERT_EQ(Markers().size(), 1u);
    EXPECT_NEAR(Markers()[0], marker, 1e-4);
    EXPECT_NEAR(Centre(ReadTopRow().amber), at, 1.0);

    // The wheel nudges the deck forward, then back; the marker stays where it is in the track.
    Wheel(5);
    ASSERT_TRUE(TickUntil([&] { return Position() > position + 0.005; })) << "the wheel did not nudge the deck";
    WaitUntilStanding();
    const double nudged = Position();
    EXPECT_LT(Centre(ReadTopRow().amber), at - 1.5) << "the waveform follows the deck under the marker";
    Wheel(-5);
    ASSERT_TRUE(TickUntil([&] { return Position() < nudged - 0.005; })) << "the wheel did not nudge the deck back";
    WaitUntilStanding();
    EXPECT_NEAR(Markers()[0], marker, 1e-4);

    Press(u"Grid Clear Button A");
    EXPECT_TRUE(Markers().empty());
    row = ReadTopRow();
    EXPECT_TRUE(row.amber.empty() && row.lines.empty()) << "the grid is gone from the waveform";

    Press(u"Grid Set Button A");
    ASSERT_EQ(Markers().size(), 1u);
    Press(u"Grid Lock Button A");
    EXPECT_TRUE(Lit(u"Grid Lock Button A"));
    EXPECT_TRUE(gDeckManager->GetSong(0)->IsGridLocked());
    Press(u"Grid Clear Button A");
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetText(), u"Error: Cannot edit beat grid, beat grid is locked.");
    EXPECT_EQ(Markers().size(), 1u) << "a locked grid keeps its marker";
    Press(u"Grid Lock Button A");
    EXPECT_FALSE(Lit(u"Grid Lock Button A"));
    EXPECT_FALSE(gDeckManager->GetSong(0)->IsGridLocked());

    Press(u"Grid Button A");
    EXPECT_EQ(gGridEditDeck, -1);
    EXPECT_FALSE(Lit(u"Grid Button A"));
    EXPECT_TRUE(IsShown(u"Reloop Button A"));
    EXPECT_FALSE(IsShown(u"Grid Set Button A"));
    EXPECT_EQ(Markers().size(), 1u) << "the edit is kept";
}

// The waveform view button with a grid on deck A: the waveforms start with the grid's beat lines
// (and no marker flags outside an edit), then show the waveform alone, then none at all, which gives
// all their height to the library at any window size, and then the grid again; the button is lit
// while waveforms show.
TEST_F(BeatGridWindow, TheWaveformViewButtonStepsThroughTheGridTheWaveformAloneAndNoWaveforms) {
    Press(u"Grid Button A");
    Press(u"Grid Set Button A");
    Press(u"Grid Button A");
    ASSERT_EQ(gGridEditDeck, -1);
    ASSERT_EQ(Markers().size(), 1u);
    const double marker = Markers()[0];
    const CBigRect panel = RectOf(u"Deck Buffer Panel");
    const CBigRect library = RectOf(u"Library Area");

    TopRow row = ReadTopRow();
    EXPECT_TRUE(Lit(u"Waveform View Button"));
    EXPECT_TRUE(row.amber.empty()) << "markers show only while the deck edits its grid";
    ExpectBeatLines(row.lines, marker, "the grid view");

    Press(u"Waveform View Button");
    EXPECT_TRUE(Lit(u"Waveform View Button"));
    EXPECT_TRUE(IsShown(u"Buffer A"));
    row = ReadTopRow();
    EXPECT_TRUE(row.amber.empty() && row.lines.empty()) << "the waveform alone";

    Press(u"Waveform View Button");
    EXPECT_FALSE(Lit(u"Waveform View Button"));
    EXPECT_FALSE(IsShown(u"Buffer A"));
    EXPECT_FALSE(IsShown(u"Buffer B"));
    EXPECT_TRUE(IsShown(u"Beat Strip A")) << "the beat strips stay";
    const CBigRect smaller = RectOf(u"Deck Buffer Panel");
    EXPECT_LT(smaller.bottom - smaller.top, panel.bottom - panel.top);
    EXPECT_EQ(RectOf(u"Library Area").bottom - RectOf(u"Library Area").top,
              library.bottom - library.top + (panel.bottom - panel.top) - (smaller.bottom - smaller.top))
        << "the library takes the waveforms' height";
    Resize(1920, 1080);
    EXPECT_EQ(RectOf(u"Deck Buffer Panel").bottom - RectOf(u"Deck Buffer Panel").top, smaller.bottom - smaller.top)
        << "without waveforms the panel keeps to the beat strips, whatever the window's height";
    Resize(1024, 700);

    Press(u"Waveform View Button");
    EXPECT_TRUE(Lit(u"Waveform View Button"));
    EXPECT_FALSE(RectOf(u"Deck Buffer Panel").Differs(panel));
    ExpectBeatLines(ReadTopRow().lines, marker, "the grid view again");
}
