// The deck info display on a canvas without a window: the text each kind shows for a song, a play
// position and UserIO values; what draws without a song; the problem texts with the blinking
// warning image; the stealth fade of the title; and the reference it holds on the song it shows, so
// that a song dropped by the library while shown is still drawn and is freed when the display lets it
// go (the sanitizer build reports a use after free or a leak).
#include "../support/BusSpy.h"
#include "../support/DeckTestSupport.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/SkinImages.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "media/BufferReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr uint32_t kBackground = 0x102030;
constexpr uint32_t kText = 0xE0E0E0;
constexpr int32_t kLeft = 20, kTop = 20, kWidth = 160, kHeight = 40;

// Player 0: a song and its reader.
class TestPlayers : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t i) override { return i == 0 ? decoder : nullptr; }
    int32_t GetLoopPanelSelection(int32_t i) override { return i == 0 ? loopSelection : -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CSongInfo* GetSong(int32_t i) override { return i == 0 ? song : nullptr; }
    CBufferReader* GetBufferReader(int32_t i) override { return i == 0 ? reader : nullptr; }

    CTurntableDecoder* decoder = nullptr;
    CSongInfo* song = nullptr;
    CBufferReader* reader = nullptr;
    int32_t loopSelection = -1;
};

// A memory song that tells when it is freed.
class CountedSong : public decktest::CMemorySong {
public:
    CountedSong(double seconds, bool* freed)
        : CMemorySong(std::vector<float>(2 * static_cast<size_t>(seconds * kRate)), kRate), mFreed(freed) {}
    ~CountedSong() override {
        if (mFreed) *mFreed = true;
    }

private:
    bool* mFreed;
};

// A float output value, as the hub hands it to a receiver.
void Output(CGUIInfoDisplay& display, float value, int32_t id = 0) {
    UserIO_FloatMessageData message;
    message.userio_event = id;
    message.value = value;
    display.OnOutputValue(&message);
}

class GUIInfoDisplayTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        song = new CountedSong(10.0, &songFreed);
        song->AddRef();  // the library's reference
        song->SetTitle(u"Night Drive");
        song->SetArtist(u"The Examples");
        song->SetLengthText(u"00:10");
        song->mTempo = 128.0;
        players.song = song;
    }
    void TearDown() override {
        reader.reset();
        if (song) song->Release();
        ControlFixture::TearDown();
    }

    // A display of deck 0 of the test players, placed and coloured, with the extra attributes.
    std::unique_ptr<CGUIInfoDisplay> Make(std::u16string_view kind, Attributes extra = {}) {
        Attributes attributes{{u"display_type", kind}, {u"text_color", u"E0E0E0"}, {u"background", u"102030"}};
        for (size_t i = 0; i < extra.names.size(); ++i) {
            attributes.names.push_back(extra.names[i]);
            attributes.values.push_back(extra.values[i]);
        }
        auto display = std::make_unique<CGUIInfoDisplay>(attributes.Count(), attributes.names.data(),
                                                         attributes.values.data());
        display->mDeckId = 0;
        display->mPlayerManager = &players;
        display->SetBounds(kLeft, kTop, kWidth, kHeight);
        return display;
    }
    // The deck announces its song.
    void Load() { BroadcastMessage(kChangedSongDeck, 0, reinterpret_cast<intptr_t>(&players)); }
    // The deck's reader stands at the position (s).
    void PlayAt(double seconds) {
        if (!reader) {
            reader = std::make_unique<decktest::CMemoryReader>(song, nullptr);
            players.reader = reader.get();
        }
        reader->SetPlayPositionReport(seconds, gNow, 0.0, true);
    }

    static void Draw(CGUIInfoDisplay& display) {
        BeginDrawToTarget();
        SetDrawColor(0, 0, 0);
        const CBigRect whole(0, 200, 0, 300);
        FillRectForeground(&whole);
        display.Draw();
        EndDrawToTarget();
    }
    // The pixels of the display's rectangle that are not the background.
    static int32_t InkIn(const CBigRect& r) {
        int32_t ink = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) ink += BackBufferPixel(x, y) != kBackground;
        return ink;
    }
    static int32_t Ink() { return InkIn(CBigRect(kTop, kTop + kHeight, kLeft, kLeft + kWidth)); }
    // The brightest red channel of the display's pixels.
    static int32_t BrightestRed() {
        int32_t red = 0;
        for (int32_t y = kTop; y < kTop + kHeight; ++y)
            for (int32_t x = kLeft; x < kLeft + kWidth; ++x)
                red = std::max<int32_t>(red, static_cast<int32_t>(BackBufferPixel(x, y) >> 16));
        return red;
    }

    bool songFreed = false;
    CountedSong* song = nullptr;
    TestPlayers players;
    std::unique_ptr<decktest::CMemoryReader> reader;
};

