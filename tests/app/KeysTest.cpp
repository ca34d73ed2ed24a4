// The computer keyboard as a DJ meets it in the window: W and S play and pause decks A and B with
// Shift (the first start's rule that keeps typing away from the decks); without it the status line
// says what they need.
#include "AppRig.h"

#include "gui/panels/ProgressBarWithText.h"

namespace {

class Keys : public AppRig {};

}  // namespace

TEST_F(Keys, WAndSPlayAndPauseDecksAAndB) {
    const std::string wav = dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 20 sine 440 gain -6"));
    LoadByDrop(u"Deck A", 0, wav);
    LoadByDrop(u"Deck B", 1, wav);
    struct Case {
        uint32_t key;
        int32_t deck;
        bool shift;
    } cases[] = {{0x11, 0, true}, {0x1F, 1, true}, {0x11, 0, true}, {0x1F, 1, true}, {0x11, 0, false}};
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << (c.shift ? " with Shift" : ""));
        CTurntableDecoder* deck = gDeckManager->GetDecoder(c.deck);
        const bool paused = deck->IsPaused();
        Key(c.key, c.shift);
        Tick();
        if (c.shift) {
            EXPECT_NE(deck->IsPaused(), paused);
        } else {
            EXPECT_EQ(deck->IsPaused(), paused);
            EXPECT_NE(status->GetText().find(u"Shift"), std::u16string::npos) << "no word on what W needs";
        }
    }
}
