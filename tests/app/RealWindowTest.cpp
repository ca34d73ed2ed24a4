// The whole program in its real window on a desktop of its own (a virtual X server with a window
// manager): the window maximises itself to the desktop, keeps its smallest size when the desktop
// makes it smaller, the quit prompt leaves it maximised, and files another program drops on it land
// where they are released.
#include "../support/AppTeardown.h"
#include "../support/LayoutWalk.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "VirtualDesktop.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/WaveOut.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::WindowEvent;

std::unique_ptr<platform::WaveOut> MakeOut() { return std::make_unique<platform::MemoryWaveOut>(); }

// The path of a song's file as the deck holds it.
std::string LoadedPath(int32_t deck) {
    CSongInfo* song = gDeckManager ? gDeckManager->GetSong(deck) : nullptr;
    return song ? platform::FileNameToUtf8(song->GetPath()) : std::string();
}

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        testdesktop::KeepX11LibrariesLoaded();
        // This process's window goes to the virtual desktop, on the X11 driver.
        setenv("DISPLAY", desktop.DisplayName().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        platform::SetWaveOutFactoryForTesting(&MakeOut);
        window = platform::CreateSdlWindowSystem();
        ASSERT_TRUE(window->Open()) << window->OpenError();
        app = std::make_unique<CPlovastrindApp>(*window);
        ASSERT_TRUE(app->InitInstance(false));
        dir = testfiles::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(testfiles::Run("mkdir -p '" + dir + "'"));
    }
    void TearDown() override {
        apptest::TearDownApplication(app);
        window.reset();
        platform::SetWaveOutFactoryForTesting(nullptr);
    }

    // Runs the program's event loop until `done` holds or the bound passes.
    bool RunUntil(const std::function<bool()>& done, int32_t limitMs = 20000) {
        return Pump([&](const WindowEvent&) { return done(); }, limitMs);
    }

    // Runs the program's event loop through `frames` frame ticks: what a screen change lays out is
    // on the screen, where a user sees it, after the next tick.
    bool RunFrames(int32_t frames) {
        return Pump([&](const WindowEvent& event) {
            return event.type == platform::WindowEventType::Timer && --frames <= 0;
        });
    }

    // Dispatches the window's events until `done` holds for one just handled, or the bound passes.
    bool Pump(const std::function<bool(const WindowEvent&)>& done, int32_t limitMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::milliseconds(limitMs));
        while (std::chrono::steady_clock::now() < end) {
            WindowEvent event;
            if (!window->WaitEvent(event)) return false;
            app->GetMainFrame()->Dispatch(event);
            if (done(event)) return true;
        }
        return false;
    }

    bool Maximised() { return CanvasWidth() == 1920 && CanvasHeight() == 1080; }

    // The user's input from another program (xdotool's actions) while the window pumps its events.
    void User(const std::string& actions) {
        std::atomic<bool> done{false};
        bool ran = false;
        std::thread program([&] {
            ran = testfiles::Run("DISPLAY=" + desktop.DisplayName() + " xdotool " + actions + " >/dev/null 2>&1");
            done = true;
        });
        RunUntil([&] { return done.load(); });
        program.join();
        EXPECT_TRUE(ran) << "xdotool " << actions;
    }

    // The centre of a named element, in window coordinates.
    void CentreOf(std::u16string_view name, int32_t& x, int32_t& y) {
        CGUIElement* element = gLayoutManager->FindElement(name);
        ASSERT_NE(element, nullptr);
        const CBigRect r = element->GetRect();
        x = (r.left + r.right) / 2;
        y = (r.top + r.bottom) / 2;
    }

    testdesktop::VirtualDesktop desktop{1920, 1080};
    std::unique_ptr<platform::IWindowSystem> window;
    std::unique_ptr<CPlovastrindApp> app;
    std::string dir;
};

// The program maximises itself on the desktop; a file dragged from another program onto deck B's
// area loads on deck B, also when the window last saw the pointer over deck A (a drag holds the
// pointer, so the window sees no motion while it moves) and the window manager moved the window
// from where it was created to fill the desktop.
TEST_F(RealWindow, AFileDroppedOnDeckBLoadsOnDeckBInTheMaximisedWindow) {
    ASSERT_TRUE(RunUntil([&] { return Maximised(); })) << "the window did not fill the desktop: " << CanvasWidth()
                                                        << "x" << CanvasHeight();
    const std::string song = dir + "/dropped.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + song + "' synth 4 sine 440 gain -6"));

    testdesktop::XdndSource source(desktop.DisplayName());
    ASSERT_TRUE(source.Connected());
    int32_t ax = 0, ay = 0, bx = 0, by = 0;
    CentreOf(u"Deck A", ax, ay);
    CentreOf(u"Deck B", bx, by);
    // The window is at the desktop's origin once maximised: window and desktop points agree.
    source.MovePointer(ax, ay);
    RunUntil([] { return false; }, 300);

    std::string error = "not finished";
    std::atomic<bool> finished{false};
    std::thread drag([&] {
        error = source.Drop({song}, bx, by);
        finished = true;
    });
    const bool loaded = RunUntil([&] { return finished && !LoadedPath(1).empty(); });
    drag.join();
    EXPECT_EQ(error, "");
    ASSERT_TRUE(loaded) << "nothing loaded on deck B; deck A has '" << LoadedPath(0) << "'";
    EXPECT_EQ(LoadedPath(1), song);
    EXPECT_EQ(LoadedPath(0), "");
}