TEST_F(GUIInfoDisplayTest, EachKindShowsItsTextForTheSongThePositionAndTheValues) {
    struct Case {
        const char16_t* kind;
        float value;
        const char16_t* text;
        std::optional<double> position = {};  // s
        float multiplier = 1.0f;
        float second = 0.0f;
        int32_t loopSelection = -1;
        const char16_t* output = u"";
        double length = 10.0;  // s
    } cases[] = {
        {u"kSongTitle", 0, u"Night Drive"},
        {u"kArtist", 0, u"The Examples"},
        {u"kTime", 0, u"00:10"},
        {u"kBpm", 0, u"128"},
        // Elapsed (value 0) and remaining (value 1) play time, rounded to tenths before the split.
        {u"kPlayTime", 0, u"01:05.0", 65.04, 1.0f, 0.0f, -1, u"", 70.0},
        {u"kPlayTime", 0, u"01:00.0", 59.96, 1.0f, 0.0f, -1, u"", 70.0},
        // A deck rolled past its song's end: the time played is the length, and none is left.
        {u"kPlayTime", 0, u"00:10.0", 13.2},
        {u"kRemainingTime", 1, u"00:00.0", 13.2},
        {u"kPlayTime", 1, u"-00:03.2", 6.8},
        {u"kPlayTime", 1, u"00:00.0", 9.96},  // no sign above -0.05 s
        {u"kPlayTime", 0, u"-00:00.5", -0.5},
        {u"kElapsedTime", 0, u"00:00.5", -0.5},
        {u"kRemainingTime", 1, u"00:03.2", 6.8},
        // Bound to the deck's time format, as the controllers read it: the time played at format 0,
        // the time left at 1.
        {u"kRemainingTime", 0, u"00:06.8", 6.8, 1.0f, 0.0f, -1, u"kTimeDisplayFormat"},
        {u"kRemainingTime", 1, u"00:03.2", 6.8, 1.0f, 0.0f, -1, u"kTimeDisplayFormat"},
        {u"kRemainingTime", 0, u"00:06.8", 6.8},  // bound to no output: the time played
        {u"kUserIODisplayPercent", 0.123f, u"+12.30"},
        {u"kUserIODisplayPercent", 0.00001f, u"0.00"},
        {u"kUserIODisplayPercent", -0.05f, u"-10.00", {}, 2.0f},
        {u"kUserIODisplayRange", 0.08f, u"\u00B18", {}, 100.0f},
        {u"kUserIODisplay", 3, u" 3"},
        {u"kUserIODisplayFraction", 0.5f, u"1/2"},
        {u"kUserIODisplayFraction", 1.7f, u"1"},
        {u"kUserIODisplayFraction", 0, u"0"},
        {u"kUserIODisplayHiLoRange", 0.25f, u"1/4 - 4", {}, 1.0f, 4.0f},
        {u"kUserIODisplayTextSwitch", 0, u"OFF"},
        {u"kUserIODisplayTextSwitch", 0.5f, u"ON"},
        {u"kLoopSlotIndicator", 0, u"3", {}, 1.0f, 0.0f, 2},
        {u"kLoopSlotIndicator", 0, u"A", {}, 1.0f, 0.0f, 9},
        {u"kLoopingModeIndicator", 0, u"OFF"},
        {u"kPitchRangeIndicator", 0, u"\u00B10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind, c.kind + std::char_traits<char16_t>::length(c.kind)) + " " +
                     std::to_string(c.value));
        Attributes outputs{{u"multiplier_io", u"kPitchRange"}, {u"second_userio_output", u"kLoopIn"}};
        if (*c.output) outputs = {{u"multiplier_io", u"kPitchRange"}, {u"second_userio_output", u"kLoopIn"},
                                  {u"userio_output", c.output}};
        auto display = Make(c.kind, outputs);
        players.loopSelection = c.loopSelection;
        song->mLengthFrames = c.length * kRate;
        if (c.position) PlayAt(*c.position);
        Load();
        Output(*display, c.value);
        Output(*display, c.multiplier, GetMessageIdByName(u"kPitchRange"));
        Output(*display, c.second, GetMessageIdByName(u"kLoopIn"));
        EXPECT_EQ(display->GetText(), c.text);
        Draw(*display);
        EXPECT_GT(Ink(), 0) << "nothing drawn";
    }
}

