// The tempo read-outs between the waveforms and beside the sync buttons: the rhythm graph of two
// decks, the master tempo displays, the sync watcher of each deck, the tempo-match meter the
// controller shows and the hint the status bar gives when a first deck goes into sync.
#include "../support/DeckTestSupport.h"
#include "../support/StatusBarRig.h"
#include "ControlFixture.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/SyncMessageDisplay.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "deck/VelocityManager.h"
#include "gui/ColorManager.h"
#include "gui/deck/GUIMasterTempoInfoDisplay.h"
#include "gui/deck/GUISyncClock.h"
#include "gui/deck/GUISyncControl.h"
#include "gui/deck/GUITempoDisplay.h"
#include "media/DecodedBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Columns from the left whose coverage is whole in the first row.
int32_t FullColumns(const std::vector<uint16_t>& coverage, int32_t width) {
    // Coverage is stored row by row, so the first width entries are the first row. Counting stops
    // at the first column below 255, which leaves out a last column that a bar covers only in
    // part.
    int32_t n = 0;
    while (n < width && coverage[static_cast<size_t>(n)] >= 255) ++n;
    return n;
}

// The width of a lag goes with the inverse of the speed: at half speed the graph fills 853
// columns, about twice the 427 at full speed. Speed 0.1 is held at 0.25, where the lags would span
// about 1700 columns, so they fill all 1000.
TEST(TempoGraph, LagsSpanMorePixelsTheSlowerTheDeckPlays) {
    const std::vector<float> flat(CGUITempoDisplay::kLags, 1.0f);
    const struct {
        double speed;
        int32_t columns;
    } cases[] = {{1.0, 427}, {0.5, 853}, {0.1, 1000}};  // the slowest speed counted is 0.25
    for (const auto& c : cases) {
        std::vector<uint16_t> coverage(1000 * 4, 0);
        CGUITempoDisplay::AccumulateBars(flat.data(), CGUITempoDisplay::LagWidth(c.speed), 1000, 4, coverage.data());
        EXPECT_EQ(FullColumns(coverage, 1000), c.columns) << "speed " << c.speed;
    }
    // A bar of half the lag value covers half the rows; a negative one none.
    std::vector<float> lags(CGUITempoDisplay::kLags, 0.5f);
    // At a lag width of 1.0, lag n lands in column n, so column 0 tests the negative bar and
    // column 1 the bar of 0.5. Of the four rows, rows 0 and 1 are covered there (indexes 1 and 51)
    // and row 2 (index 101) stays empty.
    lags[0] = -1.0f;
    std::vector<uint16_t> coverage(50 * 4, 0);
    CGUITempoDisplay::AccumulateBars(lags.data(), 1.0, 50, 4, coverage.data());
    EXPECT_EQ(coverage[0], 0);
    EXPECT_EQ(coverage[1], 255);
    EXPECT_EQ(coverage[50 + 1], 255);
    EXPECT_EQ(coverage[2 * 50 + 1], 0);
}

TEST(TempoGraph, AClickTrackPeaksAtItsBeatPeriod) {
    const Attributes none{};
    CGUITempoDisplay display(none.Count(), none.names.data(), none.values.data());
    const struct {
        // The tempo in BPM is 240 x 60 / period, so the other two periods stand for about 148 and
        // 225 BPM.
        int32_t period;  // steps per beat: 120 is 120 BPM at 240 steps a second
    } cases[] = {{120}, {97}, {64}};
    for (const auto& c : cases) {
        std::vector<StepRecord> records(CGUITempoDisplay::kPoints + 1);
        for (size_t i = 0; i < records.size(); ++i) {
            // Steps since the last click: the level falls 1.0, 0.75, 0.5, 0.25 and then stays at
            // 0, with noise of 0 to 0.04 added. All bands get the same level, so no single band
            // decides the result.
            const int32_t since = static_cast<int32_t>(i) % c.period;
            // A click that dies away over a few steps, on a little steady noise.
            const float level = (since < 4 ? 1.0f - 0.25f * since : 0.0f) + 0.01f * static_cast<float>((i * 7) % 5);
            std::fill(std::begin(records[i].bands), std::end(records[i].bands), level);
        }
        std::vector<float> work(CGUITempoDisplay::kPoints), lags(CGUITempoDisplay::kLags);
        display.Autocorrelate(records.data(), work.data(), lags.data());
        // The search skips the first 8 lags because a click four steps long overlaps itself at
        // lags 1 to 3, which could outdo the beat. Of equally high bars max_element returns the
        // first, that is the shortest period.
        const auto peak = std::max_element(lags.begin() + 8, lags.end()) - lags.begin();
        EXPECT_NEAR(static_cast<double>(peak), c.period, 1.0) << "period " << c.period;
        EXPECT_FLOAT_EQ(lags[static_cast<size_t>(peak)], 1.0f) << "normalised to the highest bar";
    }
}

