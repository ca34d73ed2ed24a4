// The scroll bar over a scrolled window: the thumb from the content and back, the content kept
// against the view, scrolling a range into view, presses on the thumb, the track and the arrows with
// their repeat on a fake clock, and the drawn bar.
#include "CanvasFixture.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/LibraryMetrics.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t gNow = 0;
uint32_t Clock() { return gNow; }

constexpr int32_t kTrackLength = 200;

class ScrollBarTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        DiscardPostedMessages();
        InitThreadStamp(gTaskScheduler);
        gNow = 50000;
        platform::SetMillisecondClockForTesting(&Clock);
        // A 100-pixel view over 400 pixels of content, both starting at the window's top.
        content.SetBounds(0, 0, 100, 400);
        content.mViewport = CBigRect(0, 100, 0, 100);
    }
    void TearDown() override {
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    // A vertical bar right of the view whose track is 200 pixels long.
    CGUIScrollBar& VerticalBar() {
        bar = std::make_unique<CGUIScrollBar>(CBigRect(0, 100, 100, 112), CGUIScrollBar::kVertical);
        bar->mTarget = &content;
        bar->SetSize(12, kTrackLength + 2 * CGUIScrollBar::kEndZone + bar->mStartArrowSize + bar->mEndArrowSize);
        bar->UpdateThumb();
        return *bar;
    }
    static int32_t Length(const CBigRect& r) { return r.bottom - r.top; }
    int32_t Top() const { return content.GetRect().top; }

    CGUIScrolledWindow content;
    std::unique_ptr<CGUIScrollBar> bar;
};

}  // namespace

TEST_F(ScrollBarTest, ThumbShowsTheVisiblePartOfTheContent) {
    CGUIScrollBar& b = VerticalBar();
    ASSERT_EQ(Length(b.mTrack), kTrackLength);
    // The skin's 14-pixel arrows sit together at the bottom, the end arrow last.
    EXPECT_EQ(b.mStartArrowSize, 14);
    EXPECT_EQ(b.mEndArrow.bottom, b.GetRect().bottom);
    EXPECT_EQ(b.mStartArrow.bottom, b.mEndArrow.top - 1);
    struct Case {
        int32_t scroll, thumbOffset;
    };
    // 100 of 400 pixels: a quarter of the track; the free track (150) maps the scroll range (300).
    for (const Case& c : {Case{0, 0}, Case{150, 75}, Case{300, 150}}) {
        b.ScrollBy(0, -c.scroll - Top());
        EXPECT_EQ(Top(), -c.scroll);
        EXPECT_EQ(Length(b.mThumb), 50) << c.scroll;
        EXPECT_EQ(b.mThumb.top - b.mTrack.top, c.thumbOffset) << c.scroll;
        EXPECT_EQ(b.mThumb.left, b.GetRect().left + 1);
        EXPECT_EQ(b.mThumb.right, b.GetRect().right - 1);
    }

    // Content no taller than the view fills the track.
    content.SetBounds(0, 0, 100, 80);
    b.UpdateThumb();
    EXPECT_EQ(b.mThumb.top, b.mTrack.top);
    EXPECT_EQ(b.mThumb.bottom, b.mTrack.bottom);
}

TEST_F(ScrollBarTest, ContentNeverScrollsPastEitherEnd) {
    CGUIScrollBar& b = VerticalBar();
    struct Case {
        int32_t dy, top;
    };
    for (const Case& c : {Case{-150, -150}, Case{-1000, -300}, Case{40, -260}, Case{1000, 0}}) {
        b.ScrollBy(0, c.dy);
        EXPECT_EQ(Top(), c.top) << c.dy;
        EXPECT_EQ(Length(content.GetRect()), 400);
    }

    // Content moved out of place by its owner comes back when the thumb is updated: past the end it
    // ends at the view's end, below the start it starts there, and short content stays at the start.
    struct Moved {
        int32_t top, height, clamped;
    };
    for (const Moved& m : {Moved{-350, 400, -300}, Moved{30, 400, 0}, Moved{-20, 60, 0}}) {
        content.SetBounds(0, m.top, 100, m.height);
        b.UpdateThumb();
        EXPECT_EQ(Top(), m.clamped) << m.top << " " << m.height;
        b.ScrollBy(0, -10);
        EXPECT_EQ(Top(), m.height > 100 ? std::max(m.clamped - 10, 100 - m.height) : 0);
    }
}

