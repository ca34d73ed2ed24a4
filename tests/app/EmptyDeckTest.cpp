// A deck without a song as a DJ meets it in the window: every way to press play on it (its play
// button, Space, Shift+W, the controller's play button on the MIDI page) leaves it standing, and its
// play buttons stay dark; the same click lights them once a song is on the deck.
#include "AppRig.h"

#include "gui/GUIButton.h"

namespace {

class EmptyDeck : public AppRig {
protected:
    static bool PlayLit() {
        auto* hardware = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Play Pause Hardware Button A"));
        return gLayoutManager->IsButtonOn(u"Play A") || (hardware && hardware->IsOn());
    }
};

}  // namespace

TEST_F(EmptyDeck, PlayPressedOnAnEmptyDeckLeavesItStandingAndItsPlayButtonsDark) {
    constexpr uint32_t kSpace = 0x39, kW = 0x11;
    struct Press {
        const char* what;
        std::function<void()> press;
    };
    const Press presses[] = {
        {"a click on Play A", [&] { ClickOn(u"Play A"); }},
        {"Space", [&] { Key(kSpace); }},
        {"Shift+W", [&] { Key(kW, true); }},
        {"the controller's play button on the MIDI page",
         [&] {
             OpenSetupTab(u"Midi Setup Button");
             ClickOn(u"Play Pause Hardware Button A");
         }},
    };
    CTurntableDecoder* deck = gDeckManager->GetDecoder(0);
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        p.press();
        for (int i = 0; i < 5; ++i) Tick();
        EXPECT_TRUE(deck->IsPaused());
        EXPECT_FALSE(PlayLit());
    }

    ClickOn(u"Rirurez Button");  // back to the decks
    Tick();
    const std::string wav = dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 5 sine 440 gain -6"));
    LoadByDrop(u"Deck A", 0, wav);
    ClickOn(u"Play A");
    EXPECT_FALSE(deck->IsPaused());
    EXPECT_TRUE(TickUntil([] { return gLayoutManager->IsButtonOn(u"Play A"); }, 2000)) << "play is not lit";
}