TEST(TempoGraph, AddedColoursSaturateEachChannelOnItsOwn) {
    const struct {
        uint32_t pixel, colour, sum;
    } cases[] = {
        {0x101010, 0x202020, 0x303030},
        {0x00F080, 0x002090, 0x00FFFF},  // green and blue overflow: neither carries into red or green
        {0xE00000, 0x400000, 0xFF0000},
        {0xFF000000 | 0x102030, 0x000001, 0x102031},
    };
    // In the second case green is F0 + 20 and blue 80 + 90, both 0x110, so each is held at FF; a
    // plain addition of the whole words would give 0x011110. The last case shows that a set top
    // byte of the pixel is dropped from the sum.
    for (const auto& c : cases) EXPECT_EQ(CGUITempoDisplay::AddSaturating(c.pixel, c.colour), c.sum) << std::hex << c.pixel;
}

// Decks 0 and 1 of a player manager: the engines and buffers the test gives them.
class TwoBufferedDecks : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t i) override { return i == 0 || i == 1 ? decoders[i] : nullptr; }
    // This manager has no loop panels: no slot is selected, and selecting or closing one fails.
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CScratchDynBuffer* GetBuffer(int32_t i) override { return i == 0 || i == 1 ? buffers[i] : nullptr; }
    // Borrowed pointers, null until a test sets them. What they point at must outlive the
    // manager's use.
    CTurntableDecoder* decoders[2] = {};
    CScratchDynBuffer* buffers[2] = {};
};

class TempoGraphDecks : public ControlFixture {};

TEST_F(TempoGraphDecks, ADeckHoldingTooFewBlocksDrawsNothingWhileTheOtherDraws) {
    // A click every half second for 20 s; deck 0 holds every block its buffer keeps, deck 1 two.
    std::vector<double> clicks;
    for (double t = 0.0; t < 20.0; t += 0.5) clicks.push_back(t);
    std::vector<float> pcm(2 * static_cast<size_t>(20.0 * 44100.0), 0.0f);
    // Each click is 441 frames, 10 ms at 44100 Hz, falling in a straight line from 0.8 towards 0
    // on both channels. The samples are interleaved, so the click at 0.5 s starts at frame 22050,
    // which is index 44100. The bound on 2 * i + 1 keeps both channels inside the buffer.
    for (double t : clicks)
        for (size_t i = static_cast<size_t>(t * 44100.0), n = 0; n < 441 && 2 * i + 1 < pcm.size(); ++i, ++n)
            pcm[2 * i] = pcm[2 * i + 1] = 0.8f * (1.0f - static_cast<float>(n) / 441.0f);
    // Declared before the decks, the player manager and the graph: locals are destroyed in reverse
    // order, so the engines outlive what refers to them.
    CTurntableDecoder engines[2];
    decktest::MemoryDeck full(engines[0], pcm, 44100.0);
    // The last argument leaves this deck's buffer unfilled, so that the next line alone decides
    // which blocks it holds.
    decktest::MemoryDeck few(engines[1], pcm, 44100.0, false);
    decktest::FillBlocks(few.buffer, *few.reader, 0, 2);
    TwoBufferedDecks players;
    for (int32_t i = 0; i < 2; ++i) players.decoders[i] = &engines[i];
    players.buffers[0] = &full.buffer;
    players.buffers[1] = &few.buffer;

    const Attributes none{};
    CGUITempoDisplay graph(none.Count(), none.names.data(), none.values.data());
    // The graph was built without attributes, so the test hands both of its decks the same player
    // manager directly.
    graph.mDecks[0].mPlayerManager = graph.mDecks[1].mPlayerManager = &players;
    graph.MoveTo(0, 0);
    graph.SetSize(300, 60);
    // Each call draws a new frame and counts exact matches of the colour; pixels where it is
    // blended with something else do not count.
    auto drawnIn = [&](uint32_t colour) {
        BeginDrawToTarget();
        graph.Draw();
        EndDrawToTarget();
        int32_t n = 0;
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 300; ++x) n += BackBufferPixel(x, y) == colour;
        return n;
    };
    EXPECT_GT(drawnIn(CGUITempoDisplay::kFirstDeckColour), 0) << "deck 0's graph";
    EXPECT_EQ(drawnIn(CGUITempoDisplay::kSecondDeckColour), 0) << "deck 1 holds too few blocks";

    // Once deck 1 holds as much as deck 0, its graph rises too.
    decktest::FillBlocks(few.buffer, *few.reader, 2, std::min(few.buffer.GetLastBlock() + 1, few.buffer.GetBlockCount()));
    // The same graph object is drawn again with nothing told to it, so the draw itself has to
    // notice that the buffer has grown.
    EXPECT_GT(drawnIn(CGUITempoDisplay::kSecondDeckColour), 0);
}

