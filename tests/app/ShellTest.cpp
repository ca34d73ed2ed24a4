// The application shell driven through the in-memory window system.
#include "../support/AppTeardown.h"
#include "../support/TestFiles.h"
#include "app/ChildView.h"
#include "app/GlobalManagers.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "audio/StandalonePlayer.h"
#include "control/Scratch.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIContainer.h"
#include "gui/GUIEditBox.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "platform/SystemTimes.h"
#include "platform/GdiBitmap.h"
#include "platform/MemoryWindow.h"
#include "platform/WaveOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using platform::MemoryWindowSystem;
using platform::WindowEvent;
using platform::WindowEventType;

WindowEvent Event(WindowEventType type, int32_t x = 0, int32_t y = 0) {
    WindowEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    return e;
}

class ShellTest : public ::testing::Test {
protected:
    // The machine's load as the CPU meter reads it stays put, so that a window at rest stays at rest
    // however busy the machine running the tests is.
    void SetUp() override { platform::SetSystemTimesForTesting(&mSteadyLoad); }
    void TearDown() override {
        apptest::TearDownApplication(app);
        platform::SetSystemTimesForTesting(nullptr);
    }
    platform::MemorySystemTimes mSteadyLoad;

    bool Start(int32_t desktopWidth, int32_t desktopHeight) {
        window.desktop = platform::Rect{0, 0, desktopWidth, desktopHeight};
        app = std::make_unique<CPlovastrindApp>(window);
        return app->InitInstance(false);
    }

    CMainFrame& Frame() { return *app->GetMainFrame(); }

    MemoryWindowSystem window;
    std::unique_ptr<CPlovastrindApp> app;
};