TEST_F(ScrollBarTest, OpenEndLeavesAGapAtTheRight) {
    for (bool open : {false, true}) {
        content.SetBounds(-350, 0, 400, 100);  // right edge at 50, left of the view's 100
        CGUIScrollBar b(CBigRect(100, 112, 0, 100), CGUIScrollBar::kHorizontal);
        b.mTarget = &content;
        b.mOpenEnd = open;
        b.SetSize(kTrackLength + 2 * CGUIScrollBar::kEndZone + b.mStartArrowSize + b.mEndArrowSize, 12);
        b.UpdateThumb();
        ASSERT_EQ(b.mTrack.right - b.mTrack.left, kTrackLength);
        // Without the open end the right edges meet; with it the content stays and the thumb counts
        // the content as reaching the view's edge (450 pixels: 100 x 200 / 450 = 44).
        EXPECT_EQ(content.GetRect().left, open ? -350 : -300) << open;
        EXPECT_EQ(b.mThumb.right - b.mThumb.left, open ? 44 : 50) << open;
        EXPECT_EQ(b.mThumb.right, b.mTrack.right) << open;
    }
}

TEST_F(ScrollBarTest, RangesComeIntoView) {
    CGUIScrollBar& b = VerticalBar();
    struct Case {
        const char* what;
        bool center;
        int32_t startTop, a, b, top;
    };
    for (const Case& c : {
             Case{"below the view", false, 0, 150, 170, -70},
             Case{"above the view", false, -150, -20, 10, -130},
             Case{"already in view", false, -150, 10, 90, -150},
             Case{"taller than the view ends at the bottom", false, 0, 50, 250, -150},
             Case{"over both edges, both moves from the start", false, -150, -10, 150, -200},
             Case{"centred", true, 0, 200, 240, -170},
             Case{"centred past the end is held", true, 0, 380, 400, -300},
             Case{"centred in place", true, -100, 40, 60, -100},
         }) {
        b.ScrollBy(0, c.startTop - Top());
        ASSERT_EQ(Top(), c.startTop) << c.what;
        if (c.center)
            b.CenterOn(c.a, c.b);
        else
            b.EnsureVisible(c.a, c.b);
        EXPECT_EQ(Top(), c.top) << c.what;
        EXPECT_EQ(Length(content.GetRect()), 400) << c.what;
        EXPECT_TRUE(b.NeedsRedraw()) << c.what;
    }
}

TEST_F(ScrollBarTest, DraggingTheThumbMovesTheContent) {
    CGUIScrollBar& b = VerticalBar();
    // 3 pixels above the thumb's drawn top still grabs it.
    const int32_t x = b.mThumb.left + 4;
    const int32_t y = b.mThumb.top - 3;
    EXPECT_FALSE(b.OnMouseDown(x, y, 0));
    ASSERT_TRUE(b.mDraggingThumb);
    // 25 of 150 free track pixels: 50 of 300 content pixels.
    EXPECT_TRUE(b.OnMouseDrag(x, y + 25));
    EXPECT_EQ(Top(), -50);
    EXPECT_EQ(b.mThumb.top - b.mTrack.top, 25);
    // Far beyond the track the thumb stops at its end and the content at its end.
    EXPECT_TRUE(b.OnMouseDrag(x, y + 1000));
    EXPECT_EQ(Top(), -300);
    EXPECT_EQ(b.mThumb.bottom, b.mTrack.bottom);
    EXPECT_FALSE(b.OnMouseUp(x, y + 1000, 0));
    EXPECT_FALSE(b.OnMouseDrag(x, y));
    EXPECT_EQ(Top(), -300);

    // The right button is ignored.
    b.OnMouseDown(x, b.mThumb.top + 5, kModifierRightButton);
    EXPECT_FALSE(b.mDraggingThumb);
}

