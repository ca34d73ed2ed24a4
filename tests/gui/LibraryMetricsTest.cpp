/*
 * Pins how the library's font size, album art step and size cursor react to values in and out of
 * range, and how changes are announced. The state sits in globals, so the fixture resets the text
 * metrics around each test and drops queued messages. Font changes reach listeners at the next
 * dispatch, album art changes during the call itself.
 */
#include "core/MessageBus.h"
#include "gui/LibraryMetrics.h"
#include "MessageIds.h"
#include "../support/BusSpy.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

class LibraryMetricsTest : public ::testing::Test {
protected:
    void SetUp() override { InitLibraryTextMetrics(); }
    void TearDown() override {
        InitLibraryTextMetrics();
        DiscardPostedMessages();
    }
};

TEST_F(LibraryMetricsTest, FontSizeIsHeldToItsRangeAndTheMetricsFollow) {
    const struct {
        int32_t asked, size;
    } cases[] = {{50, 37}, {10, 17}, {37, 37}, {17, 17}, {24, 24}, {-3, 17}};
    for (const auto& c : cases) {
        InitLibraryTextMetrics();
        // 20 is none of the asked sizes, so each case is a real change and a setter that did
        // nothing would fail.
        SetLibraryFontSize(20);
        SetLibraryFontSize(c.asked);
        EXPECT_EQ(gLibraryText.fontSize, c.size) << c.asked;
        EXPECT_EQ(gLibraryText.rowHeight, c.size + 1);
        for (int32_t height : gLibraryText.textHeights) EXPECT_EQ(height, c.size - 2);
        EXPECT_EQ(gLibraryText.smallerFontSize, c.size - 1);
    }
}

TEST_F(LibraryMetricsTest, OnlyAChangedSizeAnnouncesItself) {
    BusSpy spy({kLibraryFontSizeChanged});
    DiscardPostedMessages();
    EXPECT_FALSE(SetLibraryFontSize(17));  // the size it has
    EXPECT_FALSE(SetLibraryFontSize(5));   // held to the minimum, which it has
    DispatchPostedMessages();
    EXPECT_TRUE(spy.Entries().empty());
    EXPECT_TRUE(SetLibraryFontSize(30));
    EXPECT_TRUE(spy.Entries().empty());  // posted, not broadcast
    DispatchPostedMessages();
    EXPECT_EQ(spy.Entries().size(), 1u);
}

TEST_F(LibraryMetricsTest, AlbumArtStepsOutsideOneToFiveKeepTheStep) {
    BusSpy spy({kLibraryAlbumArtSizeChanged});
    const struct {
        int32_t asked, step;
    } cases[] = {{4, 4}, {0, 4}, {6, 4}, {1, 1}, {5, 5}, {-1, 5}};
    // The order matters: 0 and 6 are refused while the step is 4, and -1 while it is 5, so each
    // shows the previous step surviving.
    for (const auto& c : cases) {
        SetLibraryAlbumArtSize(c.asked);
        EXPECT_EQ(gLibraryAlbumArtSizeStep, c.step) << c.asked;
    }
    EXPECT_EQ(spy.Entries().size(), std::size(cases));  // announced every time
}

TEST_F(LibraryMetricsTest, SizeCursorFollowsTheTablesOnlyWhileSwitchedOn) {
    const ViewCursorState saved = gViewCursor;
    gViewCursor = ViewCursorState{};
    gViewCursor.resizeWanted = true;
    gViewCursor.cursorPending = true;
    UpdateSizeCursor();
    EXPECT_EQ(gViewCursor.cursor, ViewCursor::Arrow);
    EXPECT_TRUE(gViewCursor.cursorPending);
    gViewCursor.cursorSwitch = true;
    UpdateSizeCursor();
    EXPECT_EQ(gViewCursor.cursor, ViewCursor::ResizeHorizontal);
    EXPECT_FALSE(gViewCursor.cursorPending);
    gViewCursor.resizeWanted = false;
    // Pending is already false here, so the return to the arrow comes from resizeWanted alone.
    UpdateSizeCursor();
    EXPECT_EQ(gViewCursor.cursor, ViewCursor::Arrow);
    gViewCursor = saved;
}

}  // namespace
