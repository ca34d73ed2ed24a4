// The canvas's layers, dirty rectangles, flush and clip state, seen through the in-memory window:
// what reaches the window, in which order, and what open popups keep from being painted over.
#include "CanvasFixture.h"

#include "core/LinkedContainerList.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "MessageIds.h"
#include "control/ScratchWindow.h"
#include "core/MessageBus.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"

#include <array>
#include <vector>

namespace {

using platform::Rect;

constexpr uint32_t kRed = 0xC01010, kBlue = 0x1020C0, kGreen = 0x10A020, kYellow = 0xE0D020;

class CanvasTest : public CanvasFixture {
protected:
    // What a popup does around its drawing: the popup layer becomes the target and context, the
    // popup's region the active clip; afterwards its rectangle is dirty on the popup layer.
    void DrawPopup(const void* owner, const CBigRect& rect, uint32_t colour) {
        platform::GdiDc* saved = gCurrentDC;
        gCurrentDC = gPopupLayerBuffer->mDC;
        gDrawTarget = gPopupLayerBuffer;
        ActivatePopupClip(owner);
        uint8_t rgb[3];
        ColorToRgbBytes(colour, rgb);
        SetDrawColor(rgb[0], rgb[1], rgb[2]);
        FillRectForeground(&rect);
        ActivatePopupClip(nullptr);
        AddDirtyRect(&rect);
        gDrawTarget = gBackBuffer;
        gCurrentDC = saved;
    }

    void FillWindow(uint32_t colour) { FillRectWithColour(CBigRect(0, kHeight, 0, kWidth), colour); }