TEST_F(ScrollBarTest, TrackPressPagesAndRepeatsWhileBeyondTheThumb) {
    CGUIScrollBar& b = VerticalBar();
    const int32_t x = b.mTrack.left + 4;
    const int32_t below = b.mTrack.bottom - 2;
    window.cursorX = x;
    window.cursorY = below;
    b.OnMouseDown(x, below, 0);
    EXPECT_EQ(Top(), -84);  // one view less 16 pixels
    ASSERT_NE(gScrollRepeatTask, nullptr);
    gNow += 501;
    gTaskScheduler.Tick();
    EXPECT_EQ(Top(), -168);

    // On the thumb the paging pauses; the repeat goes on.
    window.cursorY = b.mThumb.top + 2;
    gNow += 176;
    gTaskScheduler.Tick();
    EXPECT_EQ(Top(), -168);
    EXPECT_NE(gScrollRepeatTask, nullptr);

    // The release always ends the repeat.
    b.OnMouseUp(x, below, 0);
    EXPECT_EQ(gScrollRepeatTask, nullptr);
    gNow += 1000;
    gTaskScheduler.Tick();
    EXPECT_EQ(Top(), -168);

    // A press above the thumb pages back.
    b.OnMouseDown(x, b.mTrack.top + 1, 0);
    EXPECT_EQ(Top(), -84);
    b.OnMouseUp(x, b.mTrack.top + 1, 0);
}

TEST_F(ScrollBarTest, HeldArrowRepeatsFasterWithGrowingSteps) {
    content.SetBounds(0, 0, 100, 4000);
    CGUIScrollBar& b = VerticalBar();
    const int32_t x = b.mEndArrow.left + 3;
    const int32_t y = b.mEndArrow.top + 3;
    window.cursorX = x;
    window.cursorY = y;
    b.OnMouseDown(x, y, 0);
    const int32_t firstStep = gLibraryText.fontSize;
    EXPECT_EQ(Top(), -firstStep);
    EXPECT_TRUE(b.mArrowRepeat);

    // Each wait must pass in full (the polling task runs once strictly more than its period has
    // passed); every step is one pixel longer than the one before.
    int32_t step = firstStep;
    for (int32_t wait : {500, 175, 150, 125, 100, 75, 50, 50, 50}) {
        const int32_t before = Top();
        gNow += uint32_t(wait);
        gTaskScheduler.Tick();
        EXPECT_EQ(Top(), before) << "early after " << wait;
        gNow += 1;
        gTaskScheduler.Tick();
        ++step;
        EXPECT_EQ(before - Top(), step) << "after " << wait;
    }

    // Off the arrow the repeat ends at the next tick, without a step.
    window.cursorX = x - 50;
    const int32_t before = Top();
    gNow += 51;
    gTaskScheduler.Tick();
    EXPECT_EQ(Top(), before);
    EXPECT_FALSE(b.mArrowRepeat);
    EXPECT_EQ(gScrollRepeatTask, nullptr);
    b.OnMouseUp(x, y, 0);

    // The start arrow steps back, starting again from the font size.
    b.OnMouseDown(b.mStartArrow.left + 3, b.mStartArrow.top + 3, 0);
    EXPECT_EQ(Top(), before + firstStep);
    b.OnMouseUp(b.mStartArrow.left + 3, b.mStartArrow.top + 3, 0);
}

