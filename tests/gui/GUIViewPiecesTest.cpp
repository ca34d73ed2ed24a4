// The task element run by the scheduler, the deck target, the scrolled window with its scroll bars,
// and the view controller that keeps the side panels and the widget panels apart.
#include "../support/BareLayout.h"
#include "../support/BusSpy.h"
#include "CanvasFixture.h"
#include "ElementProbes.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIDeckTarget.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIScrollBar.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/GUIViewControllerNuvel.h"
#include "gui/LayoutManager.h"
#include "platform/Threads.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The clock hook takes a plain function pointer, which can carry no state, so the time is kept in
// a global that Clock returns.
uint32_t gNow = 0;
uint32_t Clock() { return gNow; }

class ViewPiecesTest : public CanvasFixture {
protected:
    // Messages left over from an earlier test are thrown away before the clock is replaced, so
    // they cannot reach this test's elements.
    void SetUp() override {
        CanvasFixture::SetUp();
        DiscardPostedMessages();
        gNow = 50000;
        platform::SetMillisecondClockForTesting(&Clock);
    }
    void TearDown() override {
        DiscardPostedMessages();
        // The test clock is taken out before the base fixture is torn down, so that nothing later
        // runs on a time that stands still.
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    // Advances the clock past the least interval between runs and ticks the scheduler.
    static void TickLater() {
        gNow += 20;
        gTaskScheduler.Tick();
    }
};

// Makes a run of the task visible: the scheduler's runs are counted by the draws they lead to, and
// the drawing is still passed on to ProbeControl.
class CountingControl : public ProbeControl {
public:
    using ProbeControl::ProbeControl;
    void Draw() override {
        ++mDraws;
        ProbeControl::Draw();
    }
    int mDraws = 0;
};

}  // namespace

TEST_F(ViewPiecesTest, TaskElementAtTheWindowEdgeNeverRuns) {
    struct Case {
        int32_t x, y;
        bool runs;
    };
    // A 0 in either coordinate is enough to keep the element from running; 1,1 is the nearest
    // place where it does.
    for (const Case& c : {Case{0, 10, false}, Case{10, 0, false}, Case{1, 1, true}}) {
        CountingControl control(c.x, c.y, 10, 10);
        control.AttachToContainer(nullptr);
        // The element is on the scheduler in all three cases, so missing draws come from its
        // position and not from being inactive.
        ASSERT_TRUE(control.IsActive());
        for (int k = 0; k < 3; ++k) {
            // Asked for anew each round, so that every tick has something to draw and three ticks
            // can give three draws.
            control.SetNeedsRedraw(true);
            TickLater();
        }
        EXPECT_EQ(control.mDraws, c.runs ? 3 : 0) << c.x << "," << c.y;
        // The control lives on the stack, so it has to leave the scheduler before the end of the
        // loop body destroys it.
        control.DetachFromContainer(nullptr);
    }
}

TEST_F(ViewPiecesTest, AlwaysRunningTaskElementRunsEveryTickWhileAttached) {
    CountingControl control(5, 5, 10, 10);
    const Attributes always({{u"always_run_task", u"true"}});
    // The qualified name calls the base class's version directly, past any override.
    control.CGUIElement::ApplyXmlAttributes(always.Count(), always.names.data(), always.values.data());
    control.AttachToContainer(nullptr);
    // No redraw is requested here, unlike in the test above, so the three draws come from
    // `always_run_task` alone.
    for (int k = 0; k < 3; ++k) TickLater();
    EXPECT_EQ(control.mDraws, 3);
    control.DetachFromContainer(nullptr);
    EXPECT_FALSE(control.IsActive());
    // One more tick after detaching: the count must stay at 3.
    TickLater();
    EXPECT_EQ(control.mDraws, 3);
}

