// The central controller's screens, window buttons, general settings and links: the settings and
// game screens left for the main one, the minimise and restore buttons through the frame's
// callbacks, the status texts sent over the bus, the usage-statistics choice, and the pages opened
// in the desktop's browser.
#include "ScratchRig.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "core/StatusBar.h"
#include "gui/panels/ProgressBarWithText.h"
#include "platform/Shell.h"

namespace {

// Sends the controller the messages its screens, window buttons and links would send, then checks
// the layout, the bus and the settings. The frame's callbacks count into mCalls, and a replaced
// command runner gathers page addresses in mOpened, so no browser starts. Status texts arrive
// late: StatusText pumps posted messages and the task scheduler before it reads the bar.
class ScratchScreensTest : public ScratchRig {
protected:
    ScratchScreensTest()
        : ScratchRig(R"(
            <CGUIButton id="Minimize Button" event="kMinimize"/><CGUIButton id="Window Button" event="kWindow"/>
            <CGUIButton id="Pong Exit Button"/><CGUIButton id="Rirurez Button"/>
            <CGUIButton id="Instant Doubles Button" event="kInstantDoublesButton"/>
            <CGUIProgressBarWithText id="Task Status Bar"/>)") {}
    void SetUp() override {
        // Deleted before the controller is built and again after it is gone, so a choice stored by
        // one run does not reach the next.
        DeleteSettingValue(kSettingAnalyticsEnabled);
        ScratchRig::SetUp();
        gStatusBarManager = new CStatusBarManager;
        // Needs gScratch, which ScratchRig::SetUp has just made. Both callbacks share one counter,
        // so the tests tell them apart by the running total.
        for (auto index : {CScratch::kCallbackMinimise, CScratch::kCallbackRestore})
            gScratch->SetCallback(index, &Called, &mCalls);
        platform::SetCommandRunner([this](std::vector<platform::ArgumentVector> alternatives) {
            // Adds one entry per alternative command, not per link, and keeps the last argument,
            // where the address stands. Returning true reports the command as started.
            for (const platform::ArgumentVector& command : alternatives) mOpened.push_back(command.back());
            return true;
        });
    }
    void TearDown() override {
        // The runner captures this, so it is replaced before the fixture is destroyed.
        platform::SetCommandRunner({});
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        ScratchRig::TearDown();
        DeleteSettingValue(kSettingAnalyticsEnabled);
    }
    static void Called(void* calls, intptr_t) { ++*static_cast<int*>(calls); }
    static int32_t Screen() { return gLayoutManager->GetCurrentScreen(); }
    std::u16string StatusText() {
        // Several rounds, because a dispatched message may start a task and a task may post a
        // further message.
        for (int32_t i = 0; i < 3; ++i) {
            DispatchPostedMessages();
            gTaskScheduler.Tick();
        }
        return Find<CGUIProgressBarWithText>(u"Task Status Bar")->GetText();
    }

