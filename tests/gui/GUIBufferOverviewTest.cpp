// The track overview strip on the in-memory window's back buffer: the colour cube, lines to
// columns, the cells' orientation, minute lines, the playhead following a playing test deck (and a
// position-only redraw that leaves the strip as a full one would), the loop tint, the cue
// triangles, needle search by the mouse and by the track search sliders, the layout manager's
// switch of the clicks per vinyl mode, and the columns filled from the deck's decoded blocks.
#include "../support/DeckTestSupport.h"
#include "CanvasFixture.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/ColorManager.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/panels/GUIKnob.h"
#include "media/SongMarker.h"
#include "metadata/SongOverview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kBlank = 0x102030;     // kRGBInfoDisplay
constexpr uint32_t kPlayhead = 0xFF00FF;  // kRGBTrackOverviewPlayhead
constexpr uint32_t kLoopOn = 0x00C040;
constexpr uint32_t kLoopOff = 0x405060;
constexpr double kRate = 44100.0;

int Channel(uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// Colours that differ by at most one step in each channel (a marker's full colour is 255/256 of it).
bool Near(uint32_t a, uint32_t b) {
    for (int shift : {16, 8, 0})
        if (std::abs(Channel(a, shift) - Channel(b, shift)) > 1) return false;
    return true;
}

// A cell colour as the band shows it off a minute line: one step darker in each channel above 0.
uint32_t InBand(uint32_t colour) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) out |= static_cast<uint32_t>(std::max(Channel(colour, shift) - 1, 0)) << shift;
    return out;
}

uint32_t Mean(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) out |= static_cast<uint32_t>((Channel(a, shift) + Channel(b, shift)) / 2) << shift;
    return out;
}

// Noise over the whole song, so that every overview column has colour.
std::vector<float> Noise(double seconds) {
    std::vector<float> pcm(2 * static_cast<size_t>(seconds * kRate));
    uint32_t seed = 777;
    for (float& v : pcm) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.6f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return pcm;
}

// Player 0 of a player manager: whatever the test gives it.
class TestPlayers : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t i) override { return i == 0 ? decoder : nullptr; }
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CScratchDynBuffer* GetBuffer(int32_t i) override { return i == 0 ? buffer : nullptr; }
    CSongInfo* GetSong(int32_t i) override { return i == 0 ? song : nullptr; }
    CBufferReader* GetBufferReader(int32_t i) override { return i == 0 ? reader : nullptr; }
    CSongOverview* GetOverview(int32_t i) override { return i == 0 && song ? song->GetOverviewObject() : nullptr; }

    CTurntableDecoder* decoder = nullptr;
    CScratchDynBuffer* buffer = nullptr;
    CSongInfo* song = nullptr;
    CBufferReader* reader = nullptr;
};

// A song that is only its length and overview: no buffer, no reader, no engine.
struct StillSong {
    explicit StillSong(double seconds) : song(new decktest::CMemorySong(std::vector<float>(2), kRate)) {
        song->AddRef();
        song->mLengthFrames = seconds * kRate;
        overview = song->GetOverview();
    }
    ~StillSong() {
        overview->Release();
        song->Release();
    }
    StillSong(const StillSong&) = delete;
    StillSong& operator=(const StillSong&) = delete;

    decktest::CMemorySong* song;
    CSongOverview* overview;
};

// A deck holding a 3 s noise song: engine, buffer (decoded at once unless asked not to), reader and
// the song's overview.
struct NoiseDeck {
    explicit NoiseDeck(bool fill = true) : deck(decoder, Noise(3.0), kRate, fill), overview(deck.song->GetOverview()) {
        players.decoder = &decoder;
        players.buffer = &deck.buffer;
        players.song = deck.song;
        players.reader = deck.reader.get();
    }
    ~NoiseDeck() { overview->Release(); }
    NoiseDeck(const NoiseDeck&) = delete;
    NoiseDeck& operator=(const NoiseDeck&) = delete;

    double PositionMs() { return decoder.GetPositionSeconds() * 1000.0; }

    CTurntableDecoder decoder;
    decktest::MemoryDeck deck;
    CSongOverview* overview;
    TestPlayers players;
};