TEST_F(GUIInfoDisplayTest, TheAutoLoopLengthIsWholeBeatsOrAFractionOfOne) {
    auto display = Make(u"kAutoLoopValue");
    Load();
    const struct {
        double beats;
        const char16_t* text;
    } cases[] = {{4.0, u"4"}, {1.0, u"1"}, {0.25, u"1/4"}, {0.125, u"1/8"}};
    for (const auto& c : cases) {
        display->SetAutoLoopLength(c.beats);
        EXPECT_EQ(display->GetText(), c.text);
    }
}

TEST_F(GUIInfoDisplayTest, WithoutASongOnlyTheSyncIndicatorDrawsMoreThanItsBackground) {
    for (int32_t kind = 0; kind < CGUIInfoDisplay::kKindCount; ++kind) {
        SCOPED_TRACE(kind);
        static constexpr const char16_t* kNames[] = {
            u"kSongTitle", u"kArtist", u"kTime", u"kPlayTime", u"kElapsedTime", u"kRemainingTime", u"kBpm",
            u"kPitchNavigator", u"kMasterDeck", u"kPlaybackModeIndicator", u"kGridEditModeIndicator",
            u"kLoopingModeIndicator", u"kAutoLoopValue", u"kLoopSlotIndicator", u"kPitchRangeIndicator",
            u"kSyncIndicator", u"kUserIODisplay", u"kUserIODisplayTitle", u"kUserIODisplayFraction",
            u"kUserIODisplayPercent", u"kUserIODisplayRange", u"kUserIODisplayHiLoRange",
            u"kUserIODisplayTextSwitch"};
        auto display = Make(kNames[kind], {{u"header_text", u"SYNC"}});
        ASSERT_EQ(display->GetKind(), kind);
        Output(*display, 0.5f);
        Draw(*display);
        if (kind == CGUIInfoDisplay::kSyncIndicator)
            EXPECT_GT(Ink(), 0);
        else
            EXPECT_EQ(Ink(), 0);
    }
}

TEST_F(GUIInfoDisplayTest, AMissingOrUnsupportedSongShowsItsTextWithABlinkingWarning) {
    auto title = Make(u"kSongTitle");
    auto artist = Make(u"kArtist");
    Load();
    // Missing: only the title says so, after the warning image at the left edge.
    BroadcastMessage(kMissingSongDeck, 0, reinterpret_cast<intptr_t>(&players));
    EXPECT_EQ(title->GetText(), u"File Not Found");
    EXPECT_EQ(artist->GetText(), u"");
    const EmbeddedImage* warning = FindSkinImage(u"warning.png");
    ASSERT_NE(warning, nullptr);
    const CBigRect image(kTop, kTop + kHeight, kLeft, kLeft + 2 + warning->width);
    Draw(*title);
    const int32_t shown = InkIn(image);
    EXPECT_GT(shown, 0);
    EXPECT_GT(Ink(), shown) << "no text after the image";

    // The warning blinks: after a second it is off, after another one on again.
    for (bool on : {false, true}) {
        gNow += CGUIInfoDisplay::kBlinkMs + 1;
        title->SetNeedsRedraw(false);
        title->Tick();
        EXPECT_TRUE(title->NeedsRedraw());
        EXPECT_EQ(title->GetBlinkPhase(), on);
        Draw(*title);
        EXPECT_EQ(InkIn(image) > 0, on);
    }

    // Ejecting the missing song keeps the text until a song loads or the song's info changes.
    CSongInfo* missing = players.song;
    players.song = nullptr;
    Load();
    EXPECT_EQ(title->GetText(), u"File Not Found");
    players.song = missing;
    Load();
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song));
    EXPECT_EQ(title->GetText(), u"Night Drive");

    // Unsupported, as the deck's engine says, without texts: the two halves of one sentence.
    CTurntableDecoder engine;
    BroadcastMessage(kUnsupportedSongDeck, 0, reinterpret_cast<intptr_t>(&engine));
    EXPECT_EQ(title->GetSongState(), CGUIInfoDisplay::kNormal) << "another deck's engine";
    players.decoder = &engine;
    BroadcastMessage(kUnsupportedSongDeck, 0, reinterpret_cast<intptr_t>(&engine));
    EXPECT_EQ(title->GetText(), u"File Requires A Newer");
    EXPECT_EQ(artist->GetText(), u"Version of Plovastrind");
    players.decoder = nullptr;
}