TEST_F(ShellTest, DesktopBelowTheMinimumIsRefusedWithTheExactText) {
    struct Case {
        int32_t width, height;
    } cases[] = {{1024, 699}, {1023, 700}, {800, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        MemoryWindowSystem small;
        small.desktop = platform::Rect{0, 0, c.width, c.height};
        CPlovastrindApp refused(small);
        ASSERT_TRUE(refused.InitInstance(false));
        ASSERT_EQ(small.messageBoxes.size(), 1u);
        EXPECT_EQ(small.messageBoxes[0], "Velmar DJ nuvel requires a minimum screen resolution of 1024 x 700");
        EXPECT_EQ(gScratch, nullptr);  // nothing is built
        EXPECT_EQ(small.PostedCloses(), 1);
        EXPECT_EQ(refused.Run(), 0);  // the posted close ends the program
        EXPECT_TRUE(refused.GetMainFrame()->IsClosed());
    }
}

TEST_F(ShellTest, DesktopOfTheMinimumSizeIsAccepted) {
    ASSERT_TRUE(Start(1024, 700));
    EXPECT_TRUE(window.messageBoxes.empty());
    EXPECT_NE(gScratch, nullptr);
    EXPECT_EQ(CanvasWidth(), 1024);
    EXPECT_EQ(CanvasHeight(), 700);
    EXPECT_TRUE(window.fullScreen);
    EXPECT_TRUE(window.windowShown);
}

// An output that notes how many frames the window had shown when it was opened.
const MemoryWindowSystem* sWatchedWindow = nullptr;
int sPresentsAtOpen = -1;
class WatchedWaveOut : public platform::MemoryWaveOut {
public:
    int32_t Open(const platform::WaveFormat& format, platform::WaveDoneCallback done, void* instance) override {
        sPresentsAtOpen = sWatchedWindow ? sWatchedWindow->presents : -1;
        return MemoryWaveOut::Open(format, done, instance);
    }
};
std::unique_ptr<platform::WaveOut> MakeWatchedWaveOut() { return std::make_unique<WatchedWaveOut>(); }

TEST_F(ShellTest, TheComputersOutputOpensOnceTheFirstFrameIsShownAndBeforeTheFirstTick) {
    sWatchedWindow = &window;
    sPresentsAtOpen = -1;
    platform::SetWaveOutFactoryForTesting(&MakeWatchedWaveOut);
    const uint64_t ticks = FrameTickCount();
    const bool started = Start(1920, 1080);
    platform::SetWaveOutFactoryForTesting(nullptr);
    sWatchedWindow = nullptr;
    ASSERT_TRUE(started);
    EXPECT_EQ(FrameTickCount(), ticks);
    ASSERT_NE(gStandalonePlayer, nullptr);
    EXPECT_TRUE(gStandalonePlayer->IsRunning());
    EXPECT_FALSE(gStandalonePlayer->IsOutputDue());
    EXPECT_TRUE(gStandalonePlayer->GetNativeWin()->IsOpen());
    EXPECT_GE(sPresentsAtOpen, 1);  // the first frame came first
    // A player started later, as when the last controller goes, opens its output at once.
    StopStandalonePlayer();
    StartStandalonePlayer();
    EXPECT_TRUE(gStandalonePlayer->GetNativeWin()->IsOpen());
}

TEST_F(ShellTest, FrameTimerRunsAtOneThousandOverTheRate) {
    ASSERT_TRUE(Start(1920, 1080));
    EXPECT_EQ(window.timerPeriod, 16u);  // 1000 / 60, integer division
    EXPECT_EQ(Frame().RefreshRate(), 60);
    Frame().View().SetRefreshRate(75);
    EXPECT_EQ(window.timerPeriod, 13u);
}

TEST_F(ShellTest, TimerEventsRunTicksThatDeliverPostedMessages) {
    struct Counter : CMessageReceiver {
        int seen = 0;
        bool OnMessage(int32_t, intptr_t, intptr_t) override { return ++seen, true; }
    } counter;
    ASSERT_TRUE(Start(1920, 1080));
    SubscribeInternalMessage(kUpdateColors, &counter);
    PostBusMessage(kUpdateColors);
    uint64_t before = FrameTickCount();
    Frame().Dispatch(Event(WindowEventType::Timer));
    EXPECT_EQ(FrameTickCount(), before + 1);
    EXPECT_EQ(counter.seen, 1);
    UnsubscribeInternalMessage(kUpdateColors, &counter);
}

TEST_F(ShellTest, EachTickCopiesTheDirtyRectanglesToTheWindowAndNothingElse) {
    ASSERT_TRUE(Start(1920, 1080));
    auto presented = [](const std::vector<platform::Rect>& rects, const platform::Rect& r) {
        return std::any_of(rects.begin(), rects.end(), [&](const platform::Rect& p) {
            return p.left == r.left && p.top == r.top && p.right == r.right && p.bottom == r.bottom;
        });
    };
    // The first paint showed the whole back buffer.
    ASSERT_FALSE(window.presentedRects.empty());
    EXPECT_TRUE(presented(window.presentedRects.front(), platform::Rect{0, 0, 1024, 700}));

    const CBigRect dirty(100, 140, 200, 260);
    FillRectWithColour(dirty, 0x3366CC);
    // Drawn into the back buffer without being marked dirty: it stays off the window.
    const uint32_t quietBefore = window.ShownPixel(510, 310);
    BeginDrawToTarget();
    SetDrawColor(0xCC, 0x33, 0x66);
    const CBigRect quiet(300, 320, 500, 540);
    FillRectForeground(&quiet);
    EndDrawToTarget();
    const size_t before = window.presentedRects.size();
    Frame().Dispatch(Event(WindowEventType::Timer));
    ASSERT_EQ(window.presentedRects.size(), before + 1);
    EXPECT_TRUE(presented(window.presentedRects.back(), platform::Rect{200, 100, 260, 140}));
    EXPECT_EQ(window.ShownPixel(210, 110), 0x3366CCu);
    EXPECT_EQ(window.ShownPixel(510, 310), quietBefore);
}

TEST_F(ShellTest, ClosingFromOutsideRunsTheWholeExitAndEndsTheLoop) {
    ASSERT_TRUE(Start(1920, 1080));
    ASSERT_NE(gScratch, nullptr);
    window.Push(Event(WindowEventType::Close));
    EXPECT_EQ(app->Run(), 0);
    EXPECT_EQ(gScratch, nullptr);  // the managers were torn down
    EXPECT_FALSE(HasCanvas());
    EXPECT_TRUE(Frame().IsClosed());
    EXPECT_FALSE(Frame().IsTimerRunning());
    EXPECT_FALSE(window.windowCreated);
}

TEST_F(ShellTest, TitleBarCloseAsksForTheExitPromptInsteadOfClosing) {
    ASSERT_TRUE(Start(1920, 1080));
    Frame().Dispatch(Event(WindowEventType::CloseRequest));
    EXPECT_FALSE(Frame().IsClosed());
    EXPECT_NE(gScratch, nullptr);
}

TEST_F(ShellTest, ModifierWordFollowsTheLiveKeyStates) {
    struct Case {
        bool shift, ctrl, alt, caps;
        uint16_t flags;
    } cases[] = {
        {false, false, false, false, 0},      {true, false, false, false, 0x200}, {false, true, false, false, 0x1000},
        {false, false, true, false, 0x800},   {false, false, false, true, 0x400}, {true, true, true, true, 0x1E00},
    };
    ASSERT_TRUE(Start(1920, 1080));
    for (const Case& c : cases) {
        window.modifiers = platform::ModifierState{c.shift, c.ctrl, c.alt, c.caps};
        Frame().Dispatch(Event(WindowEventType::MouseDown, 10, 10));
        EXPECT_EQ(gModifierFlags, c.flags);
        WindowEvent key;
        key.type = WindowEventType::KeyUp;
        Frame().Dispatch(key);
        EXPECT_EQ(gModifierFlags, 0);  // a key release clears the word
    }
}

TEST_F(ShellTest, RightButtonBitIsSetOnPressAndClearedOnEveryRelease) {
    ASSERT_TRUE(Start(1920, 1080));
    WindowEvent press = Event(WindowEventType::MouseDown, 5, 5);
    press.button = platform::MouseButton::Right;
    WindowEvent release = Event(WindowEventType::MouseUp, 5, 5);
    release.button = platform::MouseButton::Right;

    window.modifiers.shift = true;
    Frame().Dispatch(press);
    EXPECT_EQ(gModifierFlags, kModifierShift | kModifierRightButton);
    Frame().Dispatch(release);
    EXPECT_EQ(gModifierFlags, kModifierShift);

    // Not handed on while input is disabled, and the release still clears the bit.
    gModifierFlags = kModifierRightButton;
    Frame().View().DisableInput();
    Frame().Dispatch(press);
    EXPECT_EQ(gModifierFlags & kModifierRightButton, 0);
    gModifierFlags |= kModifierRightButton;
    Frame().Dispatch(release);
    EXPECT_EQ(gModifierFlags & kModifierRightButton, 0);
}

TEST_F(ShellTest, KeysAreHandedOnByScanCodeAndKeypadDigitsByKeyCode) {
    struct Case {
        uint32_t scanCode, virtualKey, expected;
    } cases[] = {
        {1, 0, 1},     {14, 0, 14},   {15, 0, 15},   {28, 0, 28},   {72, 0, 72},    {73, 0, 73},
        {75, 0, 75},   {77, 0, 77},   {80, 0, 80},   {81, 0, 81},   {83, 0, 83},    {0, 0x60, 0x60},
        {0, 0x69, 0x69}, {0x38, 0x12, 0x38},
    };
    for (const Case& c : cases) {
        platform::KeyInfo key;
        key.scanCode = c.scanCode;
        key.virtualKey = c.virtualKey;
        EXPECT_EQ(CChildView::KeyCode(key), c.expected);
    }
}

TEST_F(ShellTest, CtrlPlusMinusAndEqualsAreConsumedAsCharacters) {
    ASSERT_TRUE(Start(1920, 1080));
    struct Case {
        bool shift, ctrl, alt;
        char32_t character;
        bool consumed;
    } cases[] = {
        {false, true, false, U'+', true},  {false, true, false, U'-', true}, {false, true, false, U'=', true},
        {true, true, false, U'+', false},  {false, true, true, U'+', false}, {false, false, false, U'+', false},
        {false, true, false, U'a', false},
    };
    for (const Case& c : cases) {
        window.modifiers = platform::ModifierState{c.shift, c.ctrl, c.alt, false};
        platform::KeyInfo key;
        key.scanCode = 0x4E;
        key.character = c.character;
        int dropped = window.droppedCharacterKeys;
        EXPECT_EQ(Frame().View().PreTranslateKeyDown(key), c.consumed);
        // A consumed key produces no character event.
        EXPECT_EQ(window.droppedCharacterKeys - dropped, c.consumed ? 1 : 0);
    }
}

TEST_F(ShellTest, AltReleaseIsConsumedOtherReleasesGoOn) {
    ASSERT_TRUE(Start(1920, 1080));
    platform::KeyInfo alt;
    alt.scanCode = 0x38;
    alt.virtualKey = platform::kVirtualKeyAlt;
    EXPECT_TRUE(Frame().View().PreTranslateKeyUp(alt, true));
    platform::KeyInfo a;
    a.scanCode = 0x1E;
    EXPECT_FALSE(Frame().View().PreTranslateKeyUp(a, true));
    EXPECT_FALSE(Frame().View().PreTranslateKeyUp(a, false));
}

// What the window hands out, dispatched in order, as the program's loop does.
void Pump(MemoryWindowSystem& window, CMainFrame& frame) {
    WindowEvent e;
    while (window.WaitEvent(e)) frame.Dispatch(e);
}

WindowEvent KeyEvent(WindowEventType type, uint32_t scanCode, char32_t character = 0) {
    WindowEvent e;
    e.type = type;
    e.key.scanCode = scanCode;
    e.key.character = character;
    return e;
}

WindowEvent TextEvent(std::u16string text) {
    WindowEvent e;
    e.type = WindowEventType::TextInput;
    e.text = std::move(text);
    return e;
}

TEST_F(ShellTest, ComposedTextReachesTheSearchBoxAsItsCharacters) {
    ASSERT_TRUE(Start(1920, 1080));
    auto* search = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(search, nullptr);
    // Ctrl+F: the key brings its control character, which focuses the search box.
    window.modifiers.ctrl = true;
    window.Push(KeyEvent(WindowEventType::KeyDown, 0x21, U'f'));
    WindowEvent ctrlF;
    ctrlF.type = WindowEventType::Character;
    ctrlF.character = 6;
    window.Push(ctrlF);
    window.Push(KeyEvent(WindowEventType::KeyUp, 0x21, U'f'));
    Pump(window, Frame());
    window.modifiers.ctrl = false;
    ASSERT_EQ(gKeyboardFocusManager->GetKeyboardFocusElement(), search);
    search->SetText(u"");

    // A dead key, then E: the layout commits one composed character. E is no deck key while the
    // box edits.
    window.Push(KeyEvent(WindowEventType::KeyDown, 0x28));
    window.Push(KeyEvent(WindowEventType::KeyUp, 0x28));
    window.Push(KeyEvent(WindowEventType::KeyDown, 0x12, U'e'));
    window.Push(TextEvent(u"\u00e9"));
    window.Push(KeyEvent(WindowEventType::KeyUp, 0x12, U'e'));
    Pump(window, Frame());
    EXPECT_EQ(search->Text(), u"\u00e9");

    // A key the program takes (Home moves the caret) loses its text; what an input method commits
    // after its release arrives whole.
    window.Push(KeyEvent(WindowEventType::KeyDown, 0x47));
    window.Push(TextEvent(u"x"));
    window.Push(KeyEvent(WindowEventType::KeyUp, 0x47));
    window.Push(TextEvent(u"\u6771\u4eac"));
    Pump(window, Frame());
    EXPECT_EQ(search->Text(), u"\u6771\u4eac\u00e9");
    EXPECT_EQ(search->GetCaret(), 2);

    // The next frame draws the box and tells input methods where its caret is.
    window.Push(Event(WindowEventType::Timer));
    Pump(window, Frame());
    const CBigRect box = search->GetRect();
    EXPECT_TRUE(box.ContainsPoint(window.textInputArea.left, window.textInputArea.top))
        << window.textInputArea.left << "," << window.textInputArea.top;
    EXPECT_GT(window.textInputArea.left, box.left);
}

TEST_F(ShellTest, TypingReachesTheSearchBoxOnlyOnceTheUserChoosesIt) {
    ASSERT_TRUE(Start(1920, 1080));
    auto* search = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(search, nullptr);
    const auto type = [this](uint32_t scanCode, char16_t character) {
        window.Push(KeyEvent(WindowEventType::KeyDown, scanCode, character));
        window.Push(TextEvent(std::u16string(1, character)));
        window.Push(KeyEvent(WindowEventType::KeyUp, scanCode, character));
        Pump(window, Frame());
    };
    // At start-up nothing edits: letters stay the decks' keys, whatever asks for the screen's focus.
    type(0x2d, u'x');
    type(0x19, u'p');
    EXPECT_NE(gKeyboardFocusManager->GetKeyboardFocusElement(), search);
    EXPECT_EQ(search->Text(), u"");

    // A click on the box chooses it; Escape clears it and hands the keys back.
    const CBigRect box = search->GetRect();
    window.Push(Event(WindowEventType::MouseDown, box.left + 5, box.top + 5));
    window.Push(Event(WindowEventType::MouseUp, box.left + 5, box.top + 5));
    Pump(window, Frame());
    ASSERT_EQ(gKeyboardFocusManager->GetKeyboardFocusElement(), search);
    type(0x2d, u'x');
    EXPECT_EQ(search->Text(), u"x");
    window.Push(KeyEvent(WindowEventType::KeyDown, 0x01));
    window.Push(KeyEvent(WindowEventType::KeyUp, 0x01));
    Pump(window, Frame());
    EXPECT_EQ(search->Text(), u"");
    EXPECT_NE(gKeyboardFocusManager->GetKeyboardFocusElement(), search);
    type(0x2d, u'x');
    EXPECT_EQ(search->Text(), u"");
}

class WheelRecorder : public CGUIElement {
public:
    bool HitTest(int32_t x, int32_t y) override { return mRect.ContainsPoint(x, y); }
    bool OnVerticalScroll(int32_t, int32_t, int32_t step) override {
        steps.push_back(step);
        return true;
    }
    std::vector<int32_t> steps;
};

TEST_F(ShellTest, WheelGivesOneStepOfThirtyTwoPerEvent) {
    ASSERT_TRUE(Start(1920, 1080));
    ASSERT_NE(gLayoutManager, nullptr);
    // The wheel goes to the element that the root's hit search finds under the point: the
    // recorder, first among the root's children.
    WheelRecorder recorder;
    recorder.SetBounds(0, 0, 1920, 1080);
    auto* root = dynamic_cast<CGUIContainer*>(gLayoutManager->GetRoot());
    ASSERT_NE(root, nullptr);
    root->InsertChild(&recorder, nullptr);
    for (int32_t delta : {120, -120, 1, -1, 600, -720}) {
        WindowEvent e = Event(WindowEventType::MouseWheel, 100, 100);
        e.wheelDelta = delta;
        Frame().Dispatch(e);
    }
    EXPECT_EQ(recorder.steps, (std::vector<int32_t>{32, -32, 32, -32, 32, -32}));
    // Outside the element nothing is scrolled.
    WindowEvent outside = Event(WindowEventType::MouseWheel, 2000, 100);
    outside.wheelDelta = 120;
    Frame().Dispatch(outside);
    EXPECT_EQ(recorder.steps.size(), 6u);
    root->RemoveChild(&recorder);
}

// At rest (nothing loaded, no pointer moving, nothing changing) a frame tick draws nothing into the
// back buffer or the popup layer and presents nothing; a change is drawn and presented at once.
TEST_F(ShellTest, ATickWithNothingDirtyDrawsNothingAndPresentsNothing) {
    // The header's clock redraws when its minute turns, up to a second late: the start and the ticks
    // run well inside one minute.
    for (;;) {
        const std::time_t now = std::time(nullptr);
        std::tm fields{};
        localtime_r(&now, &fields);
        if (fields.tm_sec >= 2 && fields.tm_sec < 25) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const std::u16string minute = FormatNowTime();
    ASSERT_TRUE(Start(1920, 1080));
    window.SetClientSize(1920, 1080);
    WindowEvent resized = Event(WindowEventType::Resized);
    resized.width = 1920;
    resized.height = 1080;
    Frame().Dispatch(resized);
    ASSERT_EQ(CanvasWidth(), 1920);
    auto draws = [] { return gBackBuffer->Surface()->DrawCount() + gPopupLayerBuffer->Surface()->DrawCount(); };
    // What the start brings settles: the posted messages of the start and the tasks' first runs, but
    // also the level meters' first reading once the audio device runs and the status texts of the
    // start's workers, which come when their threads get to run: late on a busy machine. A status
    // text stands unchanged for seconds and is then cleared, so settled is an empty status bar and
    // two seconds of frame ticks at the window's rate that draw and present nothing.
    ASSERT_NE(gStatusBarManager, nullptr);
    const auto settleEnd = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::seconds(20));
    for (int quiet = 0; quiet < 120 || gStatusBarManager->GetUrgency(0) > 0.0f;) {
        ASSERT_LT(std::chrono::steady_clock::now(), settleEnd) << "the window never came to rest";
        const uint64_t drawn = draws();
        const size_t presented = window.presentedRects.size();
        Frame().Dispatch(Event(WindowEventType::Timer));
        quiet = draws() == drawn && window.presentedRects.size() == presented ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }

    const uint64_t drawsBefore = draws();
    const size_t presentsBefore = window.presentedRects.size();
    for (int i = 0; i < 60; ++i) Frame().Dispatch(Event(WindowEventType::Timer));
    ASSERT_EQ(FormatNowTime(), minute) << "the ticks took too long to stay inside one minute";
    EXPECT_EQ(draws(), drawsBefore);
    ASSERT_EQ(window.presentedRects.size(), presentsBefore);

    FillRectWithColour(CBigRect(100, 140, 200, 260), 0x3366CC);
    Frame().Dispatch(Event(WindowEventType::Timer));
    EXPECT_GT(draws(), drawsBefore);
    EXPECT_EQ(window.presentedRects.size(), presentsBefore + 1);
}

TEST_F(ShellTest, ResizingKeepsTheMinimumClientArea) {
    ASSERT_TRUE(Start(1920, 1080));
    struct Case {
        int32_t width, height, expectedWidth, expectedHeight;
    } cases[] = {{800, 600, 1024, 700}, {1280, 650, 1280, 700}, {1600, 900, 1600, 900}};
    for (const Case& c : cases) {
        WindowEvent e;
        e.type = WindowEventType::Resized;
        e.width = c.width;
        e.height = c.height;
        Frame().Dispatch(e);
        EXPECT_EQ(CanvasWidth(), c.expectedWidth);
        EXPECT_EQ(CanvasHeight(), c.expectedHeight);
    }
}

TEST_F(ShellTest, CaptureTakenAwayEndsThePressAtTheCursor) {
    ASSERT_TRUE(Start(1920, 1080));
    // The controller takes no press yet, so a press does not capture.
    Frame().Dispatch(Event(WindowEventType::MouseDown, 10, 10));
    EXPECT_FALSE(Frame().View().IsMouseCaptured());
    Frame().Dispatch(Event(WindowEventType::CaptureLost));
    EXPECT_FALSE(Frame().View().IsMouseCaptured());
}

TEST_F(ShellTest, AudioInterfaceArrivalStampsTheHardwareThreadsRediscovery) {
    ASSERT_TRUE(Start(1920, 1080));
    struct Case {
        const char* path;
        bool audio;
        bool stamped;
    } cases[] = {
        {"usb#vid_08e4&pid_015c#1-2", true, true},   {"usb#VID_1AA1&PID_0110#3", true, true},
        {"usb#vid_13e5&pid_0003#1-2", true, false},  {"usb#vid_13e5&pid_ffff#1-2", true, false},
        {"usb#vid_08e4&pid_015c#1-2", false, false}, {"usb#vid_046d&pid_c52b#1-3", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        gScratch->mHardwareIO->mDeviceChangeStamp = 0;
        WindowEvent e;
        e.type = WindowEventType::DeviceChange;
        e.device.devicePath = c.path;
        e.device.audioInterface = c.audio;
        Frame().Dispatch(e);
        EXPECT_EQ(gScratch->mHardwareIO->mDeviceChangeStamp != 0, c.stamped);
    }
}

}  // namespace
