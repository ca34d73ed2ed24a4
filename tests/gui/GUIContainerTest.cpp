/*
 * Checks how a container answers for its children: which child a point hits, who gets the mouse
 * and drag calls, and what visibility, attachment and MIDI queries return. The fixture puts two
 * overlapping probes into one container, and each probe keeps the names of the calls that reach it
 * as a list of strings. A test drives the container and then compares those lists or the back
 * buffer. Clearing an entry in mForward makes the container answer that query as a plain element
 * instead, which several tests use as the contrast.
 */
#include "../support/BusSpy.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "gui/GUIContainer.h"
#include "gui/GUILayoutContainer.h"
#include "gui/InputState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

class GUIContainerTest : public ::testing::Test {
protected:
    // The bounds are given as top, bottom, left, right, so the canvas is 300 wide and 200 high.
    // Left is added before right, and the hit and paint tests depend on that order.
    void SetUp() override {
        InitCanvas(CBigRect(0, 200, 0, 300));
        container.AddChild(&left);
        container.AddChild(&right);
    }
    // Messages still waiting in the queue are dropped here, so that none is delivered during a
    // later test.
    void TearDown() override {
        FreeCanvas();
        DiscardPostedMessages();
    }

    CGUIContainer container;
    // Overlapping between x 40 and 60.
    Probe left{0, 0, 60, 50, 0xFF0000};
    // Covers x 40 to 99, so x 10 meets left alone, 50 both probes, 80 right alone and 150 neither.
    // The tests pick their points from these four zones.
    Probe right{40, 0, 60, 50, 0x00FF00};
};

}  // namespace

TEST_F(GUIContainerTest, EmptyContainerAnswersFromNoChildren) {
    CGUIContainer empty;
    empty.SetVisible(true);
    EXPECT_FALSE(empty.HitTest(0, 0));
    // SetVisible(true) has no effect on this answer, because the query goes to the children and
    // there are none.
    EXPECT_FALSE(empty.IsVisible());
    EXPECT_FALSE(empty.NeedsRedraw());
    EXPECT_FALSE(empty.IsAttached());
    EXPECT_FALSE(empty.IsEditing());
    EXPECT_EQ(empty.ElementAt(0, 0), nullptr);
}

TEST_F(GUIContainerTest, EarlierVisibleChildWinsTheHit) {
    struct Case {
        int32_t x;
        bool hideLeft;
        CGUIElement* expected;
    } cases[] = {
        {10, false, &left}, {50, false, &left}, {80, false, &right},
        {50, true, &right},   // a hidden child is skipped although its HitTest holds
        {10, true, nullptr},  // and nothing else is there
        {150, false, nullptr},
    };
    for (const Case& c : cases) {
        left.SetVisible(!c.hideLeft);
        EXPECT_EQ(container.FindChildAt(c.x, 10), c.expected) << c.x;
        // HitTest does not look at visibility: at x 10 with left hidden no child is found, yet the
        // point still counts as hit. The two rectangles together end at x 99, hence the comparison
        // with 100.
        EXPECT_EQ(container.HitTest(c.x, 10), c.x < 100) << c.x;
    }
}

// At x 50 both probes lie under the point. The pixel is right's, while the hit test above gives
// the same spot to left, so paint order and hit order run in opposite directions.
TEST_F(GUIContainerTest, LaterChildrenPaintOverEarlierOnes) {
    container.Draw();
    EXPECT_EQ(BackBufferPixel(50, 10), 0x00FF00u);
    EXPECT_EQ(BackBufferPixel(10, 10), 0xFF0000u);
}

TEST_F(GUIContainerTest, ThePressedChildGetsTheDragAndTheReleaseWithNoModifiers) {
    container.OnMouseDown(50, 10, kModifierShift);
    container.OnMouseDrag(250, 150);
    // The point is outside both probes, so the release can reach left only through the capture
    // made by the press.
    container.OnMouseUp(250, 150, kModifierShift | 0x4000);
    EXPECT_EQ(left.mCalls.calls, (Calls{"down", "drag", "up"}));
    EXPECT_EQ(left.mCalls.lastModifiers, 0);
    EXPECT_TRUE(right.mCalls.calls.empty());
    // The release ended the capture.
    container.OnMouseDrag(50, 10);
    // The drag point lies over left, so a count that stays at 3 can come only from the ended
    // capture.
    EXPECT_EQ(left.mCalls.calls.size(), 3u);
}

