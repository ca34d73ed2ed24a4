#include "ElementProbes.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/GUILayoutContainer.h"
#include "gui/InputState.h"
#include "gui/ToolTipManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;

class GUIElementTest : public ::testing::Test {
protected:
    void SetUp() override { InitCanvas(CBigRect(0, 200, 0, 300)); }
    void TearDown() override {
        FreeCanvas();
        DiscardPostedMessages();
    }
};

}  // namespace

TEST_F(GUIElementTest, AttributesOfTheLayoutEntry) {
    struct Case {
        const char* what;
        Attributes attributes;
        bool visible;
        CBigRect rect;  // the probe starts at (10, 20) sized 30 x 40
        int32_t event;
        bool resizableH;
        bool takesUpSpace;
    } cases[] = {
        // The attribute's mere presence hides the element, whatever it says.
        {"visible true", {{u"visible", u"true"}}, false, CBigRect(20, 60, 10, 40), kUnknown, false, true},
        {"visible false", {{u"visible", u"false"}}, false, CBigRect(20, 60, 10, 40), kUnknown, false, true},
        {"min_width alone keeps the size", {{u"min_width", u"120"}}, true, CBigRect(20, 60, 10, 40), kUnknown,
         false, true},
        {"both minimums size it", {{u"min_height", u"7"}, {u"min_width", u"120"}}, true, CBigRect(20, 27, 10, 130),
         kUnknown, false, true},
        {"no digits give 0", {{u"min_width", u"wide"}, {u"min_height", u"7"}}, true, CBigRect(20, 60, 10, 40),
         kUnknown, false, true},
        {"event by name, later wins", {{u"event", u"kUpdateColors"}, {u"event", u"kCGUIButtonDrop"}}, true,
         CBigRect(20, 60, 10, 40), kCGUIButtonDrop, false, true},
        {"unknown event name", {{u"event", u"kNoSuchMessage"}}, true, CBigRect(20, 60, 10, 40), kUnknown, false,
         true},
        {"flags are true only for \"true\"", {{u"resizable_h", u"True"}, {u"takes_up_space", u"false"}}, true,
         CBigRect(20, 60, 10, 40), kUnknown, false, false},
        {"names are exact", {{u"Visible", u"x"}, {u"resizable_h", u"true"}}, true, CBigRect(20, 60, 10, 40),
         kUnknown, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe(10, 20, 30, 40);
        c.attributes.ApplyTo(probe);
        EXPECT_EQ(probe.IsVisible(), c.visible);
        EXPECT_FALSE(probe.GetRect().Differs(c.rect));
        EXPECT_EQ(probe.GetEventForModifiers(0), c.event);
        EXPECT_EQ(probe.IsResizable(true), c.resizableH);
        EXPECT_EQ(probe.TakesUpSpace(), c.takesUpSpace);
    }
}

TEST_F(GUIElementTest, EventPerModifierCombination) {
    Probe probe(0, 0, 1, 1);
    Attributes({{u"event", u"kUpdateColors"},
                {u"ctrl_event", u"kCGUIButtonDrop"},
                {u"shift_event", u"kChildHasChanged"},
                {u"ctrl_shift_event", u"kMIDIOutCapableControlChanged"},
                {u"alt_event", u"kAssignedControlToMIDIInput"}})
        .ApplyTo(probe);
    probe.mModifierEvents[0] = kRegisterGUIMIDIAssignableControl;
    struct Case {
        uint16_t modifiers;
        int32_t event;
    } cases[] = {
        {0, kUpdateColors},  // no modifier is the default event even with entry 0 set
        {kModifierCapsLock, kRegisterGUIMIDIAssignableControl},  // caps lock alone selects entry 0
        {kModifierCtrl, kCGUIButtonDrop},
        {kModifierCtrl | kModifierCapsLock | 0x2000, kCGUIButtonDrop},
        {kModifierShift, kChildHasChanged},
        {kModifierCtrl | kModifierShift, kMIDIOutCapableControlChanged},
        {kModifierAlt, kAssignedControlToMIDIInput},
        {kModifierCtrl | kModifierAlt, kUpdateColors},  // entry 5 has no attribute
        {kModifierShift | kModifierAlt, kUpdateColors},
    };
    for (const Case& c : cases) EXPECT_EQ(probe.GetEventForModifiers(c.modifiers), c.event) << c.modifiers;
}

TEST_F(GUIElementTest, HideRepaintsTheBackgroundAndShowDraws) {
    CGUILayoutContainer container;
    container.SetBounds(0, 0, 300, 200);
    container.mHasBackground = true;
    container.mBackgroundColor = kBlue;
    Probe probe(10, 10, 20, 20, kRed);
    container.AddChild(&probe);
    container.AttachToContainer(nullptr);
    ASSERT_TRUE(probe.IsAttached());
    EXPECT_EQ(probe.GetParent(), &container);

    probe.Show();
    EXPECT_EQ(BackBufferPixel(15, 15), kRed);
    probe.Hide();
    EXPECT_EQ(BackBufferPixel(15, 15), kBlue);
    EXPECT_FALSE(probe.IsVisible());

    // While the owner paints, Show and Hide only change the flags.
    probe.mPaintDeferred = true;
    probe.Show();
    EXPECT_EQ(BackBufferPixel(15, 15), kBlue);
    EXPECT_TRUE(probe.IsVisible());

    // A floating element leaves what it covered to draw itself again.
    probe.mPaintDeferred = false;
    probe.Show();
    probe.mFloating = true;
    probe.Hide();
    EXPECT_EQ(BackBufferPixel(15, 15), kRed);
    EXPECT_FALSE(probe.IsVisible());
    container.RemoveChild(&probe);
}

TEST_F(GUIElementTest, WithoutAParentTheFirstAttachedHolderRepaints) {
    CGUILayoutContainer detached, attached;
    for (auto* holder : {&detached, &attached}) {
        holder->SetBounds(0, 0, 300, 200);
        holder->mHasBackground = true;
    }
    detached.mBackgroundColor = kGreen;
    attached.mBackgroundColor = kBlue;
    attached.AttachToContainer(nullptr);
    Probe probe(10, 10, 20, 20, kRed);
    detached.AddChild(&probe);
    attached.AddChild(&probe);
    probe.AttachToContainer(nullptr);  // attached, but with no parent
    probe.Show();
    probe.Hide();
    EXPECT_EQ(BackBufferPixel(15, 15), kBlue);
}

TEST_F(GUIElementTest, DetachedElementRemembersItsVisibility) {
    CGUILayoutContainer parent, other;
    Probe probe(1, 1, 5, 5);
    probe.AttachToContainer(&parent);

    // A detach meant for another container leaves the element in the layout.
    probe.DetachFromContainer(&other);
    EXPECT_TRUE(probe.IsAttached());
    probe.DetachFromContainer(nullptr);
    EXPECT_FALSE(probe.IsAttached());

    // Hidden while detached: it stays hidden when it joins again.
    probe.Hide();
    probe.AttachToContainer(&parent);
    EXPECT_FALSE(probe.IsVisible());
    probe.DetachFromContainer(&parent);
    probe.Show();
    probe.AttachToContainer(&parent);
    EXPECT_TRUE(probe.IsVisible());
}

TEST_F(GUIElementTest, TakesUpSpaceNotifiesTheParentOnlyOnAChange) {
    CGUILayoutContainer parent;
    Probe probe(1, 1, 5, 5);
    probe.AttachToContainer(&parent);
    probe.SetTakesUpSpace(true);
    EXPECT_FALSE(parent.IsRelayoutPosted());
    probe.SetTakesUpSpace(false);
    EXPECT_TRUE(parent.IsRelayoutPosted());
    DiscardPostedMessages();
}

TEST_F(GUIElementTest, DestroyedElementLeavesEveryHolder) {
    CGUILayoutContainer first, second;
    auto probe = std::make_unique<Probe>(1, 1, 5, 5);
    first.AddChild(probe.get());
    second.AddChild(probe.get());
    EXPECT_EQ(probe->GetHolders().Count(), 2);
    probe.reset();
    EXPECT_EQ(first.GetChildren().Count(), 0);
    EXPECT_EQ(second.GetChildren().Count(), 0);

    // A container that goes first deletes its children (they are its own), and a child it shares
    // with another holder leaves that holder's list as it goes, so it is deleted once.
    CGUILayoutContainer keeper;
    {
        CGUILayoutContainer gone;
        auto* shared = new Probe(1, 1, 5, 5);
        gone.AddChild(shared);
        keeper.AddChild(shared);
    }
    EXPECT_EQ(keeper.GetChildren().Count(), 0);
}

TEST_F(GUIElementTest, TooltipAttributeFindsItsEntry) {
    // No help file: the entry made in code is the only one.
    CToolTipManager manager(u"/nonexistent/help/de/help.xml");
    auto entry = std::make_unique<CToolTipInfo>();
    entry->name = u"Play Button";
    CToolTipInfo* play = entry.get();
    manager.AddEntry(std::move(entry));
    gToolTipManager = &manager;
    struct Case {
        std::u16string_view name;
        CToolTipInfo* expected;
    } cases[] = {{u"play button", play}, {u"PLAY BUTTON", play}, {u"Stop", manager.GetNoHelpEntry()},
                 {u"", manager.GetNoHelpEntry()}};
    for (const Case& c : cases) {
        Probe probe(1, 1, 5, 5);
        Attributes({{u"tooltip", c.name}}).ApplyTo(probe);
        EXPECT_EQ(probe.GetToolTip(), c.expected);
    }
    gToolTipManager = nullptr;
}

namespace {
uint32_t gFakeNow = 0;
uint32_t FakeClock() { return gFakeNow; }
}  // namespace

TEST_F(GUIElementTest, TaskElementIsDueWhenPlacedShownAndAskingForARedraw) {
    platform::SetMillisecondClockForTesting(&FakeClock);
    gFakeNow = 5000;
    ProbeControl control(0, 10, 20, 20, kRed);
    control.SetNeedsRedraw(true);
    // At the left edge 0 it counts as not placed yet.
    EXPECT_EQ(control.GetUrgency(gFakeNow), -10.0f);
    control.MoveTo(10, 10);
    control.mLastRunTime = 4000;
    EXPECT_FLOAT_EQ(control.GetUrgency(gFakeNow), 0.99f);
    control.SetVisible(false);
    EXPECT_EQ(control.GetUrgency(gFakeNow), CTask::kRestingUrgency) << "hidden, it rests until it shows again";
    control.mAlwaysRunTask = true;
    EXPECT_FLOAT_EQ(control.GetUrgency(gFakeNow), 0.99f);

    // Attaching starts the task; a run of a shown element draws it and stamps the run.
    control.SetVisible(true);
    control.AttachToContainer(nullptr);
    EXPECT_TRUE(control.IsActive());
    control.Run();
    EXPECT_EQ(BackBufferPixel(15, 15), kRed);
    EXPECT_FALSE(control.NeedsRedraw());
    EXPECT_EQ(control.mLastRunTime.load(), 5000u);
    control.DetachFromContainer(nullptr);
    EXPECT_FALSE(control.IsActive());
    platform::SetMillisecondClockForTesting(nullptr);
}

// A shown element with nothing to draw rests in the scheduler; its redraw flag, its visible flag
// raised while a redraw waits, and a redraw asked for from another thread each bring it back, and it
// draws at that tick. Hidden, it draws nothing however often it is asked to redraw.
TEST_F(GUIElementTest, ARestingTaskElementDrawsOnceARedrawOrItsShowingWakesIt) {
    platform::SetMillisecondClockForTesting(&FakeClock);
    gFakeNow = 5000;
    ProbeControl control(10, 10, 20, 20, kRed);
    control.AttachToContainer(nullptr);
    gFakeNow += 100;
    gTaskScheduler.Tick();
    const auto blank = [] { FillRectWithColour(CBigRect(10, 30, 10, 30), kBlue); };
    struct Case {
        const char* what;
        std::function<void()> wake;
    } cases[] = {
        {"the redraw flag", [&] { control.SetNeedsRedraw(true); }},
        {"shown while a redraw waits",
         [&] {
             control.SetVisibleFlag(false);
             control.SetNeedsRedraw(true);
             gFakeNow += 100;
             gTaskScheduler.Tick();
             EXPECT_EQ(BackBufferPixel(15, 15), kBlue) << "hidden, it does not draw";
             EXPECT_TRUE(control.IsResting());
             control.SetVisibleFlag(true);
         }},
        {"another thread's request", [&] { std::thread([&] { control.RequestRedraw(); }).join(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gFakeNow += 100;
        gTaskScheduler.Tick();
        ASSERT_TRUE(control.IsResting());
        blank();
        c.wake();
        gFakeNow += 100;
        gTaskScheduler.Tick();
        EXPECT_EQ(BackBufferPixel(15, 15), kRed);
    }
    control.DetachFromContainer(nullptr);
    EXPECT_FALSE(gTaskScheduler.Contains(&control));
    platform::SetMillisecondClockForTesting(nullptr);
}

TEST_F(GUIElementTest, ChildrenRepaintingTheBackgroundDuringTheDrawAreAllDrawn) {
    // Each probe repaints its parent's background under itself as it draws, as a blended image does.
    class Repainting : public Probe {
    public:
        using Probe::Probe;
        void Draw() override {
            PaintParentBackground(nullptr);
            Probe::Draw();
        }
    };
    CGUILayoutContainer container;
    container.SetBounds(0, 0, 300, 200);
    container.mHasBackground = true;
    container.mBackgroundColor = kBlue;
    Repainting first(10, 10, 20, 20, kRed), second(40, 10, 20, 20, kGreen), third(70, 10, 20, 20, kRed);
    for (Probe* probe : {&first, &second, &third}) container.AddChild(probe);
    container.AttachToContainer(nullptr);
    container.Draw();
    EXPECT_EQ(BackBufferPixel(15, 15), kRed);
    EXPECT_EQ(BackBufferPixel(45, 15), kGreen);
    EXPECT_EQ(BackBufferPixel(75, 15), kRed);
    // The others repainted only under themselves: the first is not left marked as standing on a
    // fresh background, which would have it blend onto itself when it next draws alone.
    EXPECT_FALSE(first.mFullRedraw);
    container.DetachFromContainer(nullptr);
}

TEST_F(GUIElementTest, PixelBufferIsThePrivateBitmapsOrTheDrawTargetsAtTheElement) {
    Probe probe(10, 20, 30, 40);
    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    ASSERT_TRUE(probe.GetPixelBuffer(pixels, stride));
    EXPECT_EQ(stride, gBackBuffer->mStride);
    EXPECT_EQ(pixels, gBackBuffer->mPixels + 20 * stride + 10);

    auto* bitmap = new CGUIBitmap(probe.GetRect());
    probe.SetPrivateBitmap(bitmap);
    ASSERT_TRUE(probe.GetPixelBuffer(pixels, stride));
    EXPECT_EQ(pixels, bitmap->mPixels);
    EXPECT_EQ(stride, bitmap->mStride);
    // The bitmap follows every move and resize.
    probe.MoveTo(50, 60);
    EXPECT_FALSE(bitmap->mRect.Differs(CBigRect(60, 100, 50, 80)));
    probe.SetSize(12, 8);
    EXPECT_FALSE(bitmap->mRect.Differs(CBigRect(60, 68, 50, 62)));
    EXPECT_EQ(bitmap->mFrameWidth, 12);
    EXPECT_EQ(bitmap->mFrameHeight, 8);
}

TEST_F(GUIElementTest, OneOverviewAsksForARedrawWhenItLeavesTheLayout) {
    for (const char16_t* name : {u"Buffer Overview C", u"Buffer Overview B"}) {
        Probe probe(1, 1, 5, 5);
        probe.SetName(name);
        probe.AttachToContainer(nullptr);
        probe.SetNeedsRedraw(false);
        probe.DetachFromContainer(nullptr);
        EXPECT_EQ(probe.NeedsRedraw(), name[16] == u'C');
    }
}
