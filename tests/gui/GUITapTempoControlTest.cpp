// The tap button and BPM read-out of a deck, drawn on a canvas without a window: what it shows for
// each tap state the deck's tap control reports (the outputs handed to it as the hub's poll does), in
// which colour, and the taps its mouse press and release send whatever it shows.
#include "../support/DeckTestSupport.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/deck/GUITapTempoControl.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int32_t kLeft = 20, kTop = 20, kWidth = 80, kHeight = 40;
// Each pair of these inks differs by more than 8 in at least one channel, the tolerance of
// HasNear, so a colour found on the canvas points to one row only.
constexpr uint32_t kBack = 0x102030;
constexpr uint32_t kBorder = 0x708090;
constexpr uint32_t kDeckText = 0xF0E0D0;
constexpr uint32_t kValue = 0x30D040;  // the row `text_color` names
constexpr uint32_t kCaption = 0xCCCCCC;

// Only deck 0 has anything behind it. Both pointers start null, which is how a test gets an empty
// deck, and neither is owned: the test's locals must outlive their use.
class OnePlayer : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t i) override { return i == 0 ? decoder : nullptr; }
    CSongInfo* GetSong(int32_t i) override { return i == 0 ? song : nullptr; }
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CTurntableDecoder* decoder = nullptr;
    CSongInfo* song = nullptr;
};

// The state travels as a whole number and the BPM as a float, in two different message types, so
// the id decides which one is built. Both are locals on the stack, alive only during the call.
void Output(CGUITapTempoControl& element, int32_t id, float value) {
    if (id == kTapTempoState) {
        UserIO_IntMessageData message;
        message.userio_event = id;
        message.value = static_cast<int32_t>(value);
        element.OnOutputValue(&message);
        return;
    }
    UserIO_FloatMessageData message;
    message.userio_event = id;
    message.value = value;
    element.OnOutputValue(&message);
}

// The caption's small letters are drawn smoothed: its grey comes only near its colour.
bool HasNear(const std::set<uint32_t>& colours, uint32_t wanted) {
    for (uint32_t colour : colours) {
        // A colour matches when all three channels lie within 8 of the wanted one. For 0xCCCCCC
        // each channel may run from 0xC4 to 0xD4: 0xC5CCD0 matches, 0xC0CCCC is 12 off in red and
        // does not.
        bool near = true;
        for (int32_t shift : {0, 8, 16})
            near = near && std::abs(static_cast<int32_t>((colour >> shift) & 0xFF) -
                                    static_cast<int32_t>((wanted >> shift) & 0xFF)) <= 8;
        if (near) return true;
    }
    return false;
}

class GUITapTempoControlTest : public ControlFixture {
protected:
    // The element takes its value colour from the kRGBTapTempoBackground row, which mValueRow sets
    // to kValue. It keeps a plain pointer to mPlayers, so it must not outlive the fixture.
    std::unique_ptr<CGUITapTempoControl> Make() {
        Attributes attributes{{u"deck_id", u"0"}, {u"text_color", u"kRGBTapTempoBackground"}};
        auto element = std::make_unique<CGUITapTempoControl>(attributes.Count(), attributes.names.data(),
                                                             attributes.values.data());
        element->mPlayerManager = &mPlayers;
        element->SetBounds(kLeft, kTop, kWidth, kHeight);
        return element;
    }
    // The colours drawn in the element's rectangle.
    static std::set<uint32_t> Colours(CGUITapTempoControl& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
        std::set<uint32_t> colours;
        // Each pixel of the 80 by 40 rectangle goes into the set. The mask drops the top byte,
        // since the constants hold only red, green and blue.
        for (int32_t y = kTop; y < kTop + kHeight; ++y)
            for (int32_t x = kLeft; x < kLeft + kWidth; ++x) colours.insert(CanvasPixel(x, y) & 0xFFFFFF);
        return colours;
    }

    OnePlayer mPlayers;
    // Declared before the four overrides, so it is built ahead of them and destroyed after they
    // are gone.
    ColorManagerState mColours;
    ThemeColorOverride mBack{kRGBInfoDisplay, kBack, kBack};
    ThemeColorOverride mBorder{kRGBInfoDisplayBorder, kBorder, kBorder};
    ThemeColorOverride mText{kRGBDeckText, kDeckText, kDeckText};
    ThemeColorOverride mValueRow{kRGBTapTempoBackground, kValue, kValue};
};