TEST_F(GUIContainerTest, PressOutsideEveryChildCapturesNothing) {
    EXPECT_FALSE(container.OnMouseDown(150, 10, 0));
    EXPECT_EQ(container.GetCapturedChild(), nullptr);
    // The point is over left, but a drag goes to the captured child and is not hit-tested again.
    EXPECT_FALSE(container.OnMouseDrag(10, 10));
    EXPECT_FALSE(container.OnMouseUp(10, 10, 0));
    EXPECT_TRUE(left.mCalls.calls.empty());
    EXPECT_TRUE(right.mCalls.calls.empty());
}

// Removing a child has to drop the capture too; otherwise the container would send the release to
// an element that it no longer holds.
TEST_F(GUIContainerTest, RemovedCapturedChildGetsNoRelease) {
    container.OnMouseDown(10, 10, 0);
    container.RemoveChild(&left);
    container.OnMouseUp(10, 10, 0);
    EXPECT_EQ(left.mCalls.calls, (Calls{"down"}));
    EXPECT_TRUE(right.mCalls.calls.empty());
}

TEST_F(GUIContainerTest, HidingForwardsToTheChildrenOnly) {
    // Read before hiding, so the test needs no assumption about the flag's initial value.
    const bool ownFlag = container.mVisible;
    container.Hide();
    EXPECT_FALSE(left.IsVisible());
    EXPECT_FALSE(right.IsVisible());
    EXPECT_FALSE(container.IsVisible());
    EXPECT_EQ(container.mVisible, ownFlag);
    // With the flag cleared the container answers from its own flag.
    container.mForward[CGUIContainer::kForwardIsVisible] = false;
    EXPECT_EQ(container.IsVisible(), ownFlag);
}

// The second argument is the sibling to follow, and null means the front. From left, right, third
// the first call gives third, left, right; the second gives left, third, right. With a sibling
// that is not in the container the child is taken out and the call returns false.
TEST_F(GUIContainerTest, InsertChildMovesOrTakesOut) {
    Probe third(0, 0, 1, 1);
    container.AddChild(&third);
    EXPECT_FALSE(container.AddChild(&left));  // already a child: keeps its place
    EXPECT_TRUE(container.InsertChild(&third, nullptr));
    EXPECT_EQ(container.GetChildren().At(0), &third);
    EXPECT_TRUE(container.InsertChild(&third, &left));
    EXPECT_EQ(container.GetChildren().At(1), &third);
    Probe stranger(0, 0, 1, 1);
    EXPECT_FALSE(container.InsertChild(&third, &stranger));
    EXPECT_FALSE(container.HasChild(&third));
    EXPECT_EQ(container.GetChildren().Count(), 2);
}

TEST_F(GUIContainerTest, DragTrackingCrossesChildrenAndEndsAtTheDrop) {
    right.mAcceptsDrop = true;
    container.OnDragEnter(nullptr, 10, 10);
    container.OnDragOver(nullptr, 20, 10);
    // Crossing from x 20 to x 80 makes one call do three things: left gets its leave, then right
    // gets enter and over.
    container.OnDragOver(nullptr, 80, 10);
    EXPECT_EQ(left.mCalls.calls, (Calls{"enter", "over", "leave"}));
    EXPECT_EQ(right.mCalls.calls, (Calls{"enter", "over"}));
    EXPECT_EQ(container.GetDragTarget(), &right);
    EXPECT_TRUE(container.Drop(nullptr, 80, 10));
    // The target gets its leave before the drop itself, and the container forgets it, so the next
    // drag starts without a target.
    EXPECT_EQ(right.mCalls.calls, (Calls{"enter", "over", "leave", "drop"}));
    EXPECT_EQ(container.GetDragTarget(), nullptr);

    // A child that refuses the payload never becomes the target.
    left.mCalls.calls.clear();
    left.mAcceptsDrop = false;
    container.OnDragOver(nullptr, 10, 10);
    EXPECT_TRUE(left.mCalls.calls.empty());
    EXPECT_EQ(container.GetDragTarget(), nullptr);
    EXPECT_FALSE(container.Drop(nullptr, 10, 10));
}