TEST_F(GUIInfoDisplayTest, InStealthModeTheTitleFadesToBlackWithinASecondOfEachReveal) {
    auto title = Make(u"kSongTitle");
    auto bpm = Make(u"kBpm");
    Load();
    BroadcastMessage(kToggleStealthMode);
    EXPECT_TRUE(title->IsStealthOn());
    EXPECT_FALSE(bpm->IsStealthOn()) << "only the title and artist hide";
    const int32_t full = 0xE0;
    const struct {
        uint32_t after;
        int32_t low, high;  // the brightest red channel drawn
    } steps[] = {{0, full - 1, full}, {500, full / 2 - 2, full / 2 + 2}, {999, 0x10, 0x11}, {1000, 0x10, 0x10}};
    const uint32_t reveal = gNow;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.after);
        gNow = reveal + step.after;
        title->SetNeedsRedraw(false);
        title->Tick();
        EXPECT_EQ(title->NeedsRedraw(), step.after < CGUIInfoDisplay::kStealthFadeMs);
        Draw(*title);
        // The background's red is 0x10: a faded text sinks to it.
        EXPECT_GE(BrightestRed(), step.low);
        EXPECT_LE(BrightestRed(), step.high);
    }
    // A click reveals the title again; switching stealth off shows it for good.
    title->OnMouseDown(kLeft + 5, kTop + 5, 0);
    Draw(*title);
    EXPECT_GE(BrightestRed(), full - 1);
    gNow += 5000;
    BroadcastMessage(kToggleStealthMode);
    EXPECT_FALSE(title->IsStealthOn());
    Draw(*title);
    EXPECT_GE(BrightestRed(), full - 1);
}

TEST_F(GUIInfoDisplayTest, ASongTheLibraryDropsWhileShownIsStillDrawnAndFreedWhenTheDisplayLetsItGo) {
    // The library's selection is shown; then the library lets the song go.
    auto selected = Make(u"kSongTitle", {{u"display_selected", u"true"}});
    BroadcastMessage(kChangeImage, reinterpret_cast<intptr_t>(song));
    Draw(*selected);
    const int32_t ink = Ink();
    ASSERT_GT(ink, 0);
    players.song = nullptr;
    song->Release();
    song = nullptr;
    EXPECT_FALSE(songFreed) << "the display holds no reference";
    Draw(*selected);
    EXPECT_EQ(selected->GetText(), u"Night Drive");
    EXPECT_EQ(Ink(), ink);

    // Another selection lets it go.
    bool otherFreed = false;
    auto* other = new CountedSong(1.0, &otherFreed);
    other->AddRef();
    BroadcastMessage(kChangeImage, reinterpret_cast<intptr_t>(other));
    EXPECT_TRUE(songFreed);
    other->Release();
    EXPECT_FALSE(otherFreed);

    // A deck's display lets its song go when the deck loads another, and when it is destroyed.
    auto deck = Make(u"kArtist");
    players.song = other;
    Load();
    selected.reset();
    players.song = nullptr;
    EXPECT_FALSE(otherFreed);
    deck.reset();
    EXPECT_TRUE(otherFreed);
}

