// The colour picker as a cue row or the song list uses it: opened by its owner's press, modal while
// open, picking only on a swatch, closed by any press or key, drawn on the popup layer.
#include "PopupRig.h"

#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "gui/CanvasDraw.h"
#include "gui/GUILayoutContainer.h"
#include "gui/panels/GUIColorPicker.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

namespace {

// The colour of swatch (row, column) in the tests' palette.
uint32_t Swatch(int32_t row, int32_t column) { return 0x101010u * static_cast<uint32_t>(row + 1) + 0x40u * static_cast<uint32_t>(column); }

// An element that opens its picker where it is pressed, as the cue rows do.
class Owner : public Probe {
public:
    Owner(CGUIColorPicker& picker) : Probe(0, 0, 10, 10), mPicker(picker) {}
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override {
        mPicker.PlaceAt(x, y);
        mPicker.OnMouseDown(x, y, modifiers);
        return false;
    }
    CGUIColorPicker& mPicker;
};

class ColorPickerTest : public PopupRig {
protected:
    ColorPickerTest() : PopupRig("") {}

    void SetUp() override {
        PopupRig::SetUp();
        for (int32_t row = 0; row < 6; ++row)
            for (int32_t column = 0; column < 3; ++column) picker.SetCellColor(row, column, Swatch(row, column));
        picker.SetPickMessage(kSongMarkerChanged);
        // The owner where the layout puts it; the grid opens where it is pressed.
        owner = new Owner(picker);
        owner->mMinWidth = 20;
        owner->mMinHeight = 20;
        auto* root = dynamic_cast<CGUILayoutContainer*>(gLayoutManager->GetRoot());
        root->AddChild(owner);
        root->SetBounds(0, 0, 1024, 700);
        DispatchPostedMessages();
        mGridX = owner->mRect.left + 5;
        mGridY = owner->mRect.top + 5;
        ASSERT_TRUE(owner->HitTest(mGridX, mGridY));
    }
    void TearDown() override {
        if (picker.IsOpen()) picker.OnMouseDown(-1, -1, 0);
        PopupRig::TearDown();
    }

    // Opens the grid at its place with a press on the owner, through the window's routing.
    void Open() {
        HandleMouseDown(mGridX, mGridY, 0);
        HandleMouseUp(mGridX, mGridY);
        ASSERT_TRUE(picker.IsOpen());
    }

    CGUIColorPicker picker{6};
    Owner* owner = nullptr;  // the root's
    // The press point on the owner: the grid's top-left corner.
    int32_t mGridX = 0;
    int32_t mGridY = 0;
};

TEST(ColorPickerSize, SixRowsMeasure68By86AndSevenRows68By100) {
    for (auto [rows, height] : {std::pair{6, 86}, std::pair{7, 100}}) {
        CGUIColorPicker picker(rows);
        picker.PlaceAt(10, 20);
        const CBigRect& grid = picker.GetGridRect();
        EXPECT_EQ(grid.right - grid.left, 68);
        EXPECT_EQ(grid.bottom - grid.top, height);
        EXPECT_EQ(grid.left, 10);
        EXPECT_EQ(grid.top, 20);
        EXPECT_FALSE(picker.mRect.Differs(grid));
        EXPECT_EQ(picker.GetCellColor(rows - 1, 2), 0xFFFFFFu);  // white until the owner fills it
    }
}

TEST_F(ColorPickerTest, APressOnTheOpenGridClosesItAndPicksOnlyOnASwatch) {
    struct Case {
        int32_t dx, dy;  // from the grid's top-left corner
        bool handled;
        int32_t row, column;  // the swatch picked, -1 none
    } cases[] = {
        {2, 2, true, 0, 0},      {21, 13, true, 0, 0},  {24, 72, true, 5, 1}, {65, 83, true, 5, 2},
        {22, 20, true, -1, -1},  // the white line left of column 1
        {30, 15, true, -1, -1},  // the line above row 1
        {40, 84, true, -1, -1},  {40, 85, true, -1, -1},  // the grid's bottom two pixels
        {66, 10, true, -1, -1},  // its right two pixels
        {68, 10, false, -1, -1}, {10, -1, false, -1, -1},  // outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at +" << c.dx << ",+" << c.dy);
        BusSpy spy({kSongMarkerChanged});
        Open();
        EXPECT_EQ(gScratch->mModalElement, &picker.GetPopupWindow());
        EXPECT_TRUE(spy.Ids().empty()) << "the opening press picks nothing";

        EXPECT_EQ(picker.OnMouseDown(mGridX + c.dx, mGridY + c.dy, 0), c.handled);
        EXPECT_FALSE(picker.IsOpen());
        EXPECT_EQ(gScratch->mModalElement, nullptr);
        if (c.row >= 0) {
            EXPECT_EQ(picker.GetPickedColor(), Swatch(c.row, c.column));
            ASSERT_EQ(spy.Count(kSongMarkerChanged), 1);
            EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(&picker));
        } else {
            EXPECT_EQ(spy.Count(kSongMarkerChanged), 0);
        }
    }
}

