// CGUIColorPicker: a small modal grid of colour swatches, three columns wide, that an owner opens at
// a point (the cue rows of the decks colour cue points with one, the library's song list colours
// tracks with another). Clicking a swatch stores its colour and broadcasts the owner's pick message
// with the picker as second argument; any press or key closes the grid. The picker owns its palette
// (white until the owner fills it) and the popup window that registers the open grid with the
// canvas and makes it modal.
//
// Opening: the owner calls PlaceAt at the press point and passes that press to OnMouseDown; the
// grid's top-left corner lies on no swatch, so the opening press picks nothing. GUI thread only.
#pragma once

#include "gui/GUIElement.h"
#include "gui/panels/GUIPopupWindow.h"

#include <cstdint>
#include <vector>

class CGUIColorPicker : public CGUIElement {
public:
    static constexpr int32_t kColumns = 3;
    // The cell pitch; each swatch is the cell less a 2-pixel white line at its top and left.
    static constexpr int32_t kCellWidth = 22;
    static constexpr int32_t kCellHeight = 14;
    static constexpr int32_t kLine = 2;
    static constexpr uint32_t kEscapeKey = 1;

    explicit CGUIColorPicker(int32_t rows);
    ~CGUIColorPicker() override;

    // Ignored outside the grid.
    void SetCellColor(int32_t row, int32_t column, uint32_t rgb);
    // 0xFFFFFF outside the grid.
    uint32_t GetCellColor(int32_t row, int32_t column) const;
    // The internal message broadcast on a pick (0: none until the owner sets one).
    void SetPickMessage(int32_t id) { mPickMessage = id; }
    int32_t GetPickMessage() const { return mPickMessage; }
    // The colour of the last swatch picked, 0xRRGGBB.
    uint32_t GetPickedColor() const { return mPickedColor; }
    int32_t GetRows() const { return mRows; }

    // The element and grid rectangles move to (x, y), keeping the grid's size.
    void PlaceAt(int32_t x, int32_t y);
    // Owners keep the grid inside the window with it before PlaceAt.
    const CBigRect& GetGridRect() const { return mGridRect; }
    bool IsOpen() const { return mPopup.IsShown(); }
    CGUIPopupWindow& GetPopupWindow() { return mPopup; }

    // The grid while it is open, on the popup layer.
    void Draw() override;
    // Closed: opens the grid. Open: closes it, and a press on a swatch picks it. The grid is drawn
    // (or its place given back to the back buffer) either way. False for a point outside the grid.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // A drag into the open grid lets the release pick; always false.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    // After such a drag: acts as a press at the point; otherwise false.
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool HitTest(int32_t x, int32_t y) override;
    void Tick() override {}
    // Only Escape without modifiers is taken.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnKeyUp(uint32_t key, uint16_t modifiers, const char16_t* text) override;

    // Inside the popup draw bracket: the grid white, then each swatch in its colour.
    virtual void DrawGrid();

private:
    CBigRect SwatchRect(int32_t row, int32_t column) const;

    uint32_t mPickedColor = 0;
    CGUIElement* mPreviousModal = nullptr;  // not owned
    CBigRect mGridRect;
    bool mPressedInGrid = false;
    int32_t mRows;
    std::vector<uint32_t> mColors;
    CGUIPopupWindow mPopup;
    int32_t mPickMessage = 0;
};