// A left deck 1% faster gives 4 and one 1% slower gives 8, two steps per percent away from 6.
// Tempos of 128 and 64 are an octave apart and count as equal. 180 against 128 is about 40% off
// and is held at 1, 100 against 128 at 11. A tempo of zero on either side gives 0, which is kept
// apart from the readings 1 to 11.
TEST(TempoMatchMeter, FoldsOctavesAndCentresOnSix) {
    const struct {
        double left, right;
        int32_t meter;
    } cases[] = {
        {128.0, 128.0, 6}, {128.0, 64.0, 6},  {129.28, 128.0, 4}, {126.72, 128.0, 8},
        {0.0, 128.0, 0},   {128.0, 0.0, 0},   {180.0, 128.0, 1}, {100.0, 128.0, 11},
    };
    for (const auto& c : cases) EXPECT_EQ(CGUISyncControl::Meter(c.left, c.right), c.meter) << c.left << "/" << c.right;
}

// Decks with their engines; the master clock comes with the first deck's engine.
class SyncReadoutsTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        gDeckManager = manager = new CDeckManager(CDeckManager::kMaxDecks);
        // Read after the deck manager is built, because the master does not exist before its
        // engines do. If the check below fails, the test body is skipped but TearDown still runs.
        master = gMasterVelocityManager.load();
        ASSERT_NE(master, nullptr);
    }
    void TearDown() override {
        // The global is cleared before the deletion, so that code running while the decks are
        // destroyed finds null and not a manager half gone.
        gDeckManager = nullptr;
        delete manager;
        ControlFixture::TearDown();
    }
    template <class Element>
    static void Configure(Element& element, const Attributes& attributes) {
        element.ApplyXmlAttributes(attributes.Count(), attributes.names.data(), attributes.values.data());
    }
    // Pixels of the rectangle near white (every channel above 0xC0) or near black (all below 0x30).
    static int32_t CountNear(const CBigRect& r, bool white) {
        int32_t n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) {
                const uint32_t p = BackBufferPixel(x, y);
                // Near white is judged by the lowest channel and near black by the highest, so
                // strong colours count as neither: 0xA5A500 has a lowest channel of 00 and a
                // highest of A5. Red is taken without a mask, so the pixel's top byte must be
                // zero.
                const uint32_t lo = std::min({p >> 16, (p >> 8) & 0xFF, p & 0xFF});
                const uint32_t hi = std::max({p >> 16, (p >> 8) & 0xFF, p & 0xFF});
                n += white ? lo > 0xC0 : hi < 0x30;
            }
        return n;
    }
    // Pixels of the colour inside the rectangle.
    static int32_t CountPixels(const CBigRect& r, uint32_t colour) {
        int32_t n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) n += BackBufferPixel(x, y) == colour;
        return n;
    }
    static void Redraw(CGUIElement& element) {
        // The tests change an engine and then call this once, so the tick and the draw together
        // must pick up the change.
        element.Tick();
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }
    CDeckManager* manager = nullptr;
    CGhostVelocityManager* master = nullptr;
};

