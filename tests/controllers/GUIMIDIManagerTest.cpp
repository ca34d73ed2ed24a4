// Where the learn manager's tooltip box goes beside the control under the mouse.

#include "controllers/GUIMIDIManager.h"

#include <gtest/gtest.h>

namespace {

// The layout is a static function given the window's size, so no manager or window is needed.
TEST(GUIMIDIManagerTest, TheTooltipBoxSitsBesideItsControlInsideTheWindow) {
    struct Case {
        const char* why;
        CBigRect control;  // top, bottom, left, right
        // Each row takes 115 pixels of height, so 3 rows span 254 to 599; 0 rows still get one
        // row's height, 484 to 599.
        int32_t rows;
        // The expected box is 190 wide and starts one pixel off the control's edges. Below a
        // control ending at 690 it would reach 806, past 700, so it ends at 599, just above the
        // control's top.
        CBigRect box;
    };
    // A 1024 x 700 window: eighths of 128 and 87 pixels.
    const Case cases[] = {
        {"left and high: right of its left edge, below", {100, 200, 200, 300}, 1, {201, 316, 199, 389}},
        {"in the second quarter of each half: the same", {380, 400, 560, 600}, 2, {401, 631, 559, 749}},
        {"between: ending at its right edge, above", {280, 300, 440, 480}, 1, {164, 279, 291, 481}},
        {"above with more rows: growing upward", {600, 650, 700, 720}, 3, {254, 599, 531, 721}},
        {"past the left edge: moved right", {100, 120, 0, 10}, 1, {121, 236, 0, 190}},
        {"past the top: moved down", {50, 300, 440, 480}, 1, {0, 115, 291, 481}},
        {"past the bottom: moved up", {600, 690, 100, 120}, 0, {484, 599, 99, 289}},
    };
    for (const Case& c : cases) {
        // Names the failing case, since the four checks below are shared.
        SCOPED_TRACE(c.why);
        const CBigRect box = CGUIMIDIManager::LayOutTooltip(c.control, c.rows, 1024, 700);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.bottom, c.box.bottom);
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.right, c.box.right);
    }
}

}  // namespace
