// The platter picture of a deck on a canvas without a window: its song colour, progress ring, cue
// stripe, pin and round mask, the end-of-track warning's flashing, and the cover of the deck beside
// it that follows only its own deck.
#include "../support/DeckTestSupport.h"
#include "ControlFixture.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIDeckAlbumArtDisplay.h"
#include "gui/deck/GUIScratchPad.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 1000.0;  // a small song: one frame a millisecond
constexpr int32_t kLeft = 40, kTop = 30, kSide = 100;
constexpr uint32_t kBackground = 0x304050;
constexpr uint32_t kSongColour = 0x2060A0;
constexpr uint32_t kCueColour = 0xE0C000;

class TwoDecks : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t) override { return nullptr; }
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CSongInfo* GetSong(int32_t i) override { return i >= 0 && i < 2 ? songs[i] : nullptr; }
    CBufferReader* GetBufferReader(int32_t i) override { return i == 0 ? reader : nullptr; }
    CSongInfo* songs[2] = {};
    CBufferReader* reader = nullptr;
};

class GUIScratchPadTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        pad.mPlayerManager = &players;
        pad.mDeckId = 0;
        pad.mBackground = kBackground;
        pad.SetBounds(kLeft, kTop, kSide, kSide);
    }
    void TearDown() override {
        reader.reset();
        if (song) song->Release();
        ControlFixture::TearDown();
    }
    // Deck A holds a song of the length, its reader at the position.
    void Load(double seconds, double atSeconds) {
        if (!song) {
            song = new decktest::CMemorySong(std::vector<float>(2 * static_cast<size_t>(seconds * kRate)), kRate);
            song->AddRef();
            song->mColour = kSongColour;
            players.songs[0] = song;
            reader = std::make_unique<decktest::CMemoryReader>(song, nullptr);
            players.reader = reader.get();
        }
        reader->SetPlayPositionReport(atSeconds, gNow, 0.0, true);
    }
    void Redraw() {
        BeginDrawToTarget();
        pad.Draw();
        EndDrawToTarget();
    }
    // A pixel at an offset from the pad's centre.
    static uint32_t At(int32_t dx, int32_t dy) { return BackBufferPixel(kLeft + kSide / 2 + dx, kTop + kSide / 2 + dy); }

    TwoDecks players;
    CGUIScratchPad pad;
    decktest::CMemorySong* song = nullptr;
    std::unique_ptr<decktest::CMemoryReader> reader;
    SolidImage pin{16, 16, 0xFFE0E0E0, u"iPin.png"};
};

TEST_F(GUIScratchPadTest, WithoutASongItIsADarkDiscWithItsPin) {
    Redraw();
    EXPECT_EQ(At(0, 0), 0xE0E0E0u) << "the pin";
    EXPECT_EQ(At(30, 0), CGUIScratchPad::kEmptyColour);
    EXPECT_EQ(At(0, -45), CGUIScratchPad::kEmptyColour) << "no ring: the ring area stays dark";
    EXPECT_EQ(BackBufferPixel(kLeft + 1, kTop + 1), kBackground) << "the corner outside the circle";
    EXPECT_EQ(BackBufferPixel(kLeft + kSide - 2, kTop + kSide - 2), kBackground);
}

TEST_F(GUIScratchPadTest, TheRingFillsClockwiseWithThePlayedPart) {
    Load(100.0, 0.0);
    Redraw();
    EXPECT_EQ(At(45, 0), 0x000000u) << "at the start the ring is all black";
    EXPECT_EQ(At(-45, 0), 0x000000u);
    EXPECT_EQ(At(20, 20), kSongColour) << "inside the ring: the song's colour";

    Load(100.0, 50.0);
    Redraw();
    EXPECT_EQ(At(45, 0), CGUIScratchPad::kPlayedColour) << "half the track: the right half is grey";
    EXPECT_EQ(At(30, 30), CGUIScratchPad::kPlayedColour);
    EXPECT_EQ(At(-45, 0), 0x000000u);
    EXPECT_EQ(At(-30, -30), 0x000000u);

    Load(100.0, 75.0);
    Redraw();
    EXPECT_EQ(At(-45, 5), CGUIScratchPad::kPlayedColour) << "three quarters reach nine o'clock";
    EXPECT_EQ(At(-30, -30), 0x000000u);
}

