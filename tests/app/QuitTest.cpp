// Quitting the program as a DJ does it: the header's quit button, Escape and the desktop's close
// bring the exit screen; "Don't quit" goes back to where the DJ was, "Quit now" ends the program.
#include "AppRig.h"

namespace {

constexpr int32_t kExitScreenIndex = kExitScreen - kAllScreens;
constexpr int32_t kMainScreenIndex = kMainScreen - kAllScreens;
constexpr int32_t kSetupScreenIndex = kSetupScreen - kAllScreens;

class Quit : public AppRig {
protected:
    int32_t Screen() { return gLayoutManager->GetCurrentScreen(); }

    void PressEscape() {
        WindowEvent down;
        down.type = WindowEventType::KeyDown;
        down.key.scanCode = 1;
        Frame().Dispatch(down);
        WindowEvent up = down;
        up.type = WindowEventType::KeyUp;
        Frame().Dispatch(up);
    }

    void DesktopClose() {
        WindowEvent close;
        close.type = WindowEventType::CloseRequest;
        Frame().Dispatch(close);
    }

    // The exit screen is up with both answers where the DJ can click them.
    void ExpectExitScreen(const char* how) {
        SCOPED_TRACE(how);
        Tick();
        ASSERT_EQ(Screen(), kExitScreenIndex) << "no exit screen";
        for (std::u16string_view answer : {u"Exit Yes", u"Exit No"}) {
            CGUIElement* button = gLayoutManager->FindElement(answer);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->IsVisible() && button->IsAttached());
            EXPECT_GT(RectOf(answer).right - RectOf(answer).left, 0);
        }
    }

    // "Don't quit" gives the screen back, with the quit button drawn as before in the header, in the
    // full-screen window the program started with: neither the prompt nor the answer left it.
    void DontQuit(int32_t backTo, uint64_t quitButtonPixels) {
        ClickOn(u"Exit No");
        Tick();
        EXPECT_EQ(Screen(), backTo);
        EXPECT_TRUE(window.fullScreen) << "the prompt took the window out of full screen";
        EXPECT_TRUE(gScratch && !gScratch->mExitConfirmed);
        if (backTo == kMainScreenIndex) {
            Tick();
            EXPECT_EQ(PixelsOf(u"Exit Button"), quitButtonPixels) << "the quit button is not drawn as before";
        }
    }
};

}  // namespace

TEST_F(Quit, TheQuitButtonEscapeAndTheDesktopsCloseAskFirstAndDontQuitGoesBack) {
    Tick();
    const uint64_t quitButton = PixelsOf(u"Exit Button");
    ASSERT_EQ(Screen(), kMainScreenIndex);

    ClickOn(u"Exit Button");
    ExpectExitScreen("the quit button");
    DontQuit(kMainScreenIndex, quitButton);

    PressEscape();
    ExpectExitScreen("Escape");
    DontQuit(kMainScreenIndex, quitButton);

    DesktopClose();
    ExpectExitScreen("the desktop's close");
    DontQuit(kMainScreenIndex, quitButton);

    // From the settings screen the prompt goes back to the settings screen.
    ClickOn(u"Config Button");
    Tick();
    ASSERT_EQ(Screen(), kSetupScreenIndex);
    PressEscape();
    ExpectExitScreen("Escape on the settings screen");
    DontQuit(kSetupScreenIndex, quitButton);
    EXPECT_NE(gScratch, nullptr);
}

TEST_F(Quit, QuitNowEndsTheProgramAfterItsExit) {
    ClickOn(u"Exit Button");
    ExpectExitScreen("the quit button");
    ClickOn(u"Exit Yes");
    // The exit runs from the next frame tick, then the window closes and the run loop ends.
    Tick();
    EXPECT_EQ(gScratch, nullptr) << "the exit did not run";
    EXPECT_EQ(app->Run(), 0);
    EXPECT_TRUE(Frame().IsClosed());
}

TEST_F(Quit, ClosingTheWindowAgainWhileTheExitScreenShowsQuits) {
    DesktopClose();
    ExpectExitScreen("the desktop's close");
    DesktopClose();
    Tick();
    EXPECT_EQ(gScratch, nullptr) << "the second close did not quit";
    EXPECT_EQ(app->Run(), 0);
}
