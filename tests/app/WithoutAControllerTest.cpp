// Without a controller's audio device only deck A is heard, through the computer's output. A play
// press on another deck tells the DJ so in the status line, once per press.
#include "AppRig.h"

#include "core/TextUtils.h"
#include "gui/panels/ProgressBarWithText.h"

namespace {

class WithoutAController : public AppRig {};

}  // namespace

TEST_F(WithoutAController, PlayOnDeckBSaysThatDecksBToDPlayThroughAControllersAudioDevice) {
    const std::string wav = dir + "/b.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 5 sine 550 gain -6"));
    LoadByDrop(u"Deck B", 1, wav);
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    const auto shown = [&] { return std::u16string(status->GetText()); };
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(shown().find(u"controller"), std::u16string::npos);

    ClickOn(u"Play B");
    ASSERT_TRUE(TickUntil([&] { return shown().find(u"decks B to D play through a connected controller's audio device") !=
                                       std::u16string::npos; }, 2000))
        << "no word on why deck B is silent: \"" << Utf8FromWide(shown()) << "\"";
}
