// The scrolling panel: where its bars, content and corner go, presses in the corner, the frame it
// draws, and the scrolling on its own while a drag rests near an edge of the content; the list box
// panel that fills itself with its rows and takes the keys.
#include "CanvasFixture.h"
#include "ElementProbes.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIPanel.h"
#include "gui/GUIScrollBar.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/LibraryMetrics.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

uint32_t gClock = 0;
uint32_t Clock() { return gClock; }

// Content that takes drops and fills what is in view with one colour.
class Content : public CGUIScrolledWindow {
public:
    bool CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) override { return mAcceptsDrop; }
    void DrawContent(const CBigRect& view) override { FillRectWithColour(view, 0x203040); }
    bool mAcceptsDrop = true;
};

struct Edges {
    int32_t left, top, right, bottom;
    bool operator==(const Edges&) const = default;
};
Edges EdgesOf(const CBigRect& r) { return {r.left, r.top, r.right, r.bottom}; }
std::ostream& operator<<(std::ostream& out, const Edges& e) {
    return out << "(" << e.left << "," << e.top << "," << e.right << "," << e.bottom << ")";
}

class PanelTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        DiscardPostedMessages();
        InitThreadStamp(gTaskScheduler);
        gClock = 20000;
        platform::SetMillisecondClockForTesting(&Clock);
        InitLibraryTextMetrics();
    }
    void TearDown() override {
        panel.reset();
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    // A panel at (0, 0) with a vertical bar (and a horizontal one when asked) over content of the
    // given height.
    CGUIPanel& MakePanel(int32_t width, int32_t height, bool horizontal, int32_t contentHeight = 1000) {
        panel = std::make_unique<CGUIPanel>(CBigRect(0, height, 0, width));
        panel->AddVerticalScrollBar();
        panel->SetHorizontalScrollBar(horizontal);
        content.mViewport = CBigRect();
        content.SetBounds(0, 0, width, contentHeight);
        panel->SetContent(&content);
        return *panel;
    }
    int32_t ContentTop() const { return content.GetRect().top; }
    // The cursor where a drag enters and rests.
    void DragTo(CGUIDragonDrop& drag, int32_t x, int32_t y) {
        window.cursorX = x;
        window.cursorY = y;
        panel->OnDragEnter(&drag, x, y);
        panel->OnDragOver(&drag, x, y);
    }
    void RunTask() {
        ++gClock;
        ASSERT_GT(panel->GetUrgency(gClock), 0.0f);
        panel->Run();
    }

    Content content;
    std::unique_ptr<CGUIPanel> panel;
};

}  // namespace