// Out of its maximised state the window can be made larger and smaller by the desktop, but never
// smaller than the least window the program lays out: a request for less gets 1024 x 700.
TEST_F(RealWindow, TheRestoredWindowKeepsItsSmallestSize) {
    ASSERT_TRUE(RunUntil([&] { return Maximised(); }));
    app->GetMainFrame()->LeaveFullScreen();
    ASSERT_TRUE(RunUntil([&] { return !Maximised(); })) << "the window stayed maximised";
    testdesktop::XdndSource user(desktop.DisplayName());
    ASSERT_TRUE(user.Connected());
    struct Case {
        int32_t width, height, expectedWidth, expectedHeight;
    };
    for (const Case& c : {Case{1280, 800, 1280, 800}, Case{800, 600, 1024, 700}, Case{1600, 500, 1600, 700}}) {
        int32_t width = 0, height = 0;
        ASSERT_TRUE(user.ResizeWindow("Velmar DJ", c.width, c.height, width, height));
        EXPECT_EQ(width, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.expectedHeight) << c.width << "x" << c.height;
        EXPECT_TRUE(RunUntil([&] { return CanvasWidth() == c.expectedWidth && CanvasHeight() == c.expectedHeight; }))
            << "the window is drawn at " << CanvasWidth() << "x" << CanvasHeight() << " after " << c.width << "x"
            << c.height;
    }
}

// A user's click in the middle of the library's search field, where it shows its empty box, and
// typing on the desktop's keyboard: the field takes the letters, deck keys elsewhere.
TEST_F(RealWindow, TextTypedAfterAClickInTheSearchFieldLandsThere) {
    ASSERT_TRUE(RunUntil([&] { return Maximised(); }));
    auto* box = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(box, nullptr);
    int32_t x = 0, y = 0;
    CentreOf(u"Search Field", x, y);
    User("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
    User("type --delay 50 swing");
    EXPECT_TRUE(RunUntil([&] { return std::u16string(box->GetText()) == u"swing"; }, 2000))
        << "the field holds '" << Utf8FromWide(box->GetText()) << "'";
}

// The quit prompt, brought by Escape and answered "Don't quit" with a click, leaves the window
// maximised as the program started it, at the screen's size.
TEST_F(RealWindow, TheQuitPromptLeavesTheMaximisedWindowAtTheScreensSize) {
    ASSERT_TRUE(RunUntil([&] { return Maximised(); }));
    const auto screen = [] { return gLayoutManager->GetCurrentScreen(); };
    User("key Escape");
    ASSERT_TRUE(RunUntil([&] { return screen() == kExitScreen - kAllScreens; })) << "no quit prompt";
    // The prompt's buttons have their places once a frame tick has laid the screen out; before it
    // the user has nothing to click.
    ASSERT_TRUE(RunFrames(2));
    int32_t x = 0, y = 0;
    CentreOf(u"Exit No", x, y);
    // Where the maximised window shows "Don't quit": a window that shrank has it elsewhere.
    User("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
    ASSERT_TRUE(RunUntil([&] { return screen() == kMainScreen - kAllScreens; }))
        << "the click at " << x << "," << y << " did not answer the prompt; the window is " << CanvasWidth() << "x"
        << CanvasHeight();
    EXPECT_TRUE(Maximised()) << "the window is " << CanvasWidth() << "x" << CanvasHeight();
}

// The window maximised on the desktop, as the program starts, with no song loaded: every element it
// shows lies inside it with a size and apart from its neighbours, the decks' titles among them.
TEST_F(RealWindow, TheMaximisedWindowIsWholeBeforeAnySongIsLoaded) {
    ASSERT_TRUE(RunUntil([&] { return Maximised(); }));
    RunUntil([] { return false; }, 300);
    std::vector<std::string> problems;
    layoutwalk::Walk(gLayoutManager->GetRoot(), CBigRect(0, CanvasHeight(), 0, CanvasWidth()), problems);
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    for (std::u16string_view title : {u"Title A", u"Title B"}) {
        CGUIElement* element = gLayoutManager->FindElement(title);
        ASSERT_NE(element, nullptr);
        EXPECT_GT(element->GetRect().right - element->GetRect().left, 0) << layoutwalk::Describe(element);
    }
}

}  // namespace