TEST_F(GUITapTempoControlTest, EachTapStateShowsItsTextInItsColour) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, std::vector<float>(2 * 44100, 0.0f), 44100.0);
    deck.song->SetTempo(128.0);
    struct Case {
        const char* name;
        bool song;
        int32_t state;
        float bpm;
        const char16_t* text;
        uint32_t ink;
        // Finding the right ink is not enough: this one shows that the colour of another state was
        // not used as well.
        uint32_t absent;  // an ink that must not be drawn
    } cases[] = {
        {"NoSongShowsTapInTheBorderColour", false, 0, 0.0f, u"TAP", kBorder, kDeckText},
        {"IdleShowsTheDecksTempoUnderItsCaption", true, 0, 0.0f, u"128.00", kValue, kBorder},
        {"ArmedShowsTap", true, 1, 0.0f, u"TAP", kDeckText, kBorder},
        {"FirstBeatShowsDots", true, 2, 0.0f, u"...", kDeckText, kValue},
        {"MeasuredShowsTheTappedBpm", true, 3, 97.456f, u"97.46", kDeckText, kValue},
        {"ApplyingShowsTheTappedBpm", true, 4, 97.456f, u"97.46", kDeckText, kValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mPlayers.decoder = c.song ? &decoder : nullptr;
        mPlayers.song = c.song ? deck.song : nullptr;
        // A new element for each row, so no state or tempo is carried over from the row before.
        auto element = Make();
        // The tick is what reads the deck: the idle row's 128.00 comes from here, as its BPM
        // output is 0.
        element->Tick();
        Output(*element, kTapTempoState, static_cast<float>(c.state));
        Output(*element, kTapTempoBPM, c.bpm);
        // The read-out has two decimals, so 97.456 shows as 97.46.
        EXPECT_EQ(element->GetText(), c.text);
        const std::set<uint32_t> colours = Colours(*element);
        EXPECT_TRUE(colours.count(kBack));
        EXPECT_TRUE(colours.count(c.ink));
        EXPECT_FALSE(colours.count(c.absent));
        // The caption belongs to the idle read-out alone. The first row has state 0 too, but
        // without a song it must show no caption.
        EXPECT_EQ(HasNear(colours, kCaption), c.state == 0 && c.song);
    }
}

TEST_F(GUITapTempoControlTest, ChangedValuesAskForARedrawAndTheTickFollowsTheDecksTempo) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, std::vector<float>(2 * 44100, 0.0f), 44100.0);
    deck.song->SetTempo(100.0);
    mPlayers.decoder = &decoder;
    mPlayers.song = deck.song;
    auto element = Make();
    element->Tick();
    EXPECT_DOUBLE_EQ(element->GetShownTempo(), 100.0);
    // Drawn only to use up the redraw request; the colours returned are ignored.
    Colours(*element);
    EXPECT_FALSE(element->NeedsRedraw());

    // The deck's tempo is unchanged, so a second tick must not ask for another draw.
    element->Tick();
    EXPECT_FALSE(element->NeedsRedraw());
    // The shown tempo is the song's times the pitch: 100 * 1.5 gives 150.00.
    decoder.SetPitch(1.5);
    element->Tick();
    EXPECT_TRUE(element->NeedsRedraw());
    EXPECT_EQ(element->GetText(), u"150.00");
    // Clears the request again, so that the checks below see only what the outputs cause.
    Colours(*element);

    // The element has been idle from the start, so state 0 changes nothing, while state 2 does.
    Output(*element, kTapTempoState, 0.0f);
    EXPECT_FALSE(element->NeedsRedraw());
    Output(*element, kTapTempoState, 2.0f);
    EXPECT_TRUE(element->NeedsRedraw());
}

// The fixture's player manager has no decoder and no song here, so the taps do not depend on a
// loaded deck.
TEST_F(GUITapTempoControlTest, PressAndReleaseSendTapsForItsDeckInEveryState) {
    auto element = Make();
    UserIORecorder taps(kTapTempo);
    for (int32_t state : {0, 3}) {
        Output(*element, kTapTempoState, static_cast<float>(state));
        // Both handlers return false although the tap is sent, so the return value says nothing
        // about sending.
        EXPECT_FALSE(element->OnMouseDown(kLeft + 5, kTop + 5, 0));
        EXPECT_FALSE(element->OnMouseUp(kLeft + 5, kTop + 5, 0));
    }
    // The recorder is not cleared between the two states: 1 for a press and 0 for a release, twice
    // over.
    EXPECT_EQ(taps.ints, (std::vector<int32_t>{1, 0, 1, 0}));
}

}  // namespace