TEST_F(SyncReadoutsTest, ADeckLinkShowsItsNumberOnTheColourOfItsLink) {
    CGUIMasterTempoInfoDisplay link;
    Configure(link, {{u"display_type", u"kMTInfoDisplayDeck"}, {u"deck_id", u"2"}, {u"background", u"203040"},
                     {u"autotempo_color", u"A5A500"}, {u"sync_color", u"56A51A"}, {u"halign", u"CENTER"},
                     {u"font", u"font_1_big"}, {u"min_width", u"30"}, {u"min_height", u"26"}});
    link.MoveTo(20, 20);
    CTurntableDecoder* engine = manager->GetDecoder(2);
    ASSERT_NE(engine, nullptr);

    Redraw(link);
    EXPECT_EQ(link.GetState(), 0);
    const CBigRect r = link.GetRect();
    EXPECT_GT(CountPixels(r, 0x203040), 0);
    EXPECT_GT(CountNear(r, true), 0) << "\"3\" in white while not linked";

    // Following the master without the lock gives the autotempo colour; the lock set further down
    // changes it to the sync colour. The digit turns from white to black at the first of these
    // steps.
    engine->mVelocity.SetLeader(master);
    Redraw(link);
    EXPECT_EQ(link.GetState(), CGUIMasterTempoInfoDisplay::kFollows);
    EXPECT_GT(CountPixels(r, 0xA5A500), 0);
    EXPECT_EQ(CountNear(r, true), 0);
    EXPECT_GT(CountNear(r, false), 0) << "black on the autotempo colour";

    engine->SetSyncLock(true);
    Redraw(link);
    EXPECT_EQ(link.GetState(), CGUIMasterTempoInfoDisplay::kFollowsLocked);
    EXPECT_GT(CountPixels(r, 0x56A51A), 0);
    engine->SetSyncLock(false);
    // Unlinked before TearDown deletes the decks, so that this engine is not left following the
    // master while they go.
    engine->mVelocity.SetLeader(nullptr);
}

TEST_F(SyncReadoutsTest, TheClockLightsTheMastersBeatInTheBar) {
    CGUIMasterTempoInfoDisplay clock;
    Configure(clock, {{u"display_type", u"kMTInfoDisplayClock"}, {u"background", u"000000"}, {u"min_width", u"60"},
                      {u"min_height", u"26"}});
    clock.MoveTo(20, 20);
    {
        CBeatGridHolder& holder = master->GetBeatGridHolder();
        CBeatGrid* grid = holder.LockGrid();
        ASSERT_NE(grid, nullptr);
        // One marker at 0 s with 120 BPM puts a beat at position 0 and extends the grid both ways,
        // so negative positions have beats too. The grid is used only between LockGrid and Unlock.
        grid->SetSingleMarker(0.0, 120.0);
        holder.Unlock();
    }
    // Squares of 4 x 4 at x = left + 5 + (i + 1) x 10, 17 rows down.
    auto litSquares = [&] {
        std::vector<int32_t> lit;
        // Each sample lies one pixel inside its square: squares 0 to 3 are read at x = 36, 46, 56
        // and 66, all at y = 38.
        for (int32_t i = 0; i < 4; ++i)
            if (BackBufferPixel(20 + 5 + (i + 1) * 10 + 1, 20 + 1 + 12 + 4 + 1) == 0xFFFFFF) lit.push_back(i);
        return lit;
    };
    Redraw(clock);
    EXPECT_TRUE(litSquares().empty()) << "no square lit while the master is not in sync";

    master->mLockedAndRunning = true;
    // The square is the beat number, rounded down, modulo 4 and never negative. 1.2 s is beat 2.4,
    // so square 2; -0.25 s is beat -0.5, rounded down to -1, so square 3; -2.2 s is beat -4.4,
    // rounded down to -5, again square 3. Rounding towards zero would light the wrong square
    // before the marker.
    const struct {
        double seconds;
        int32_t square;
    } cases[] = {{-0.25, 3}, {0.1, 0}, {1.2, 2}, {-2.2, 3}};  // 120 BPM: a beat every 0.5 s
    for (const auto& c : cases) {
        master->mPosition = c.seconds;
        Redraw(clock);
        EXPECT_EQ(litSquares(), std::vector<int32_t>{c.square}) << c.seconds << " s";
    }
    master->mLockedAndRunning = false;
}