TEST_F(PanelTest, BarsContentAndCornerTakeTheirPlaces) {
    Probe corner(0, 0, 12, 15);
    struct Case {
        const char* what;
        bool horizontal, withCorner;
        Edges content, vertical, horizontalBar;
    };
    const Case cases[] = {
        {"both bars", true, false, {1, 1, 288, 188}, {288, 0, 300, 188}, {0, 188, 288, 200}},
        {"vertical bar only", false, false, {1, 1, 288, 199}, {288, 0, 300, 200}, {}},
        {"both bars and a corner", true, true, {1, 1, 288, 188}, {288, 15, 300, 188}, {0, 188, 288, 200}},
    };
    for (const Case& c : cases) {
        CGUIPanel& p = MakePanel(300, 200, c.horizontal);
        if (c.withCorner) p.SetCornerElement(&corner);
        EXPECT_EQ(EdgesOf(p.GetContentRect()), c.content) << c.what;
        EXPECT_EQ(EdgesOf(content.GetViewRect()), c.content) << c.what;
        EXPECT_EQ(EdgesOf(p.GetVerticalBar()->GetRect()), c.vertical) << c.what;
        if (c.horizontal) {
            EXPECT_EQ(EdgesOf(p.GetHorizontalBar()->GetRect()), c.horizontalBar) << c.what;
        }
        EXPECT_EQ(p.GetHorizontalBar() != nullptr, c.horizontal) << c.what;
        EXPECT_EQ(content.mVerticalBar, p.GetVerticalBar()) << c.what;
        EXPECT_EQ(p.GetVerticalBar()->mTarget, &content) << c.what;
    }
    // The corner element sits over the vertical bar.
    EXPECT_EQ(corner.GetRect().left, 288);
    EXPECT_EQ(corner.GetRect().top, 0);

    // Moved, everything follows; the content keeps its place under the view.
    panel->MoveTo(50, 40);
    EXPECT_EQ(EdgesOf(panel->GetContentRect()), (Edges{51, 41, 338, 228}));
    EXPECT_EQ(EdgesOf(panel->GetVerticalBar()->GetRect()), (Edges{338, 55, 350, 228}));
    EXPECT_EQ(ContentTop(), 41);
    EXPECT_EQ(corner.GetRect().left, 338);

    // Without the horizontal bar the vertical bar and the content reach down to the frame again.
    panel->SetHorizontalScrollBar(false);
    EXPECT_EQ(panel->GetHorizontalBar(), nullptr);
    EXPECT_EQ(content.mHorizontalBar, nullptr);
    EXPECT_EQ(panel->GetVerticalBar()->GetRect().bottom, 240);
    EXPECT_EQ(content.GetViewRect().bottom, 239);
}

TEST_F(PanelTest, APressInTheCornerGoesToTheCornerElement) {
    Probe corner(0, 0, 12, 15);
    CGUIPanel& p = MakePanel(300, 200, true);
    p.SetCornerElement(&corner);
    ASSERT_EQ(LibraryHeaderHeight(), 15);
    struct Case {
        int32_t x, y;
        bool toCorner;
    };
    for (const Case& c : {Case{288, 0, true}, Case{299, 14, true}, Case{293, 15, false}, Case{287, 5, false}}) {
        EXPECT_TRUE(p.HitTest(c.x, c.y)) << c.x << "," << c.y;
        EXPECT_EQ(p.FindChildAt(c.x, c.y) == &p, c.toCorner) << c.x << "," << c.y;
    }
    EXPECT_TRUE(p.OnMouseDown(288, 0, 0));
    p.OnMouseUp(288, 0, 0);
    EXPECT_TRUE(p.OnDoubleClick(299, 14, 0));
    p.OnMouseUp(299, 14, 0);
    EXPECT_EQ(corner.mCalls.calls, (std::vector<std::string>{"down", "double"}));
    EXPECT_EQ(ContentTop(), 1);

    // Just below the corner a press goes to the bar, whose track pages the content.
    EXPECT_FALSE(p.OnMouseDown(293, 150, 0));
    p.OnMouseUp(293, 150, 0);
    EXPECT_LT(ContentTop(), 1);
    EXPECT_EQ(corner.mCalls.calls.size(), 2u);
}

TEST_F(PanelTest, TheFrameIsDrawnInsideThePanelInTheTrackColour) {
    FillAll(0, 0, 0);
    const uint32_t track = GetThemeColor(kRGBScrollBarTrackColor) & 0xFFFFFF;
    // A vertical bar only: the frame closes at the bottom; and with both bars.
    for (bool horizontal : {false, true}) {
        CGUIPanel& p = MakePanel(150, 100, horizontal, 300);
        p.MoveTo(20, 10);
        BeginDrawToTarget();
        p.Draw();
        EndDrawToTarget();
        EXPECT_EQ(PixelOf(gBackBuffer, 20, 50), track) << "left edge";
        EXPECT_EQ(PixelOf(gBackBuffer, 60, 10), track) << "top edge";
        EXPECT_EQ(PixelOf(gBackBuffer, 21, 11), 0x203040u) << "content";
        if (horizontal) {
            EXPECT_EQ(PixelOf(gBackBuffer, 165, 105), track) << "where the bars meet";
        } else {
            EXPECT_EQ(PixelOf(gBackBuffer, 60, 109), track) << "bottom edge";
        }
        // Nothing right of or below the panel.
        EXPECT_EQ(PixelOf(gBackBuffer, 170, 50), 0u);
        EXPECT_EQ(PixelOf(gBackBuffer, 60, 110), 0u);
    }
}

