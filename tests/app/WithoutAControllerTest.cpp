// Without a controller's audio device only deck A is heard, through the computer's output. A play
// press on another deck tells the DJ so in the status line, once per press and for the text's whole
// time; the effects panel says why it has no effect units until a controller's audio brings them,
// and the plug-ins page says what brings them when the effects plug-in is ticked.
#include "AppRig.h"
#include "ControllerAudio.h"

#include "core/TextUtils.h"
#include "gui/panels/GUIAdvancedPopupMenu.h"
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

    // Pressed after the status line lay idle: the text stays its three seconds all the same.
    LetTheStatusLineIdle();
    const auto pressed = std::chrono::steady_clock::now();
    ClickOn(u"Play B");
    ASSERT_TRUE(TickUntil([&] { return shown().find(u"decks B to D play through a connected controller's audio device") !=
                                       std::u16string::npos; }, 2000))
        << "no word on why deck B is silent: \"" << Utf8FromWide(shown()) << "\"";
    EXPECT_GE(ShownFor(shown(), pressed, 2900), 2900) << "the text went before its three seconds";
}

// What fills the effect slots is a controller's signal graph, made when its audio device connects:
// until then the effects panel says why there are no effects instead of showing menus that never
// open and On buttons that never light, and ticking the effects plug-in says what brings them. With
// the controller's audio the units come, each slot menu lists the six effects and an On button
// lights; without it again, the panel says why again.
TEST_F(WithoutAController, TheEffectsPanelSaysWhyUntilAControllersAudioBringsTheEffectUnits) {
    ClickOn(u"Effects Panel Button");
    Settle();
    ExpectDrawn(u"Effects Need A Device Text", "without a controller");
    auto* text = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(u"Effects Need A Device Text"));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->GetText().find(u"Effects need a controller's audio device"), std::u16string::npos)
        << Utf8FromWide(text->GetText());
    for (std::u16string_view dead : {u"Effect Unit 1", u"Effect Unit 2", u"Effect 1 Slot 1 Menu", u"Effect 2 Slot 3 On"})
        EXPECT_FALSE(ShownInWindow(dead)) << Utf8FromWide(dead) << " shows without effects";

    // The effects plug-in ticked on the settings screen: its page says what brings the effects.
    OpenSetupTab(u"Plugins Setup Button");
    ASSERT_FALSE(ShownInWindow(u"Effects Plugin Note"));
    ClickOn(u"Enable Effects Plugin Button");
    Settle();
    ExpectDrawn(u"Effects Plugin Note", "the plug-in ticked");
    ClickOn(u"Enable Effects Plugin Button");
    Settle();
    EXPECT_FALSE(ShownInWindow(u"Effects Plugin Note")) << "the plug-in unticked";
    ClickOn(u"Rirurez Button");  // back to the decks
    Settle();
    ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);

    {
        platform::MemoryAudioDevices devices;
        ControllerAudio connection(devices, kTwoDeckTestRow);
        BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
        ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
        PlayDevice(devices, 0.2);
        if (gLayoutManager->GetOpenPanel() != CGUILayoutManager::kEffectPanel) ClickOn(u"Effects Panel Button");
        PlayDevice(devices, 0.2);
        EXPECT_FALSE(ShownInWindow(u"Effects Need A Device")) << "with a controller's audio";
        ExpectDrawn(u"Effect Unit 1", "with a controller's audio");
        ExpectDrawn(u"Effect Unit 2", "with a controller's audio");
        auto* menu = dynamic_cast<CGUIAdvancedPopupMenu*>(gLayoutManager->FindElement(u"Effect 2 Slot 3 Menu"));
        ASSERT_NE(menu, nullptr);
        ClickOn(u"Effect 2 Slot 3 Menu");
        PlayDevice(devices, 0.05);
        ASSERT_TRUE(menu->IsOpen()) << "the menu did not open";
        EXPECT_EQ(menu->GetRowCount(), 6);
        ClickOn(u"Effect 2 Slot 3 Menu");
        PlayDevice(devices, 0.05);
        EXPECT_FALSE(menu->IsOpen());
        ClickOn(u"Effect 2 Slot 3 On");
        EXPECT_TRUE(PlayDeviceUntil(devices, [] { return gLayoutManager->IsButtonOn(u"Effect 2 Slot 3 On"); }))
            << "the On button did not light";
        ClickOn(u"Effect 2 Slot 3 On");
        PlayDevice(devices, 0.1);
    }
    // The connection's end takes the program back to the stand-alone player.
    ASSERT_TRUE(TickUntil([] { return ShownInWindow(u"Effects Need A Device"); })) << "no word once the controller went";
    EXPECT_FALSE(ShownInWindow(u"Effect Unit 1"));
}
