// The end of a song on a deck: the deck plays on past the end for a moment (a DJ may still be
// catching it), then stops with its brake; the play button goes dark and the time stands at the
// song's length, however far past its end the deck rolled.
#include "AppRig.h"

#include "gui/deck/GUIInfoDisplay.h"

namespace {

class SongEnd : public AppRig {};

}  // namespace

TEST_F(SongEnd, ADeckThatPlaysPastItsSongsEndStopsAndItsPlayButtonGoesDark) {
    const std::string wav = dir + "/short.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 3 sine 440 gain -6"));
    LoadByDrop(u"Deck A", 0, wav);
    CTurntableDecoder* deck = gDeckManager->GetDecoder(0);
    ClickOn(u"Play A");
    ASSERT_FALSE(deck->IsPaused());
    ASSERT_TRUE(TickUntil([] { return gLayoutManager->IsButtonOn(u"Play A"); }, 2000)) << "play is not lit";

    // A song of at most 30 s plays on 10 s past its end; the output runs faster than real time here.
    ASSERT_TRUE(TickUntil([&] { return deck->IsPaused(); }, 60000)) << "the deck plays on past the song's end";
    EXPECT_GE(deck->GetPositionSeconds(), 3.0 + 10.0 - 0.1);
    EXPECT_TRUE(TickUntil([] { return !gLayoutManager->IsButtonOn(u"Play A"); }, 2000)) << "play stays lit";

    // Once the brake has stopped the deck, the time read-out stands: the time played is the song's
    // length, and a click shows no time left.
    PlayFor(2.0);
    auto* remaining = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"Remaining Time A"));
    ASSERT_NE(remaining, nullptr);
    const std::u16string stopped = remaining->GetText();
    EXPECT_EQ(Utf8FromWide(stopped), "00:03.0");
    PlayFor(2.0);
    EXPECT_EQ(remaining->GetText(), stopped);
    ClickOn(u"Remaining Time A");
    EXPECT_TRUE(TickUntil([&] { return remaining->GetText() == u"00:00.0"; }, 2000))
        << "the time left reads " << Utf8FromWide(remaining->GetText());
}