    int mCalls = 0;
    std::vector<std::string> mOpened;
};

TEST_F(ScratchScreensTest, TheSettingsAndGameScreensReturnToTheMainOne) {
    BroadcastMessage(kConfig, 1, 0);
    // GetCurrentScreen counts from kAllScreens, so the message id is turned into an index by
    // subtraction.
    EXPECT_EQ(Screen(), kSetupScreen - kAllScreens);
    gLayoutManager->SetButtonState(u"Rirurez Button", true);
    EXPECT_TRUE(BroadcastMessage(kReturnFromSetupScreen, 0, 0));
    EXPECT_EQ(Screen(), kMainScreen - kAllScreens);
    EXPECT_FALSE(On(u"Rirurez Button"));
    // On the main screen it is answered and nothing changes.
    gLayoutManager->SetButtonState(u"Rirurez Button", true);
    EXPECT_TRUE(BroadcastMessage(kReturnFromSetupScreen, 0, 0));
    EXPECT_TRUE(On(u"Rirurez Button"));

    BroadcastMessage(kPongScreen, 1, 0);
    gLayoutManager->SetButtonState(u"Pong Exit Button", true);
    // The result is false although the handler changes the screen, so the return value does not
    // tell whether the message had an effect.
    EXPECT_FALSE(BroadcastMessage(kPongExit, 1, 0));
    EXPECT_EQ(Screen(), kMainScreen - kAllScreens);
    EXPECT_FALSE(On(u"Pong Exit Button"));
}

TEST_F(ScratchScreensTest, TheWindowButtonsCallTheFrameOnlyWhilePressed) {
    BusSpy bus{kDisplayOSButtons};
    EXPECT_FALSE(BroadcastMessage(kMinimize, 0, 0));
    EXPECT_FALSE(BroadcastMessage(kWindow, 0, 0));
    EXPECT_EQ(mCalls, 0);

    gLayoutManager->SetButtonState(u"Minimize Button", true);
    BroadcastMessage(kMinimize, 1, 0);
    EXPECT_EQ(mCalls, 1);
    // The spy was already listening during the two releases, so a count of 1 also shows that they
    // sent nothing.
    EXPECT_EQ(bus.Count(kDisplayOSButtons), 1);
    EXPECT_FALSE(On(u"Minimize Button"));
    gLayoutManager->SetButtonState(u"Window Button", true);
    BroadcastMessage(kWindow, 1, 0);
    EXPECT_EQ(mCalls, 2);
    EXPECT_FALSE(On(u"Window Button"));
}

TEST_F(ScratchScreensTest, StatusTextsAnElementsOwnMessageAndTheStatisticsChoice) {
    // A null text pointer clears the bar instead of being read.
    EXPECT_TRUE(BroadcastMessage(kSetStatusBarText, 0, 0));
    EXPECT_EQ(StatusText(), u"");
    EXPECT_TRUE(BroadcastMessage(kSetStatusBarText, reinterpret_cast<intptr_t>(u"Crates saved"), 1));
    EXPECT_EQ(StatusText(), u"Crates saved");

    BusSpy bus{kInstantDoublesButton};
    auto* button = Button(u"Instant Doubles Button");
    // The element travels as a pointer in the second parameter, the value in the first; the
    // element's own event goes out with that value.
    EXPECT_TRUE(BroadcastMessage(kBroadcastControlChangeForGUIElement, 1, reinterpret_cast<intptr_t>(button)));
    EXPECT_EQ(bus.Count(kInstantDoublesButton, 1), 1);

    for (intptr_t choice : {0, 1}) {
        BroadcastMessage(kEnableAnalytics, choice, 0);
        // Starts at 7, which is neither choice, so a read that leaves it untouched fails.
        uint32_t stored = 7;
        EXPECT_TRUE(ReadSettingDword(kSettingAnalyticsEnabled, stored));
        EXPECT_EQ(stored, static_cast<uint32_t>(choice));
    }
}

TEST_F(ScratchScreensTest, LinksOpenTheirPagesAndNoReleaseOpensNothing) {
    BroadcastMessage(kCheckForUpdates, 0, 0);
    EXPECT_TRUE(mOpened.empty());
    BroadcastMessage(kCheckForUpdates, 1, 0);
    BroadcastMessage(kTryBuyVelmarDJ, 1, 0);
    BroadcastMessage(kExitTryBuyVelmarDJ, 1, 0);
    ASSERT_EQ(mOpened.size(), 3u);
    // rfind from position 0 is a prefix test; what follows the prefix is left open.
    EXPECT_EQ(mOpened[0].rfind("https://velmar-dj.example/downloads/update/?v=1&", 0), 0u) << mOpened[0];
    // The full product's two pages are on the same site, and differ.
    EXPECT_EQ(mOpened[1].rfind("https://velmar-dj.example/", 0), 0u) << mOpened[1];
    EXPECT_EQ(mOpened[2].rfind("https://velmar-dj.example/", 0), 0u) << mOpened[2];
    EXPECT_NE(mOpened[1], mOpened[2]);

    // The start-up's query found no newer release: nothing opens and the screen stays.
    BroadcastMessage(kSetupScreen, 1, 0);
    // The setup screen was chosen just before, so a switch back to the main screen would show.
    BroadcastMessage(kOpenWebsite, 1, 0);
    EXPECT_EQ(mOpened.size(), 3u);
    EXPECT_EQ(Screen(), kSetupScreen - kAllScreens);
}

}  // namespace