TEST_F(PanelTest, ADragRestingNearTheTopScrollsTowardsItUntilTheStart) {
    MakePanel(300, 200, true);
    panel->GetVerticalBar()->ScrollBy(0, -2000);  // to the end
    const int32_t end = ContentTop();
    ASSERT_EQ(end, 188 - 1000);
    EXPECT_LT(panel->GetUrgency(gClock), 0.0f) << "idle before a drag";

    CGUIDragonDrop drag(nullptr);
    drag.mKind = CGUIDragonDrop::kLibraryTracks;
    DragTo(drag, 100, 11);  // 10 pixels below the content's top
    EXPECT_TRUE(panel->IsAutoScrollEnabled());
    // (The content's own step for a drag near its edge comes first.)
    int32_t expected = ContentTop();
    // Each run moves the content down by 32 - 10 pixels until its top reaches the view's top.
    while (expected < 1) {
        RunTask();
        expected = std::min(expected + 22, 1);
        ASSERT_EQ(ContentTop(), expected);
        EXPECT_TRUE(panel->IsAutoScrollArmed());
    }
    RunTask();
    EXPECT_EQ(ContentTop(), 1);
    EXPECT_FALSE(panel->IsAutoScrollArmed()) << "nothing moved: disarmed";

    // Leaving ends it: the task is idle again.
    panel->OnDragLeave(&drag, 100, 11);
    EXPECT_LT(panel->GetUrgency(gClock), 0.0f);
}

TEST_F(PanelTest, AutoScrollWaitsForTheHoverDelayAndOnlyScrollsNearAnEdge) {
    MakePanel(300, 200, true);
    CGUIDragonDrop drag(nullptr);
    drag.mKind = CGUIDragonDrop::kFiles;
    panel->mHoverDelay = 400;
    DragTo(drag, 100, 183);  // 5 pixels above the content's bottom
    const int32_t rested = ContentTop();
    for (int i = 0; i < 3; ++i) {
        gClock += 150;
        panel->Run();
        // 450 ms after the drag came: armed at the third run, which scrolled 32 - 5 pixels up.
        EXPECT_EQ(ContentTop(), i < 2 ? rested : rested - 27) << i;
    }
    EXPECT_TRUE(panel->IsAutoScrollArmed());

    // A pointer that moves restarts the wait; one in the middle of the content never scrolls.
    panel->OnMouseDown(100, 100, 0);
    EXPECT_FALSE(panel->IsAutoScrollArmed());
    panel->OnMouseUp(100, 100, 0);
    window.cursorY = 100;
    for (int i = 0; i < 5; ++i) {
        gClock += 500;
        panel->Run();
    }
    EXPECT_EQ(ContentTop(), rested - 27);
    EXPECT_FALSE(panel->IsAutoScrollArmed());

    // Without a readable cursor the auto-scroll stops.
    window.cursorReadable = false;
    panel->Run();
    EXPECT_FALSE(panel->IsAutoScrollEnabled());
}