TEST_F(ColorPickerTest, PressingTheOwnerDraggingOntoASwatchAndReleasingPicksIt) {
    BusSpy spy({kSongMarkerChanged});
    HandleMouseDown(mGridX, mGridY, 0);
    HandleMouseUp(mGridX, mGridY);
    EXPECT_TRUE(picker.IsOpen()) << "a click opens the grid and leaves it open";

    HandleMouseDrag(mGridX + 1, mGridY + 1);
    EXPECT_TRUE(picker.IsOpen());
    EXPECT_EQ(picker.OnMouseDown(-1, -1, 0), false);  // closed without a pick

    HandleMouseDown(mGridX, mGridY, 0);
    HandleMouseDrag(mGridX + 30, mGridY + 20);
    HandleMouseDrag(mGridX + 50, mGridY + 45);
    HandleMouseUp(mGridX + 50, mGridY + 45);
    EXPECT_FALSE(picker.IsOpen());
    EXPECT_EQ(spy.Count(kSongMarkerChanged), 1);
    EXPECT_EQ(picker.GetPickedColor(), Swatch(3, 2));
}

TEST_F(ColorPickerTest, AKeyClosesTheGridWithoutAPickAndOnlyEscapeIsTaken) {
    BusSpy spy({kSongMarkerChanged});
    CGUIElement previous;
    for (auto [key, modifiers, taken] : {std::tuple{1u, uint16_t(0), true}, std::tuple{1u, kModifierShift, false},
                                         std::tuple{30u, uint16_t(0), false}}) {
        SCOPED_TRACE(testing::Message() << "key " << key << " modifiers " << modifiers);
        // Opened by code while another element is modal (the routing would hand that one the press).
        gScratch->mModalElement = &previous;
        picker.PlaceAt(mGridX, mGridY);
        picker.OnMouseDown(mGridX, mGridY, 0);
        ASSERT_EQ(gScratch->mModalElement, &picker.GetPopupWindow());
        EXPECT_EQ(gScratch->mModalElement->OnKeyDown(key, modifiers, nullptr), taken);
        EXPECT_FALSE(picker.IsOpen());
        EXPECT_EQ(gScratch->mModalElement, &previous) << "the element modal before comes back";
        EXPECT_EQ(gScratch->mPressedElement, &previous);
    }
    gScratch->mModalElement = nullptr;
    EXPECT_TRUE(spy.Ids().empty());
}

TEST_F(ColorPickerTest, TheOpenGridIsDrawnAboveTheWindowAndItsPlaceGivenBackWhenItCloses) {
    FillRectWithColour(CBigRect(0, 700, 0, 1024), 0x202020);
    Open();
    EXPECT_EQ(Shown(mGridX + 1, mGridY + 1), 0xFFFFFFu);        // the white line
    EXPECT_EQ(Shown(mGridX + 30, mGridY + 40), Swatch(2, 1));   // a swatch
    EXPECT_EQ(Shown(mGridX + 67, mGridY + 85), 0xFFFFFFu);      // the last white pixel
    EXPECT_EQ(Shown(mGridX + 68, mGridY + 40), 0x202020u);      // beside the grid
    // The back buffer redrawn under the open grid does not reach the window there.
    FillRectWithColour(CBigRect(0, 700, 0, 1024), 0x303030);
    EXPECT_EQ(Shown(mGridX + 30, mGridY + 40), Swatch(2, 1));
    picker.OnMouseDown(-1, -1, 0);
    EXPECT_EQ(Shown(mGridX + 30, mGridY + 40), 0x303030u);
}

}  // namespace