    bool ShownInside(const CBigRect& r, uint32_t colour) const {
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                if (window.ShownPixel(x, y) != colour) return false;
        return true;
    }
};

TEST_F(CanvasTest, EqualRectanglesAreListedOnceAndWaitForTheController) {
    const CBigRect r(10, 30, 20, 60);
    AddDirtyRect(&r);
    AddDirtyRect(&r);
    AddDirtyRect(nullptr);
    EXPECT_EQ(DirtyRectCount(false), 1);
    // A rectangle that differs in any one edge is listed too.
    const CBigRect oneEdgeOff[] = {{11, 30, 20, 60}, {10, 31, 20, 60}, {10, 30, 21, 60}, {10, 30, 20, 61}};
    for (const CBigRect& other : oneEdgeOff) AddDirtyRect(&other);
    EXPECT_EQ(DirtyRectCount(false), 5);

    // Before the central controller exists nothing reaches the window and nothing is dropped.
    FlushDirtyRects();
    EXPECT_EQ(window.presents, 0);
    EXPECT_EQ(DirtyRectCount(false), 5);

    ControllerExists();
    FlushDirtyRects();
    ASSERT_EQ(window.presentedRects.size(), 1u);
    const std::vector<Rect> expected{{20, 10, 60, 30}, {20, 11, 60, 30}, {20, 10, 60, 31}, {21, 10, 60, 30}, {20, 10, 61, 30}};
    EXPECT_EQ(window.presentedRects[0], expected);
    EXPECT_EQ(DirtyRectCount(false), 0);
    // Nothing listed: nothing presented.
    FlushDirtyRects();
    EXPECT_EQ(window.presents, 1);

    // Without a window nothing is flushed either, and the rectangle waits.
    gWindowDC = nullptr;
    AddDirtyRect(&r);
    FlushDirtyRects();
    EXPECT_EQ(DirtyRectCount(false), 1);
    EXPECT_EQ(window.presents, 1);
}

TEST_F(CanvasTest, PopupLayerRectanglesAreFlushedFromThatLayerAfterTheMainOnes) {
    ControllerExists();
    const CBigRect mainArea(10, 50, 10, 90), popupArea(30, 70, 60, 140);
    FillRectWithColour(mainArea, kRed);
    gDrawTarget = gPopupLayerBuffer;
    FillRectWithColour(popupArea, kBlue);
    gDrawTarget = gBackBuffer;
    EXPECT_EQ(DirtyRectCount(false), 1);
    EXPECT_EQ(DirtyRectCount(true), 1);
    // Each fill went to its own layer only.
    EXPECT_EQ(PixelOf(gBackBuffer, 100, 60), 0u);
    EXPECT_EQ(PixelOf(gPopupLayerBuffer, 20, 20), 0u);

    FlushDirtyRects();
    ASSERT_EQ(window.presentedRects.size(), 1u);
    EXPECT_EQ(window.presentedRects[0], (std::vector<Rect>{{10, 10, 90, 50}, {60, 30, 140, 70}}));
    // Where both overlap the popup layer, copied last, is what shows.
    EXPECT_EQ(window.ShownPixel(20, 20), kRed);
    EXPECT_EQ(window.ShownPixel(70, 40), kBlue);
    EXPECT_EQ(window.ShownPixel(130, 65), kBlue);
    EXPECT_EQ(window.ShownPixel(150, 100), 0u);
}

TEST_F(CanvasTest, OpenPopupsAreNotPaintedOverByTheMainLayer) {
    ControllerExists();
    int first = 0, second = 0, neverOpened = 0;
    const CBigRect firstArea(20, 60, 20, 80), secondArea(40, 90, 60, 120), whole(0, kHeight, 0, kWidth);
    SetPopupRect(&firstArea, &first);
    SetPopupRect(&secondArea, &second);
    // The first popup drawn last: the second one, opened after it, is cut out of its drawing.
    DrawPopup(&second, secondArea, kBlue);
    DrawPopup(&first, firstArea, kYellow);
    FillWindow(kGreen);
    FlushDirtyRects();
    // The main layer around both popups, each popup its own colour; the one opened later lies on top.
    EXPECT_EQ(window.ShownPixel(5, 5), kGreen);
    EXPECT_EQ(window.ShownPixel(150, 100), kGreen);
    EXPECT_EQ(window.ShownPixel(25, 25), kYellow);
    EXPECT_EQ(window.ShownPixel(70, 50), kBlue);
    EXPECT_EQ(window.ShownPixel(110, 85), kBlue);
    EXPECT_EQ(PixelOf(gPopupLayerBuffer, 70, 50), kBlue);
    EXPECT_EQ(PixelOf(gPopupLayerBuffer, 50, 30), kYellow);

    // Closing a popup that never opened changes nothing.
    SetPopupRect(nullptr, &neverOpened);
    FillWindow(kRed);
    FlushDirtyRects();
    EXPECT_EQ(window.ShownPixel(25, 25), kYellow);
    EXPECT_EQ(window.ShownPixel(70, 50), kBlue);
    EXPECT_EQ(window.ShownPixel(5, 5), kRed);

    // A popup closed while something is being drawn no longer keeps the main layer out.
    BeginDrawToTarget();
    SetPopupRect(nullptr, &second);
    EndDrawToTarget();
    FillWindow(kGreen);
    FlushDirtyRects();
    EXPECT_EQ(window.ShownPixel(110, 85), kGreen);
    EXPECT_EQ(window.ShownPixel(25, 25), kYellow);
    SetPopupRect(nullptr, &first);
    AddDirtyRect(&whole);
    FlushDirtyRects();
    EXPECT_TRUE(ShownInside(whole, kGreen));
}

// With no popup open the back buffer goes to the window as it is; once one opens, what the window
// shows under it until it draws is still the newest main layer, never an older one.
TEST_F(CanvasTest, APopupOpeningAfterDirectFlushesShowsNothingOlderThanTheMainLayer) {
    ControllerExists();
    int popup = 0;
    const CBigRect popupArea(20, 60, 20, 80), around(10, 70, 10, 90);
    FillWindow(kRed);
    FlushDirtyRects();
    FillWindow(kGreen);
    FlushDirtyRects();
    EXPECT_TRUE(ShownInside(CBigRect(0, kHeight, 0, kWidth), kGreen));
    SetPopupRect(&popupArea, &popup);
    AddDirtyRect(&around);
    FlushDirtyRects();
    EXPECT_TRUE(ShownInside(around, kGreen));
    DrawPopup(&popup, popupArea, kBlue);
    FillRectWithColour(around, kYellow);
    FlushDirtyRects();
    EXPECT_TRUE(ShownInside(popupArea, kBlue));
    EXPECT_EQ(window.ShownPixel(12, 12), kYellow);
    SetPopupRect(nullptr, &popup);
    AddDirtyRect(&around);
    FlushDirtyRects();
    EXPECT_TRUE(ShownInside(around, kYellow));
}

TEST_F(CanvasTest, ClipStacksIntersectAndPopNewestFirst) {
    CLinkedContainerList empty;
    CBigRect out(1, 2, 3, 4);
    EXPECT_FALSE(IntersectClipStack(empty, out));

    BeginDrawToTarget();
    // Popping an empty stack changes nothing.
    PushClipRect(nullptr);
    FillAll(0x10, 0x20, 0x30);
    EXPECT_EQ(PixelOf(gBackBuffer, 199, 119), 0x102030u);

    const CBigRect outer(10, 100, 10, 150), inner(50, 110, 100, 190);
    PushClipRect(&outer);
    PushClipRect(&inner);
    FillAll(0xFF, 0, 0);
    // Only the intersection (50..100 x 100..150) changed.
    EXPECT_EQ(PixelOf(gBackBuffer, 100, 50), 0xFF0000u);
    EXPECT_EQ(PixelOf(gBackBuffer, 149, 99), 0xFF0000u);
    EXPECT_EQ(PixelOf(gBackBuffer, 150, 60), 0x102030u);
    EXPECT_EQ(PixelOf(gBackBuffer, 99, 60), 0x102030u);
    EXPECT_EQ(PixelOf(gBackBuffer, 120, 100), 0x102030u);

    PushClipRect(nullptr);  // back to the outer rectangle alone
    FillAll(0, 0xFF, 0);
    EXPECT_EQ(PixelOf(gBackBuffer, 10, 10), 0x00FF00u);
    EXPECT_EQ(PixelOf(gBackBuffer, 9, 10), 0x102030u);
    EXPECT_EQ(PixelOf(gBackBuffer, 160, 60), 0x102030u);

    // While a popup is drawn, pushes go to its own stack and the main stack waits.
    int owner = 0;
    const CBigRect popupArea(0, 40, 0, 40), popupClip(0, 20, 0, 20);
    SetPopupRect(&popupArea, &owner);
    ActivatePopupClip(&owner);
    PushClipRect(&popupClip);
    FillAll(0, 0, 0xFF);
    EXPECT_EQ(PixelOf(gBackBuffer, 5, 5), 0x0000FFu);
    EXPECT_EQ(PixelOf(gBackBuffer, 25, 25), 0x00FF00u);
    PushClipRect(nullptr);
    ActivatePopupClip(nullptr);
    FillAll(0xFF, 0xFF, 0xFF);
    EXPECT_EQ(PixelOf(gBackBuffer, 12, 12), 0xFFFFFFu);  // the main stack's outer rectangle again
    EXPECT_EQ(PixelOf(gBackBuffer, 160, 60), 0x102030u);
    EndDrawToTarget();
    EXPECT_EQ(gCurrentDC, nullptr);
}

TEST_F(CanvasTest, ResizingMakesNewBlankBuffersAndKeepsTheTargetKind) {
    ControllerExists();
    FillWindow(kRed);
    gDrawTarget = gPopupLayerBuffer;
    AddDirtyRect(CBigRect(0, 5, 0, 5));
    CreateBackBuffers(CBigRect(0, 300, 0, 400));
    EXPECT_EQ(gDrawTarget, gPopupLayerBuffer);
    gDrawTarget = gBackBuffer;
    EXPECT_EQ(CanvasWidth(), 400);
    EXPECT_EQ(CanvasHeight(), 300);
    EXPECT_EQ(DirtyRectCount(false), 0);
    EXPECT_EQ(DirtyRectCount(true), 0);
    EXPECT_EQ(PixelOf(gBackBuffer, 10, 10), 0u);

    FreeCanvas();
    EXPECT_FALSE(HasCanvas());
    EXPECT_EQ(CanvasWidth(), 0);
    // Without a canvas nothing is drawn or flushed, and nothing fails.
    FillWindow(kRed);
    FlushDirtyRects();
}

// The window shows the same pixels whether the back buffer is drawn in the window's own pixels or
// copied into them: fresh, after a scroll, with popups opened and closed over it, after a resize,
// and after the window let go of its pixels without a size change (their lend ends, stale).
TEST_F(CanvasTest, AWindowThatLendsItsPixelsShowsWhatTheCopiesShowed) {
    struct Run {
        std::vector<std::vector<uint32_t>> shown;
        int lends = 0;
        std::vector<bool> drawnInPlace;
    };
    const auto script = [&](bool lend) {
        Run run;
        platform::MemoryWindowSystem w;
        w.lendsPixels = lend;
        w.CreateMainWindow("lend", kWidth, kHeight);
        gWindowDC = &w;
        gGUIWindow = &w;
        InitCanvas(CBigRect(0, kHeight, 0, kWidth));
        ControllerExists();
        int popup = 0, tip = 0;
        const CBigRect popupArea(20, 60, 30, 110), tipArea(70, 90, 100, 180);
        const auto step = [&] {
            FlushDirtyRects();
            run.shown.push_back(w.shown);
            run.drawnInPlace.push_back(!gBackBuffer->Surface()->OwnsPixels());
        };
        // Fresh: a background with text on it.
        FillWindow(kRed);
        BeginDrawToTarget();
        SetTextColors(std::array<uint8_t, 3>{0xF0, 0xF0, 0xF0}.data(), nullptr);
        const CBigRect line(30, 50, 10, 190);
        DrawTextInRect(u"Scrolled text", &line, 0x824);
        EndDrawToTarget();
        step();
        // A scroll: the buffer copied onto itself 7 rows up, the rows it brings in filled.
        BeginDrawToTarget();
        gCurrentDC->Copy(0, 0, kWidth, kHeight - 7, *gBackBuffer->Surface(), 0, 7);
        EndDrawToTarget();
        FillRectWithColour(CBigRect(kHeight - 7, kHeight, 0, kWidth), kGreen);
        AddDirtyRect(CBigRect(0, kHeight, 0, kWidth));
        step();
        // A popup opens over it; the main layer draws under it and around it while it is open.
        SetPopupRect(&popupArea, &popup);
        DrawPopup(&popup, popupArea, kBlue);
        FillRectWithColour(CBigRect(10, 40, 0, 60), kYellow);
        step();
        FillRectWithColour(CBigRect(50, 100, 40, 90), kGreen);
        step();
        // Closed: the main layer shows again where it stood.
        SetPopupRect(nullptr, &popup);
        AddDirtyRect(&popupArea);
        step();
        // A second popup opened and closed between two flushes.
        SetPopupRect(&tipArea, &tip);
        DrawPopup(&tip, tipArea, kYellow);
        SetPopupRect(nullptr, &tip);
        AddDirtyRect(&tipArea);
        FillRectWithColour(CBigRect(0, 5, 0, kWidth), kBlue);
        step();
        // Resized: new buffers, drawn whole.
        w.SetClientSize(kWidth + 60, kHeight + 30);
        CreateBackBuffers(CBigRect(0, kHeight + 30, 0, kWidth + 60));
        FillRectWithColour(CBigRect(0, kHeight + 30, 0, kWidth + 60), kBlue);
        FillRectWithColour(CBigRect(100, 140, 200, 250), kRed);
        step();
        // The same size set again: lent pixels go stale, and a small change is all that is drawn.
        w.SetClientSize(kWidth + 60, kHeight + 30);
        FillRectWithColour(CBigRect(5, 15, 5, 15), kYellow);
        step();
        FillRectWithColour(CBigRect(20, 25, 5, 15), kGreen);
        step();
        run.lends = w.lends;
        FreeCanvas();
        w.DestroyMainWindow();
        gWindowDC = &window;
        gGUIWindow = &window;
        InitCanvas(CBigRect(0, kHeight, 0, kWidth));
        return run;
    };
    const Run copied = script(false);
    const Run lent = script(true);
    EXPECT_EQ(copied.lends, 0);
    ASSERT_EQ(copied.shown.size(), lent.shown.size());
    for (size_t i = 0; i < copied.shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(copied.shown[i] == lent.shown[i]);
        EXPECT_FALSE(copied.drawnInPlace[i]);
    }
    // In place with no popup open or waiting to be shown, in a copy while one is; lent anew after the
    // popup closed, after the resize and after the stale lend.
    EXPECT_EQ(lent.drawnInPlace, (std::vector<bool>{true, true, false, false, true, false, true, true, true}));
    EXPECT_EQ(lent.lends, 4);
}

}  // namespace