class GUIBufferOverviewTest : public CanvasFixture {
protected:
    static constexpr int32_t kLeft = 10;
    static constexpr int32_t kTop = 10;

    void SetUp() override {
        CanvasFixture::SetUp();
        // Room for the longest strip below.
        CreateBackBuffers(CBigRect(0, 520, 0, 520));
        gNow = 10000;
        platform::SetMillisecondClockForTesting(&FakeClock);
        DiscardPostedMessages();
    }
    void TearDown() override {
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    // A strip at (kLeft, kTop) bound to player 0 of the players.
    static std::unique_ptr<CGUIBufferOverview> Strip(TestPlayers& players, int32_t width, int32_t height,
                                                     bool reverse = false) {
        auto strip = std::make_unique<CGUIBufferOverview>();
        strip->mDeckId = 0;
        strip->mPlayerManager = &players;
        strip->mReverse = reverse;
        strip->SetBounds(kLeft, kTop, width, height);
        return strip;
    }
    static void DrawNow(CGUIElement& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }
    // Ticks and draws until a tick finds nothing new (the first ticks see the reader, the song's
    // length and the blocks the buffer holds, one after the other).
    static void Settle(CGUIElement& element) {
        for (int i = 0; i < 5; ++i) {
            element.Tick();
            if (!element.NeedsRedraw()) return;
            DrawNow(element);
        }
        ADD_FAILURE() << "the strip keeps asking for redraws";
    }
    // A pixel of the strip: line x along it, `across` over its depth (horizontal strips).
    static uint32_t At(int32_t x, int32_t across) { return CanvasPixel(kLeft + x, kTop + across); }
    static std::vector<uint32_t> Pixels(int32_t width, int32_t height) {
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) pixels.push_back(At(x, y));
        return pixels;
    }
    // The middle of the lines whose pixel at `across` shows the colour: where a triangle points.
    static std::optional<double> MarkerLine(int32_t length, int32_t across, uint32_t colour) {
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < length; ++x)
            if (Near(At(x, across), colour)) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) return std::nullopt;
        return (first + last) / 2.0;
    }

    ColorManagerState mColours;
    ThemeColorOverride mBlank{kRGBInfoDisplay, kBlank, kBlank};
    ThemeColorOverride mPlayheadColour{kRGBTrackOverviewPlayhead, kPlayhead, kPlayhead};
    ThemeColorOverride mLoopOnColour{kRGBLoopOnColor, kLoopOn, kLoopOn};
    ThemeColorOverride mLoopOffColour{kRGBLoopOffColor, kLoopOff, kLoopOff};
};

// --- Colours and cells ------------------------------------------------------------------------------