TEST_F(GUIContainerTest, ClearedForwardingFlagsGiveTheElementBehaviour) {
    struct Case {
        CGUIContainer::ForwardFlag flag;
        bool (*check)(CGUIContainer&);
    } cases[] = {
        {CGUIContainer::kForwardElementAt, [](CGUIContainer& c) { return c.ElementAt(10, 10) == &c; }},
        {CGUIContainer::kForwardHitTest, [](CGUIContainer& c) { return !c.HitTest(10, 10); }},
        {CGUIContainer::kForwardMouseDown, [](CGUIContainer& c) { return !c.OnMouseDown(10, 10, 0); }},
    };
    for (const Case& c : cases) {
        container.mForward[c.flag] = false;
        EXPECT_TRUE(c.check(container)) << c.flag;
        // Set back so that each case runs with a single flag cleared.
        container.mForward[c.flag] = true;
    }
    EXPECT_TRUE(left.mCalls.calls.empty());
}

// The children get the outer container as their parent, not the one that holds them. IsAttached is
// answered from the children as well, which is why it is true while the container's own mAttached
// stays false.
TEST_F(GUIContainerTest, AttachForwardsTheContainersParentToTheChildren) {
    CGUILayoutContainer parent;
    container.AttachToContainer(&parent);
    EXPECT_EQ(left.GetParent(), &parent);
    EXPECT_TRUE(container.IsAttached());
    EXPECT_FALSE(container.mAttached);
    container.DetachFromContainer(nullptr);
    EXPECT_FALSE(left.IsAttached());
}

TEST_F(GUIContainerTest, PlainContainerIsNoMidiLearnTarget) {
    // The spy has to exist before the container does, because both messages are sent during
    // construction.
    BusSpy spy({kRegisterGUIMIDIAssignableControl, kDeregisterGUIMIDIAssignableControl});
    auto* plain = new CGUIContainer;
    // The message carries the address of the MIDI control base as an integer. The cast to that
    // base comes first, since a base can lie at another address than the whole object.
    const auto self = reinterpret_cast<intptr_t>(static_cast<CGUIMIDIAssignableControl*>(plain));
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kRegisterGUIMIDIAssignableControl, kDeregisterGUIMIDIAssignableControl}));
    EXPECT_EQ(spy.LastP(kRegisterGUIMIDIAssignableControl), self);
    EXPECT_EQ(spy.LastP(kDeregisterGUIMIDIAssignableControl), self);
    EXPECT_FALSE(plain->mMidiAssignable);
    delete plain;
}

TEST_F(GUIContainerTest, MidiControlAtAsksTheChildUnderThePoint) {
    CGUIContainer panel;
    ProbeControl knob(0, 0, 20, 20);
    Probe label(20, 0, 20, 20);
    panel.AddChild(&knob);
    panel.AddChild(&label);
    CGUIMIDIAssignableControl* found = nullptr;
    EXPECT_TRUE(panel.MidiControlAt(5, 5, found, false));
    EXPECT_EQ(found, &knob);
    // Over a child that is no control, the container answers for itself.
    EXPECT_TRUE(panel.MidiControlAt(25, 5, found, false));
    EXPECT_EQ(found, &panel);
    // Cleared because it still holds the panel from the check before, which would hide whether a
    // miss writes to it.
    found = nullptr;
    EXPECT_FALSE(panel.MidiControlAt(100, 5, found, false));
    EXPECT_EQ(found, nullptr);
}