namespace {

// While a controller is connected on the main screen the waveforms draw on every frame: the dirty
// pieces inside their element reach the window as one rectangle; elsewhere, or without a
// controller, each is copied as it is.
TEST_F(CanvasTest, TheWaveformsDirtyPiecesAreCopiedAsOneWhileAControllerIsConnected) {
    // The layout manager's screen and mode changes reach into the controller: the stand-in for it is
    // there only while the canvas flushes.
    const auto tell = [](int32_t id, intptr_t p = 1) {
        gScratch = nullptr;
        BroadcastMessage(id, p, 0);
    };
    gLayoutManager = new CGUILayoutManager(CBigRect(0, kHeight, 0, kWidth),
                                           R"(<CGUIVerticalFlowContainer id="Base Panel">
                                                <CGUIBufferDrawTask id="Buffer Draw Task"/>
                                              </CGUIVerticalFlowContainer>)");
    tell(kMainScreen);
    // The waveforms below a 40-pixel strip.
    const CBigRect waves(40, kHeight, 0, kWidth);
    gLayoutManager->FindElement(u"Buffer Draw Task")->mRect = waves;
    const auto flush = [&] {
        ControllerExists();
        for (const CBigRect& r : {CBigRect(50, 60, 10, 30), CBigRect(70, 90, 100, 120), CBigRect(5, 15, 10, 30)})
            AddDirtyRect(&r);
        FlushDirtyRects();
        return window.presentedRects.back();
    };
    tell(kDisconnectedMode);
    EXPECT_EQ(flush().size(), 3u);

    tell(kChangeModeRequest, kVCI300Mode);
    EXPECT_FALSE(GetBufferDrawTaskRect().Differs(waves));
    EXPECT_EQ(flush(), (std::vector<Rect>{{10, 5, 30, 15}, {10, 50, 120, 90}}));

    tell(kSetupScreen);
    EXPECT_EQ(GetBufferDrawTaskRect().right, 0);
    EXPECT_EQ(flush().size(), 3u);
    DiscardPostedMessages();
    delete gLayoutManager;
    gLayoutManager = nullptr;
}

}  // namespace