TEST(GUIBufferOverviewColours, BytesReadAsTheColourCube) {
    const struct {
        uint8_t byte;
        uint32_t colour;
    } cases[] = {
        {215, 0xFFFFFF}, {223, 0x323333},  // the dark centre's red part wraps: (50, 51, 51)
        {0, 0x000000},   {1, 0x000000},    // black, and no colour
        {36, 0x330000},  {6, 0x003300},   {2, 0x000066}, {43, 0x333333}, {144, 0xCC0000}, {180, 0xFF0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGUIBufferOverview::CellColour(c.byte), c.colour) << "byte " << int(c.byte);
}

// Column c is all one byte; 5 and 6 hold no colour and black, which both show the display colour.
uint8_t ColumnByte(int32_t c) { return c == 5 ? 1 : c == 6 ? 0 : static_cast<uint8_t>(2 + c * 37 % 214); }

TEST_F(GUIBufferOverviewTest, LinesMapOntoColumnsAndBlendBetweenThem) {
    StillSong track(30.0);  // half a minute: no minute lines
    for (int32_t c = 0; c < CSongOverview::kColumns; ++c) {
        std::vector<uint8_t> bytes(CSongOverview::kColumnBytes, ColumnByte(c));
        track.overview->SetColumn(bytes.data(), c, CSongOverview::kColumnBytes);
    }
    TestPlayers players;
    players.song = track.song;
    auto colour = [](int32_t c) { return CGUIBufferOverview::CellColour(ColumnByte(c)); };
    // A 240-line strip shows column x on line x; at 480 the odd lines lie half-way between two. A
    // strip higher than wide runs from the top.
    for (auto [length, vertical] : {std::pair{240, false}, {480, false}, {240, true}}) {
        SCOPED_TRACE(testing::Message() << length << (vertical ? " vertical" : ""));
        auto strip = vertical ? Strip(players, 30, length) : Strip(players, length, 30);
        DrawNow(*strip);
        auto at = [vertical](int32_t line, int32_t across) { return vertical ? At(across, line) : At(line, across); };
        const int32_t perColumn = length / 240;
        for (int32_t x = 0; x + 1 < length; ++x) {
            const int32_t c = x / perColumn;
            const uint32_t blend = x % perColumn == 0 ? colour(c) : Mean(colour(c), colour(c + 1));
            // Depth 30: the band covers 3 to 26 across the strip; 0 keeps the display colour.
            ASSERT_EQ(at(x, 13), InBand(blend ? blend : kBlank)) << "line " << x;
            ASSERT_EQ(at(x, 0), kBlank) << "line " << x;
        }
    }
}

TEST_F(GUIBufferOverviewTest, ReverseRunsTheCellsFromTheFarEdge) {
    StillSong track(30.0);
    uint8_t ramp[CSongOverview::kColumnBytes];
    for (int32_t i = 0; i < CSongOverview::kColumnBytes; ++i) ramp[i] = static_cast<uint8_t>(2 + 13 * i);
    for (int32_t c = 0; c < CSongOverview::kColumns; ++c) track.overview->SetColumn(ramp, c, CSongOverview::kColumnBytes);
    TestPlayers players;
    players.song = track.song;
    auto forward = Strip(players, 240, 40);
    DrawNow(*forward);
    const std::vector<uint32_t> straight = Pixels(240, 40);
    auto reversed = Strip(players, 240, 40, true);
    DrawNow(*reversed);
    // Depth 40: the band is rows 4 to 35; row 4 + k of one is row 35 - k of the other.
    EXPECT_NE(At(100, 4), At(100, 35));
    for (int32_t k = 0; k < 32; ++k) EXPECT_EQ(At(100, 35 - k), straight[size_t(4 + k) * 240 + 100]) << "row " << k;
}

TEST_F(GUIBufferOverviewTest, MinuteLinesAreLighterAndFiveMinutesThreeLinesWide) {
    const struct {
        int32_t length;
        double minutes;
        std::vector<int32_t> ticks;
    } cases[] = {
        {300, 3.0, {99, 199, 299}},
        {200, 10.0, {19, 39, 59, 79, 97, 98, 99, 119, 139, 159, 179, 197, 198, 199}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        StillSong track(c.minutes * 60.0);
        TestPlayers players;
        players.song = track.song;
        auto strip = Strip(players, c.length, 30);
        DrawNow(*strip);
        std::vector<int32_t> ticks;
        for (int32_t x = 0; x < c.length; ++x) {
            const uint32_t row0 = At(x, 0);
            if (row0 == kBlank + 0x444444) {
                ticks.push_back(x);
            } else {
                EXPECT_EQ(row0, kBlank) << "line " << x;
            }
        }
        EXPECT_EQ(ticks, c.ticks);
    }
}

TEST_F(GUIBufferOverviewTest, AStripNoLongerThanDeepDrawsNothing) {
    StillSong track(30.0);
    TestPlayers players;
    players.song = track.song;
    BeginDrawToTarget();
    FillAll(1, 2, 3);
    EndDrawToTarget();
    auto strip = Strip(players, 30, 30);
    DrawNow(*strip);
    for (uint32_t pixel : Pixels(30, 30)) ASSERT_EQ(pixel, 0x010203u);
    EXPECT_FALSE(strip->NeedsRedraw());
}

// --- The playing deck ---------------------------------------------------------------------------------

TEST_F(GUIBufferOverviewTest, ThePlayheadFollowsThePlayingDeckAndAMoveRedrawsOnlyWhatItMust) {
    NoiseDeck deck;
    auto strip = Strip(deck.players, 300, 30);
    strip->Tick();
    DrawNow(*strip);
    ASSERT_FALSE(strip->NeedsRedraw());
    const double length = deck.deck.buffer.GetSongLength();
    auto expectedLine = [&] { return std::floor(deck.deck.reader->GetPlayPosition() / length * 300.0); };

    deck.decoder.Play();
    std::optional<double> previous;
    for (int step = 0; step < 3; ++step) {
        decktest::RenderFrames(deck.decoder, 22050);
        // The tick sees the reader's new position and asks for a redraw of the lines around it.
        strip->Tick();
        ASSERT_TRUE(strip->NeedsRedraw());
        DrawNow(*strip);
        // The triangle points in from the top edge: full colour on 11 lines around the position.
        const std::optional<double> line = MarkerLine(300, 0, kPlayhead);
        ASSERT_TRUE(line.has_value());
        EXPECT_NEAR(*line, expectedLine(), 1.0);
        if (previous) {
            EXPECT_GT(*line, *previous + 40.0);
        }
        previous = line;

        // What the position-only redraw left equals a redraw of everything.
        const std::vector<uint32_t> moved = Pixels(300, 30);
        strip->SetNeedsRedraw(true);
        DrawNow(*strip);
        ASSERT_EQ(Pixels(300, 30), moved) << "step " << step;
    }
}

TEST_F(GUIBufferOverviewTest, CueTrianglesPointInFromTheOtherEdge) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        NoiseDeck deck;
        {
            CSongMarkerGuard guard(deck.deck.song);
            // Slot 2 before slot 0 in the song: the strip orders them by position.
            CSongMarker* first = deck.deck.song->GetCueRecord(2);
            first->mStart = 1000;
            first->mColour = 0xFF0000;
            first->mKind = CSongMarker::kCue;
            CSongMarker* second = deck.deck.song->GetCueRecord(0);
            second->mStart = 2000;
            second->mColour = 0x00FF00;
            second->mKind = CSongMarker::kCue;
        }
        deck.deck.reader->mCuePointMs = 500.0;
        auto strip = Strip(deck.players, 300, 30, reverse);
        strip->Tick();
        DrawNow(*strip);
        const int32_t cueEdge = reverse ? 0 : 29, playheadEdge = reverse ? 29 : 0;
        // 3 s over 300 lines: 0.5 s, 1 s and 2 s are lines 50, 100 and 200.
        EXPECT_TRUE(Near(At(50, cueEdge), 0xFFFFFF));
        EXPECT_TRUE(Near(At(100, cueEdge), 0xFF0000));
        EXPECT_TRUE(Near(At(200, cueEdge), 0x00FF00));
        for (int32_t x : {50, 100, 200}) EXPECT_EQ(At(x, playheadEdge), kBlank) << "line " << x;
        // The playhead at the start, on its own edge.
        EXPECT_TRUE(Near(At(2, playheadEdge), kPlayhead));
        EXPECT_EQ(At(2, cueEdge), kBlank);
    }
}