TEST_F(ViewPiecesTest, DeckTargetKeepsItsTaskAndTakesDropsExceptForItsChildren) {
    CGUIDeckTarget target;
    Attributes({{u"deck_id", u"2"}, {u"hpad", u"3"}}).ApplyTo(target);
    EXPECT_EQ(target.mDeckId, 2);
    EXPECT_EQ(target.mHPad, 3);
    // Neither is given in the attributes, so these are the target's defaults.
    EXPECT_TRUE(target.mHasBackground && target.mRound);
    // Not deleted in this test: once added, the child is left to the target.
    auto* child = new Probe(0, 0, 20, 20);
    target.AddChild(child);
    target.SetBounds(5, 5, 100, 30);
    target.AttachToContainer(nullptr);
    EXPECT_TRUE(target.IsActive());
    target.SetRedrawFlag(true);
    TickLater();
    EXPECT_TRUE(target.IsActive());  // a plain layout container leaves the scheduler after a run

    const CBigRect at = child->GetRect();
    // Two pixels inside the child, so the child and the target both lie under the point and the
    // kind of drag decides between them.
    const int32_t x = at.left + 2, y = at.top + 2;
    struct Case {
        int32_t kind;
        CGUIElement* expected;
    };
    for (const Case& c : {Case{CGUIDragonDrop::kLibraryTracks, &target}, Case{CGUIDragonDrop::kFiles, &target},
                          Case{CGUIDragonDrop::kLibraryLists, &target}, Case{CGUIDragonDrop::kToDeckChildren, child}}) {
        CGUIDragonDrop drag(nullptr);
        drag.mKind = c.kind;
        EXPECT_EQ(target.DropTargetAt(x, y, &drag), c.expected) << c.kind;
        // The target accepts all four kinds, even the one whose drop goes to the child.
        EXPECT_TRUE(target.CanAcceptDrop(&drag, x, y));
    }
    // Without a drag the search finds the child, as it does for kToDeckChildren.
    EXPECT_EQ(target.DropTargetAt(x, y, nullptr), child);
    CGUIDragonDrop toChildren(nullptr);
    toChildren.mKind = CGUIDragonDrop::kToDeckChildren;
    // The target spans x from 5 to 105, so 90 is inside it but beside the child. A drag meant for
    // children then finds nothing and does not fall back to the target.
    EXPECT_EQ(target.DropTargetAt(90, y, &toChildren), nullptr);

    CGUIHorizontalFlowContainer plain;
    plain.SetBounds(5, 50, 10, 10);
    plain.AttachToContainer(nullptr);
    // Activated explicitly through CTask, so that it is on the scheduler before the tick and its
    // leaving can be seen.
    plain.CTask::Activate();
    plain.SetRedrawFlag(true);
    TickLater();
    EXPECT_FALSE(plain.IsActive());
}