TEST_F(GUIScratchPadTest, TheEndOfTrackWarningFlashesOnlyLongTracksNearTheirEnd) {
    pad.mTrackEndWarning = true;
    const struct {
        double length, at;
        bool active;
    } cases[] = {{60.0, 50.0, false}, {60.0, 59.9, false}, {61.0, 40.9, false}, {61.0, 41.5, true}, {61.0, 60.9, true}};
    for (const auto& c : cases) {
        if (song) {
            reader.reset();
            song->Release();
            song = nullptr;
        }
        Load(c.length, c.at);
        Redraw();
        EXPECT_EQ(pad.IsWarningActive(), c.active) << c.length << " s at " << c.at;
    }
    // On a 61 s song at 51 s the shown phase lasts (10 / 20) x 800 + 200 ms, the hidden one 200 ms.
    reader.reset();
    song->Release();
    song = nullptr;
    Load(61.0, 51.0);
    pad.mTrackEndWarning = false;  // the warning starts afresh
    Redraw();
    pad.mTrackEndWarning = true;
    Redraw();
    ASSERT_FALSE(pad.IsRingHidden());
    gNow += 599;
    Redraw();
    EXPECT_FALSE(pad.IsRingHidden());
    gNow += 1;
    Redraw();
    EXPECT_TRUE(pad.IsRingHidden());
    EXPECT_EQ(At(45, 0), kSongColour) << "the hidden phase leaves the ring out";
    gNow += 200;
    Redraw();
    EXPECT_FALSE(pad.IsRingHidden());

    pad.mTrackEndWarning = false;
    Redraw();
    EXPECT_FALSE(pad.IsWarningActive());
}

TEST_F(GUIScratchPadTest, TheStripePointsAtTheCueAndShortensWithTurns) {
    Load(600.0, 0.0);
    // A stripe pixel along the direction at this many pixels from the centre, for an angle in turns.
    auto along = [](double turns, int32_t r) {
        const double a = (turns - std::floor(turns)) * 2.0 * 3.14159265358979;
        return At(static_cast<int32_t>(std::lround(std::sin(a) * r)), static_cast<int32_t>(std::lround(-std::cos(a) * r)));
    };
    // 33 1/3 rpm: a cue 0.3 s ahead is a sixth of a turn away, and the stripe reaches nearly the rim.
    song->SetCuePoint(300, static_cast<int32_t>(kCueColour), 0, 0);
    Redraw();
    const double turns = 0.3 / 60.0 * (100.0 / 3.0);
    EXPECT_EQ(along(turns, 30), kCueColour);
    EXPECT_EQ(along(turns, 20), kCueColour);

    BroadcastMessage(k45RPM, 0, 0);
    // 45 rpm: a cue 8 s ahead is 6 turns away: no stripe is coloured.
    song->SetCuePoint(8000, static_cast<int32_t>(kCueColour), 0, 0);
    Redraw();
    for (double t = 0.0; t < 1.0; t += 0.05) EXPECT_NE(along(t, 20), kCueColour) << t;
    // 2 turns away: about three fifths of the radius.
    song->SetCuePoint(static_cast<int32_t>(2.0 / 45.0 * 60000.0), static_cast<int32_t>(kCueColour), 0, 0);
    Redraw();
    EXPECT_EQ(along(0.0, 20), kCueColour);
    EXPECT_EQ(along(0.0, 40), 0x000000u) << "beyond the stripe's length it is black";
}

TEST_F(GUIScratchPadTest, ADeckCoverFollowsOnlyItsOwnDeck) {
    CGUIDeckAlbumArtDisplay cover;
    cover.mPlayerManager = &players;
    cover.mDeckId = 0;
    Load(10.0, 0.0);
    BroadcastMessage(kChangedSongDeck, 0, reinterpret_cast<intptr_t>(&players));
    EXPECT_EQ(cover.CGUIImageManager::GetSong(), song);

    decktest::CMemorySong other(std::vector<float>(20), kRate);
    other.AddRef();
    players.songs[1] = &other;
    BroadcastMessage(kChangedSongDeck, 1, reinterpret_cast<intptr_t>(&players));
    BroadcastMessage(kChangeImage, reinterpret_cast<intptr_t>(&other), 0);
    EXPECT_EQ(cover.CGUIImageManager::GetSong(), song) << "a load on deck B and the library's selection leave it";

    BroadcastMessage(kShowAlbumArt, 1, 0);
    EXPECT_TRUE(cover.IsVisible() && cover.TakesUpSpace());
    BroadcastMessage(kShowAlbumArt, 0, 0);
    EXPECT_FALSE(cover.TakesUpSpace());
    players.songs[1] = nullptr;
}

}  // namespace