TEST_F(GUIBufferOverviewTest, TheLoopIsTintedUnlessItIsBeingSet) {
    const struct {
        bool on;
        bool pending;
        std::optional<uint32_t> tint;
    } cases[] = {{true, false, kLoopOn}, {false, false, kLoopOff}, {true, true, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << c.pending);
        NoiseDeck deck;
        CBufferReader& reader = *deck.deck.reader;
        reader.mLoopInFrames = 1.0 * kRate;  // line 100
        reader.mLoopOutFrames = 1.5 * kRate;  // line 150
        reader.mLoopOn = c.on;
        reader.mAutoLoopPending = c.pending;
        auto strip = Strip(deck.players, 300, 30);
        strip->Tick();
        DrawNow(*strip);
        for (int32_t x : {99, 150}) EXPECT_EQ(At(x, 0), kBlank) << "line " << x;
        for (int32_t x : {100, 125, 149}) EXPECT_EQ(At(x, 0), c.tint ? Mean(kBlank, *c.tint) : kBlank) << "line " << x;
    }
}

// --- Needle search ------------------------------------------------------------------------------------

TEST_F(GUIBufferOverviewTest, APressMovesTheDeckOnlyWhileTheStripTakesClicks) {
    const struct {
        bool vertical;
        bool clickable;
        bool drag;
        int32_t along;   // from the strip's start
        int32_t across;  // from its side
        std::optional<double> ms;
    } cases[] = {
        {false, true, false, 150, 15, 1500.0},
        {false, true, false, 30, 5, 300.0},
        {false, false, false, 150, 15, std::nullopt},
        {false, true, false, 150, 40, std::nullopt},  // below the strip
        {false, true, true, -50, 40, 0.0},             // a drag past the start stops there
        {false, true, true, 400, 15, 3000.0},          // and past the end
        {false, false, true, 150, 15, std::nullopt},
        {true, true, false, 75, 10, 750.0},
        {true, true, true, -20, 10, 0.0},  // above a vertical strip's top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertical << c.clickable << c.drag << " " << c.along);
        NoiseDeck deck;
        deck.decoder.SetPositionMs(2200.0, false);
        auto strip = c.vertical ? Strip(deck.players, 30, 300) : Strip(deck.players, 300, 30);
        strip->mClickable = c.clickable;
        const int32_t x = kLeft + (c.vertical ? c.across : c.along), y = kTop + (c.vertical ? c.along : c.across);
        EXPECT_FALSE(c.drag ? strip->OnMouseDrag(x, y) : strip->OnMouseDown(x, y, 0));
        EXPECT_NEAR(deck.PositionMs(), c.ms.value_or(2200.0), 1e-6);
    }
}