TEST_F(ScrollBarTest, DrawsTrackThumbAndRoundedEnds) {
    const int32_t profile = gColorManager.mCurrentProfile;
    const int32_t rows[] = {kRGBScrollBarTrackColor, kRGBScrollBarBarColor, kRGBScrollBarEndColor};
    const uint32_t colours[] = {0x555555, 0xBBBBBB, 0x777777};
    uint32_t saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = gColorManager.mColors[rows[i]][profile];
        gColorManager.mColors[rows[i]][profile] = colours[i];
    }
    content.SetBounds(0, 0, 100, 200);
    CGUIScrollBar b(CBigRect(0, 118, 150, 162), CGUIScrollBar::kVertical);
    b.mTarget = &content;
    b.UpdateThumb();
    b.ScrollBy(0, -50);  // the thumb in the middle of the track
    BeginDrawToTarget();
    b.Draw();
    EndDrawToTarget();
    EXPECT_FALSE(b.NeedsRedraw());
    const uint32_t track = GetThemeColor(kRGBScrollBarTrackColor);
    const uint32_t thumb = GetThemeColor(kRGBScrollBarBarColor);
    const int32_t middle = (b.mThumb.left + b.mThumb.right) / 2;
    EXPECT_EQ(PixelOf(gBackBuffer, middle, (b.mThumb.top + b.mThumb.bottom) / 2), thumb);
    EXPECT_EQ(PixelOf(gBackBuffer, middle, b.mThumb.bottom + 7), track);
    // The thumb's rounded top: full in the middle just above it, the track colour in its corner.
    EXPECT_NE(PixelOf(gBackBuffer, middle, b.mThumb.top - 1), track);
    EXPECT_EQ(PixelOf(gBackBuffer, b.mThumb.left, b.mThumb.top - 5), track);
    // The track's rounded top: the end colour around the disc, the track colour in its middle.
    EXPECT_EQ(PixelOf(gBackBuffer, b.mTrack.left + 1, b.mTrack.top - 5) & 0xF0F0F0,
              GetThemeColor(kRGBScrollBarEndColor) & 0xF0F0F0);
    for (int i = 0; i < 3; ++i) gColorManager.mColors[rows[i]][profile] = saved[i];
}

// The bar is drawn alone whenever its panel's content changes, so what it paints must stay inside
// its own rectangle: a pixel beside it belongs to a neighbour that is not drawn again then. The
// arrow images are wider than the bar's inside, and the arrows' rectangles reach one pixel past it.
TEST_F(ScrollBarTest, PaintsNothingOutsideItsRectangle) {
    content.SetBounds(0, 0, 100, 200);
    constexpr uint32_t kAround = 0x123456;
    for (int32_t orientation : {CGUIScrollBar::kVertical, CGUIScrollBar::kHorizontal}) {
        const bool vertical = orientation == CGUIScrollBar::kVertical;
        const CBigRect rect = vertical ? CBigRect(0, 118, 150, 162) : CBigRect(100, 112, 20, 180);
        CGUIScrollBar b(rect, orientation);
        b.mTarget = &content;
        b.UpdateThumb();
        // Pressed arrows as well as released ones.
        for (bool pressed : {false, true}) {
            b.mArrowRepeat = pressed;
            BeginDrawToTarget();
            FillAll(0x12, 0x34, 0x56);
            b.Draw();
            EndDrawToTarget();
            int32_t outside = 0;
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    outside += !rect.ContainsPoint(x, y) && PixelOf(gBackBuffer, x, y) != kAround;
            EXPECT_EQ(outside, 0) << (vertical ? "vertical" : "horizontal") << (pressed ? ", pressed" : "");
            // The arrows are still drawn inside: the end colour fills the end arrow's corner.
            EXPECT_EQ(PixelOf(gBackBuffer, b.mEndArrow.left + 1, b.mEndArrow.top + 1),
                      GetThemeColor(kRGBScrollBarEndColor) & 0xFFFFFF);
        }
        b.mArrowRepeat = false;
    }
}