TEST_F(PanelTest, WhatAutoScrollsDependsOnTheDragAndTheContent) {
    struct Case {
        const char* what;
        int32_t kind, x, y;
        bool accepts;
        int32_t dx, dy;
    };
    // The content starts scrolled to the middle on both axes.
    const Case cases[] = {
        {"tracks near the top", CGUIDragonDrop::kLibraryTracks, 100, 11, true, 0, 22},
        {"kind 1 near the top", 1, 100, 11, true, 0, 0},
        {"kind 1 near the left", 1, 11, 100, true, 22, 0},
        {"near the right", CGUIDragonDrop::kFiles, 278, 100, true, -22, 0},
        {"content refuses the drop", CGUIDragonDrop::kFiles, 100, 11, false, 0, 0},
    };
    for (const Case& c : cases) {
        MakePanel(300, 200, true);
        content.SetBounds(1, 1, 1000, 1000);
        panel->GetVerticalBar()->ScrollBy(0, -400);
        panel->GetHorizontalBar()->ScrollBy(-400, 0);
        content.mAcceptsDrop = c.accepts;
        CGUIDragonDrop drag(nullptr);
        drag.mKind = c.kind;
        DragTo(drag, c.x, c.y);
        const CBigRect before = content.GetRect();
        ++gClock;
        panel->Run();
        EXPECT_EQ(content.GetRect().left - before.left, c.dx) << c.what;
        EXPECT_EQ(content.GetRect().top - before.top, c.dy) << c.what;
        content.mAcceptsDrop = true;
    }
}

TEST_F(PanelTest, ListBoxPanelFillsItselfWithRowsAndTakesTheKeys) {
    CGUIListBoxScrollable lists;
    CGUIListBox& list = lists.GetListBox();
    for (const char16_t* text : {u"One", u"Two", u"Three"})
        list.mItems.PushBack(new CGUIListBoxItem(text, kRGBFocusSelectedText, kRGBUnselectedText));
    const std::u16string_view names[] = {u"id", u"min_width", u"min_height", u"midi_assign"};
    const std::u16string_view values[] = {u"Some List Box", u"240", u"160", u"true"};
    lists.ApplyXmlAttributes(4, names, values);
    EXPECT_EQ(std::u16string(lists.GetName()), u"Some List Box");
    EXPECT_TRUE(lists.mMidiAssignable);
    EXPECT_EQ(lists.GetLayoutWidth(), 240);
    EXPECT_EQ(lists.GetLayoutHeight(), 160);

    lists.MoveTo(10, 20);
    // The rows cover the whole view left of the bar, however few they are.
    const CBigRect view = list.GetViewRect();
    EXPECT_EQ(EdgesOf(view), (Edges{11, 21, 238, 179}));
    EXPECT_EQ(EdgesOf(list.GetRect()), EdgesOf(view)) << "a list that fits does not scroll";
    // A longer list scrolls.
    for (int i = 0; i < 20; ++i)
        list.mItems.PushBack(new CGUIListBoxItem(u"More", kRGBFocusSelectedText, kRGBUnselectedText));
    list.UpdateContentSize();
    EXPECT_EQ(list.GetRect().bottom - list.GetRect().top, 23 * CGUIListBox::kRowHeight);
    EXPECT_TRUE(lists.OnVerticalScroll(20, 30, -32));
    EXPECT_EQ(list.GetRect().top, view.top - 32);
    EXPECT_EQ(lists.GetVerticalBar()->mTarget, &list);

    EXPECT_TRUE(lists.OnKeyDown(keycode::kDown, 0, nullptr));
    EXPECT_TRUE(lists.OnKeyDown(keycode::kDown, 0, nullptr));
    EXPECT_EQ(list.GetSelectedIndex(), 1);
    EXPECT_FALSE(lists.OnChar(u'a', 0, u"a")) << "not editing";

    // Attached, the panel counts as attached and its list box draws itself.
    lists.AttachToContainer(nullptr);
    EXPECT_TRUE(lists.IsAttached());
    EXPECT_TRUE(list.IsAttached());
    lists.DetachFromContainer(nullptr);
    EXPECT_FALSE(lists.IsAttached());
    // Hidden while away, it stays hidden when it comes back, and its list box with it.
    lists.SetVisible(false);
    lists.AttachToContainer(nullptr);
    EXPECT_FALSE(lists.mVisible);
    EXPECT_FALSE(list.IsVisible());
    lists.DetachFromContainer(nullptr);
}