TEST_F(SyncReadoutsTest, TheSyncWatcherSendsItsDecksColourOncePerChange) {
    // The recorder stands before the watcher's first tick, so that the first message is caught as
    // well.
    UserIORecorder sent(kBeatSyncBackground);
    CGUISyncClock watcher;
    Configure(watcher, {{u"deck_id", u"0"}, {u"min_width", u"4"}, {u"min_height", u"20"}});
    CTurntableDecoder* engine = manager->GetDecoder(0);
    watcher.Tick();
    ASSERT_EQ(sent.floats.size(), 1u) << "the first tick sends the deck's colour";
    // The colour travels as a float, which holds whole numbers of 24 bits exactly; the mask drops
    // the top byte, so the comparison needs no tolerance.
    EXPECT_EQ(static_cast<uint32_t>(sent.floats[0]), GetThemeColor(kRGBInfoDisplay) & 0xFFFFFF);

    engine->SetSyncMode(5, true);
    watcher.Tick();
    // The second tick finds the mode unchanged and must send nothing, which is why two messages
    // are expected and not three.
    watcher.Tick();
    ASSERT_EQ(sent.floats.size(), 2u);
    EXPECT_EQ(static_cast<uint32_t>(sent.floats[1]), GetThemeColor(kRGBFullSyncButton) & 0xFFFFFF);

    BroadcastMessage(kUpdateColors, 0, 0);
    watcher.Tick();
    EXPECT_EQ(sent.floats.size(), 3u) << "a new colour profile sends the colour again";
    engine->SetSyncMode(0, true);
}

TEST_F(SyncReadoutsTest, TheMeterFollowsTheEnginesTempos) {
    CGUISyncControl meter;
    // The value is 0, the same that Meter gives for a missing tempo, and not the centre of 6 that
    // equal tempos give.
    EXPECT_EQ(meter.MeterValue(), 0) << "no songs on decks A and B";
    EXPECT_EQ(meter.GetUrgency(gNow), 0.0f);
}

class SyncHintTest : public ControlFixture {
protected:
    void Report(int32_t deck, int32_t mode, int32_t set = kDefaultDecks) {
        UserIO_IntMessageData message;
        message.userio_event = kDeckSyncState;
        message.deck_set = set;
        message.deck_id = deck;
        message.value = mode;
        // The report goes straight to the display and not over the message bus. It is not acted on
        // until HintShown runs the display, so several reports before one look count as the same
        // frame.
        display.OnOutputValue(&message);
    }
    // Whether the reports since the last look brought up the hint (each look waits out the text).
    bool HintShown() {
        // The display runs only when it asks to by its urgency, and the status bar then takes up
        // what it posted. The text must be read before the clock moves on, since the two later
        // runs let it expire; otherwise an old hint would still be there at the next look.
        if (display.GetUrgency(gNow) > 0.0f) display.Run();
        gStatusBarManager->Run();
        const bool shown = rig.Element()->GetText() == CSyncMessageDisplay::kText;
        gNow += 10000;
        gStatusBarManager->Run();
        gNow += 10000;
        gStatusBarManager->Run();
        return shown;
    }
    // Members are built in this order and destroyed in reverse, so the status bar stands before
    // the display is made and outlasts it.
    StatusBarRig rig;
    CSyncMessageDisplay display;
};

// The hint needs a step from no deck in sync to exactly one between two looks. The counts here go
// 0, 1 (hint), 2, 0, 1 (hint), 2, 0, 2, 0, and the jump from 0 to 2 shows nothing.
TEST_F(SyncHintTest, ShowsOncePerChangeFromNoDeckToOneInSync) {
    // The first poll delivers every deck's mode.
    for (int32_t deck = 0; deck < 4; ++deck) Report(deck, 0);
    EXPECT_FALSE(HintShown());
    Report(0, 3);  // deck 1 in tempo sync
    EXPECT_TRUE(HintShown());
    Report(1, 5);
    EXPECT_FALSE(HintShown()) << "a second deck joining";
    Report(0, 0);
    Report(1, 0);
    EXPECT_FALSE(HintShown());
    Report(1, 5);
    EXPECT_TRUE(HintShown()) << "again once every deck had left sync";
    Report(0, 5);
    EXPECT_FALSE(HintShown()) << "two decks in sync";
    Report(0, 0);
    Report(1, 0);
    EXPECT_FALSE(HintShown());
    Report(0, 3);
    Report(1, 3);
    EXPECT_FALSE(HintShown()) << "two decks going into sync in the same frame, as a sync press links them";
    Report(0, 0);
    Report(1, 0);
    // The id is that of an ordinary deck too, so this also checks that the deck set is looked at:
    // taken for deck 2, the report would bring up the hint.
    Report(2, 3, kSamplePlayerDecks);  // a sample slot counts when the sample player exists
    EXPECT_FALSE(HintShown());
}

}  // namespace