TEST_F(ViewPiecesTest, ScrolledWindowHitsInsideItsViewportOnly) {
    CGUIScrolledWindow window;
    // Left and top edges are outside, right and bottom edges inside: with 10 to 20, a coordinate
    // of 10 misses, 20 hits and 21 misses. This is the reverse of the exclusive right and bottom
    // used when scanning pixels.
    window.mViewport = CBigRect(10, 20, 10, 20);
    struct Case {
        int32_t x, y;
        bool hit;
    };
    for (const Case& c : {Case{10, 15, false}, Case{20, 15, true}, Case{15, 10, false}, Case{15, 20, true},
                          Case{21, 15, false}, Case{15, 21, false}, Case{15, 15, true}})
        EXPECT_EQ(window.HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(ViewPiecesTest, ScrolledContentMovesWithinItsLimits) {
    CGUIScrolledWindow window;
    // The content is 300 high and the viewport 100, so 200 pixels are hidden and the content's top
    // can lie between 10 and 110 - 300 = -190.
    window.SetBounds(10, 10, 100, 300);  // the content
    window.mViewport = CBigRect(10, 110, 10, 110);

    // Without a bar the wheel moves nothing.
    EXPECT_FALSE(window.OnVerticalScroll(50, 50, -40));
    EXPECT_EQ(window.GetRect().top, 10);

    CGUIScrollBar bar(CBigRect(10, 110, 110, 122), CGUIScrollBar::kVertical);
    // The link goes both ways: the bar needs its target and the window needs its bar, without
    // which the wheel moves nothing.
    bar.mTarget = &window;
    window.mVerticalBar = &bar;
    struct Case {
        int32_t amount, top;
    };
    // The content moves up until its bottom meets the viewport's, and back down to the top.
    for (const Case& c : {Case{-40, -30}, Case{-500, -190}, Case{30, -160}, Case{500, 10}}) {
        // The steps build on each other: 10 - 40 = -30; -530 is held at -190; -190 + 30 = -160;
        // 340 is held at 10.
        window.OnVerticalScroll(50, 50, c.amount);
        EXPECT_EQ(window.GetRect().top, c.top) << c.amount;
        // Scrolling moves the content and must not change its height, even when it stops at a
        // limit.
        EXPECT_EQ(window.GetRect().bottom - window.GetRect().top, 300);
    }
    // Back at the top, the thumb starts at the track's start.
    EXPECT_EQ(bar.mThumb.top, bar.mTrack.top);

    // A drag near the bottom edge scrolls one step; in the middle nothing.
    window.OnDragOver(nullptr, 50, 60);
    EXPECT_EQ(window.GetRect().top, 10);
    // The viewport ends at 110, so 105 is near the bottom edge. The drag at 12, near the top,
    // takes the same step back.
    window.OnDragOver(nullptr, 50, 105);
    EXPECT_EQ(window.GetRect().top, 10 - CGUIScrolledWindow::kAutoScrollStep);
    window.OnDragOver(nullptr, 50, 12);
    EXPECT_EQ(window.GetRect().top, 10);

    // Moving the viewport carries the content with it.
    window.SetViewRect(CBigRect(20, 120, 15, 115));
    EXPECT_EQ(window.GetRect().top, 20);
    EXPECT_EQ(window.GetRect().left, 15);
}

TEST_F(ViewPiecesTest, DropHighlightFramesTheWindowTwoPixelsWide) {
    const int32_t profile = gColorManager.mCurrentProfile;
    // Only the current profile's entry is replaced. The colour table is global, so the old value
    // is put back right after drawing, ahead of the checks.
    const uint32_t saved = gColorManager.mColors[kRGBDropTargetHighlight][profile];
    const uint32_t highlight = 0x993300;
    gColorManager.mColors[kRGBDropTargetHighlight][profile] = highlight;
    CGUIScrolledWindow window;
    window.SetBounds(20, 20, 50, 40);
    // The viewport is made equal to the window, so the whole frame falls inside it.
    window.mViewport = window.GetRect();
    window.mDropHighlight = true;
    // Cleared to 0, so a pixel that reads 0 afterwards was not painted.
    FillRectWithColour(CBigRect(0, kHeight, 0, kWidth), 0);
    BeginDrawToTarget();
    window.Draw();
    EndDrawToTarget();
    gColorManager.mColors[kRGBDropTargetHighlight][profile] = saved;
    // The window covers x from 20 and y from 20, 50 wide and 40 high. The frame shows in columns
    // 20 and 21 on the left, 69 and 70 on the right, and in rows 20, 21, 58 and 59.
    for (auto [x, y] : {std::pair{20, 20}, {21, 21}, {45, 20}, {45, 21}, {20, 59}, {21, 58}, {45, 59}, {70, 40}, {69, 40}})
        EXPECT_EQ(BackBufferPixel(x, y), highlight) << x << "," << y;
    // The third row and the third column from the edge are untouched, so the frame is no thicker
    // than two pixels.
    EXPECT_EQ(BackBufferPixel(45, 22), 0u);
    EXPECT_EQ(BackBufferPixel(22, 40), 0u);
}

TEST_F(ViewPiecesTest, CyclingWidgetsGoesEffectsSamplerClosed) {
    CGUIViewControllerNuvel controller;
    BusSpy spy({kOpenEffectPanel, kOpenSamplePlayerWidget});
    // Keeps its default value, which the controller treats as a release: it returns false and
    // sends nothing.
    UserIO_IntMessageData released;
    EXPECT_FALSE(controller.OnUserIOMessage(kCycleWidgetPanel, &released));
    UserIO_IntMessageData pressed;
    pressed.value = 1;
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(controller.OnUserIOMessage(kCycleWidgetPanel, &pressed));
    // One message for each press. The second press opens the sampler without a message closing the
    // effects, the third closes the sampler and the fourth starts over.
    const std::vector<std::pair<int32_t, intptr_t>> expected{
        {kOpenEffectPanel, 1}, {kOpenSamplePlayerWidget, 1}, {kOpenSamplePlayerWidget, 0}, {kOpenEffectPanel, 1}};
    std::vector<std::pair<int32_t, intptr_t>> sent;
    for (const BusSpy::Entry& e : spy.Entries()) sent.emplace_back(e.id, e.p);
    EXPECT_EQ(sent, expected);
}

TEST_F(ViewPiecesTest, TooLittleRoomClosesWhatOpenedFirst) {
    // The controller is reached through the global layout manager, so the manager has to exist
    // before the button is registered and before anything is broadcast.
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), kBareLayout);
    const Attributes named({{u"id", u"Prepare Button"}});
    auto* prepare = new CGUIButton(named.Count(), named.names.data(), named.values.data());
    gLayoutManager->RegisterElement(prepare);
    // Switched on first, so that finding it off at the end proves that closing the panel turned it
    // off.
    prepare->SetOn(true);
    ASSERT_NE(gLayoutManager->GetViewController(), nullptr);

    // `opened` is broadcast in order, as the panels would do it; `expected` is what the controller
    // sends once the room runs out.
    struct Case {
        std::vector<std::pair<int32_t, intptr_t>> opened;
        std::vector<std::pair<int32_t, intptr_t>> expected;
    };
    const Case cases[] = {
        // A widget opened after the prepare panel: the panel closes and its button goes off.
        {{{kPreparePanelAboutToOpenOrClose, 1}, {kOpenEffectPanel, 1}}, {{kTrackStackMode, 0}}},
        // Without an "Import Button" the files panel's mode is still sent.
        {{{kFilesPanelAboutToOpenOrClose, 1}, {kOpenSamplePlayerWidget, 1}}, {{kFinderMode, 0}}},
        // A side panel opened after a widget: the widget closes.
        {{{kOpenSamplePlayerWidget, 1}, {kFilesPanelAboutToOpenOrClose, 1}}, {{kOpenSamplePlayerWidget, 0}}},
        // A closed side panel is forgotten.
        {{{kPreparePanelAboutToOpenOrClose, 1}, {kOpenEffectPanel, 1}, {kPreparePanelAboutToOpenOrClose, 0}}, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh controller state.
        CGUIViewControllerNuvel* controller = gLayoutManager->GetViewController();
        controller->mState = CGUIViewControllerNuvel::kNothingOpened;
        // kNumMessages is no message's id and stands for "nothing remembered" in both fields.
        controller->mWidgetMessage = kNumMessages;
        controller->mSidePanelMessage = kNumMessages;
        for (const auto& [id, p] : c.opened) BroadcastMessage(id, p);
        // Created after the opening broadcasts, two of which carry ids it listens to; otherwise
        // they would be recorded as if the controller had sent them.
        BusSpy spy({kTrackStackMode, kFinderMode, kOpenEffectPanel, kOpenSamplePlayerWidget});
        BroadcastMessage(kTooLittleSpaceToDrawLibrary);
        std::vector<std::pair<int32_t, intptr_t>> sent;
        // The triggering broadcast is left out, so only the controller's answers are compared.
        for (const BusSpy::Entry& e : spy.Entries())
            if (e.id != kTooLittleSpaceToDrawLibrary) sent.emplace_back(e.id, e.p);
        EXPECT_EQ(sent, c.expected) << c.opened.front().first;
    }
    EXPECT_FALSE(prepare->IsOn());

    // With nothing remembered nothing happens.
    CGUIViewControllerNuvel* controller = gLayoutManager->GetViewController();
    // Only the state is reset here, not the two remembered messages, so the state by itself must
    // keep the controller quiet.
    controller->mState = CGUIViewControllerNuvel::kNothingOpened;
    BusSpy quiet({kTrackStackMode, kFinderMode, kOpenEffectPanel, kOpenSamplePlayerWidget});
    BroadcastMessage(kTooLittleSpaceToDrawLibrary);
    EXPECT_TRUE(quiet.Entries().empty());

    // The button is unregistered before it is deleted, so the manager never holds a dangling
    // pointer, and the global is set to null so that no later test finds the deleted manager.
    gLayoutManager->UnregisterElement(prepare);
    delete prepare;
    delete gLayoutManager;
    gLayoutManager = nullptr;
}