TEST_F(GUIInfoDisplayTest, TheLayoutSizesFollowTheKindAndTheFont) {
    const auto sized = [](Attributes attributes) {
        CGUIInfoDisplay display(attributes.Count(), attributes.names.data(), attributes.values.data());
        return std::make_pair(display.GetLayoutWidth(), display.GetRect().bottom - display.GetRect().top);
    };
    // min_height 32 means the font's height plus the header's room; only the sync indicator keeps it.
    EXPECT_EQ(sized({{u"display_type", u"kSongTitle"}, {u"min_height", u"32"}, {u"font", u"font_songinfo1"}}).second,
              16 + 15);
    EXPECT_EQ(sized({{u"display_type", u"kSongTitle"}, {u"min_height", u"33"}}).second, 33);
    EXPECT_EQ(sized({{u"display_type", u"kSyncIndicator"}, {u"min_height", u"32"}}).second, 32);
    // A kind's own width where the layout gives none; the layout's min_width otherwise.
    EXPECT_EQ(sized({{u"display_type", u"kPitchNavigator"}}).first, 18);
    EXPECT_EQ(sized({{u"display_type", u"kPitchNavigator"}, {u"min_width", u"30"}, {u"min_height", u"20"}}).first, 30);
    EXPECT_GT(sized({{u"display_type", u"kPlayTime"}, {u"font", u"font_time1"}}).first,
              sized({{u"display_type", u"kPlayTime"}, {u"font", u"font_1"}}).first);
    EXPECT_EQ(sized({{u"display_type", u"kSongTitle"}, {u"resizable_h", u"true"}}).first, 12);
}

TEST_F(GUIInfoDisplayTest, AClickOnTheLoopIndicatorSwitchesTheDecksLoopAndAnnouncesTheClick) {
    BusSpy spy({kLoopA, kLoopB, kClickedOnInfoDisplay});
    auto loopA = Make(u"kLoopingModeIndicator");
    auto loopB = Make(u"kLoopingModeIndicator");
    loopB->mDeckId = 1;
    EXPECT_TRUE(loopA->OnMouseDown(kLeft + 1, kTop + 1, 0));
    EXPECT_TRUE(loopB->OnMouseDown(kLeft + 1, kTop + 1, 0));
    EXPECT_TRUE(loopB->OnMouseDown(kLeft + 1, kTop + 1, 0));
    ASSERT_EQ(spy.Ids(), (std::vector<int32_t>{kLoopA, kClickedOnInfoDisplay, kLoopB, kClickedOnInfoDisplay, kLoopB,
                                               kClickedOnInfoDisplay}));
    EXPECT_EQ(spy.Entries()[0].p, 1);
    EXPECT_EQ(spy.Entries()[2].p, 1);
    EXPECT_EQ(spy.Entries()[4].p, 0);
    EXPECT_EQ(spy.Entries()[5].q, reinterpret_cast<intptr_t>(loopB.get()));
}

TEST_F(GUIInfoDisplayTest, TheColoursFollowTheSwitchOutputTheColourInputAndTheProfile) {
    ThemeColorOverride text(kRGBDeckAText, 0x2EC8F2, 0xFF0000);
    auto display = Make(u"kSongTitle", {{u"text_color", u"kRGBDeckAText"},
                                        {u"background2", u"400000"},
                                        {u"text2", u"FFFF00"},
                                        {u"use_background2_on_userio_output", u"kPitchRange"},
                                        {u"background_io", u"kLoopIn"}});
    EXPECT_EQ(display->GetTextColor(), 0x2EC8F2u);
    EXPECT_EQ(display->GetBackgroundColor(), kBackground);

    // The switch output: the second pair while true.
    Output(*display, 1.0f, GetMessageIdByName(u"kPitchRange"));
    EXPECT_EQ(display->GetBackgroundColor(), 0x400000u);
    EXPECT_EQ(display->GetTextColor(), 0xFFFF00u);
    // The colour input sets the background, shown once the switch is off again.
    SendUserIOFloatMessage(GetMessageIdByName(u"kLoopIn"), 0, float(0x123456), kDefaultDecks);
    EXPECT_EQ(display->GetBackgroundColor(), 0x400000u);
    Output(*display, 0.0f, GetMessageIdByName(u"kPitchRange"));
    EXPECT_EQ(display->GetBackgroundColor(), 0x123456u);

    // A theme colour follows the profile.
    gColorManager.mCurrentProfile = 1;
    BroadcastMessage(kUpdateColors);
    EXPECT_EQ(display->GetTextColor(), 0xFF0000u);
}

}  // namespace