std::string OverviewLayout() {
    return R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIBufferOverview id="Buffer Overview A" deck_id="0" min_width="200" min_height="28" resizable_h="true"/>
        <CGUIBufferOverview id="Buffer Overview B" deck_id="1" min_width="200" min_height="28" resizable_h="true"/>
        <CGUIKnob id="Track Search Slider A" range_low="0" range_high="127"/>
        <CGUIKnob id="Track Search Slider B" range_low="0" range_high="127"/>
      </CGUIVerticalFlowContainer>)";
}

TEST_F(GUIBufferOverviewTest, TheVinylModeDecidesWhetherTheStripTakesClicks) {
    CGUILayoutManager manager(CBigRect(0, 200, 0, 300), OverviewLayout());
    auto* a = dynamic_cast<CGUIBufferOverview*>(manager.FindElement(u"Buffer Overview A"));
    auto* b = dynamic_cast<CGUIBufferOverview*>(manager.FindElement(u"Buffer Overview B"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->mClickable && b->mClickable);
    BroadcastMessage(kAbsoluteModeA, 1);
    EXPECT_FALSE(a->mClickable);
    EXPECT_TRUE(b->mClickable);
    BroadcastMessage(kAbsoluteModeB, 1);
    EXPECT_FALSE(b->mClickable);
    BroadcastMessage(kRelativeModeA, 1);
    EXPECT_TRUE(a->mClickable);
    BroadcastMessage(kInternalModeB, 1);
    EXPECT_TRUE(b->mClickable);
    DiscardPostedMessages();
}

TEST_F(GUIBufferOverviewTest, TheTrackSearchSliderMovesItsDeck) {
    CGUILayoutManager manager(CBigRect(0, 200, 0, 300), OverviewLayout());
    auto* strip = dynamic_cast<CGUIBufferOverview*>(manager.FindElement(u"Buffer Overview A"));
    auto* other = dynamic_cast<CGUIBufferOverview*>(manager.FindElement(u"Buffer Overview B"));
    auto* slider = dynamic_cast<CGUIKnob*>(manager.FindElement(u"Track Search Slider A"));
    auto* sliderB = dynamic_cast<CGUIKnob*>(manager.FindElement(u"Track Search Slider B"));
    ASSERT_TRUE(strip && other && slider && sliderB);
    const struct {
        float value;
        std::optional<double> ms;
    } cases[] = {{2.0f, std::nullopt}, {5.0f, 0.0}, {3.0f, 0.0}, {63.5f, 1500.0}, {122.0f, 3000.0}, {127.0f, 3000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        NoiseDeck deck;
        strip->mPlayerManager = &deck.players;
        other->mPlayerManager = &deck.players;
        deck.decoder.SetPositionMs(2200.0, false);
        // Deck B's slider moves deck B only: the strip of deck A does not follow it.
        sliderB->SetScaledValue(60.0f);
        BroadcastMessage(kTrackSearchSliderB, 0);
        EXPECT_NEAR(deck.PositionMs(), 2200.0, 1e-6);
        slider->SetScaledValue(c.value);
        BroadcastMessage(kTrackSearchSliderA, 0);
        EXPECT_NEAR(deck.PositionMs(), c.ms.value_or(2200.0), 0.5);
        // A sample-player slot's engine is left alone.
        deck.decoder.mPlayerKind = CTurntableDecoder::kSamplePlayerSlot;
        deck.decoder.SetPositionMs(2200.0, false);
        BroadcastMessage(kTrackSearchSliderA, 0);
        EXPECT_NEAR(deck.PositionMs(), 2200.0, 1e-6);
        strip->mPlayerManager = nullptr;
        other->mPlayerManager = nullptr;
    }
    DiscardPostedMessages();
}

// --- Columns from the decoded blocks ---------------------------------------------------------------

TEST_F(GUIBufferOverviewTest, TheStripFillsTheColumnsTheDecodedBlocksCover) {
    NoiseDeck deck(false);
    CScratchDynBuffer& buffer = deck.deck.buffer;
    const int32_t blocks = buffer.GetLastBlock() + 1;
    ASSERT_GT(blocks, 4);
    auto filled = [&] {
        std::vector<int32_t> columns;
        for (int32_t c = 0; c < CSongOverview::kColumns; ++c)
            if (deck.overview->IsColumnFilled(c)) columns.push_back(c);
        return columns;
    };
    auto strip = Strip(deck.players, 240, 30);
    DrawNow(*strip);
    EXPECT_TRUE(filled().empty());
    // Nothing decoded: the band shows the display colour.
    EXPECT_EQ(At(20, 13), InBand(kBlank));

    // The first half of the song: a run of columns from the start, not the whole song.
    decktest::FillBlocks(buffer, *deck.deck.reader, 0, blocks / 2);
    DrawNow(*strip);
    const std::vector<int32_t> half = filled();
    ASSERT_FALSE(half.empty());
    EXPECT_EQ(half.front(), 0);
    EXPECT_EQ(half.back() + 1, static_cast<int32_t>(half.size()));
    EXPECT_LT(half.size(), 200u);
    EXPECT_GT(half.size(), 40u);
    EXPECT_NE(At(20, 13), InBand(kBlank));
    EXPECT_EQ(At(230, 13), InBand(kBlank));

    decktest::FillBlocks(buffer, *deck.deck.reader, blocks / 2, blocks);
    DrawNow(*strip);
    EXPECT_TRUE(deck.overview->IsComplete());
    EXPECT_NE(At(230, 13), InBand(kBlank));

    // The strip computes a column once per load: a new song on the deck has it compute them again.
    deck.overview->Clear();
    DrawNow(*strip);
    EXPECT_TRUE(filled().empty());
    EXPECT_TRUE(BroadcastMessage(kChangedSongDeck, 0));
    EXPECT_TRUE(strip->NeedsRedraw());
    DrawNow(*strip);
    EXPECT_TRUE(deck.overview->IsComplete());
}

TEST_F(GUIBufferOverviewTest, MessagesAboutItsDeckAskForARedrawOfEverything) {
    NoiseDeck deck;
    auto strip = Strip(deck.players, 300, 30);
    Settle(*strip);
    const struct {
        int32_t id;
        intptr_t p, q;
        bool redraw;
    } cases[] = {
        {kSongMarkerChanged, reinterpret_cast<intptr_t>(deck.deck.song), 0, true},
        {kSongMarkerChanged, 0, reinterpret_cast<intptr_t>(deck.deck.song), true},
        {kSongMarkerChanged, 12345, 0, false},
        {kChangedSongDeck, 0, 0, true},
        {kChangedSongDeck, 1, 0, false},
        {kChangedOverview, reinterpret_cast<intptr_t>(deck.overview), 0, true},
        {kChangedOverview, 12345, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(strip->OnMessage(c.id, c.p, c.q), c.redraw);
        // A marker change may come on any thread: the next tick asks for the redraw.
        strip->Tick();
        EXPECT_EQ(strip->NeedsRedraw(), c.redraw);
        DrawNow(*strip);
    }
}

}  // namespace
