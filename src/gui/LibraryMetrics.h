// The library's text metrics and the size settings of its lists: the font size the library lists
// draw with and the row height and text heights derived from it, the album-art size step, and the
// cursor the view shows over the tables' resizable edges. Process-wide values set at start-up (from
// the default font size 17) and changed by the library's size controls. GUI thread only.
#pragma once

#include <cstdint>

struct LibraryTextMetrics {
    int32_t fontSize = 17;
    int32_t minimumFontSize = 17;
    int32_t rowHeight = 18;         // font size + 1
    int32_t textHeights[3] = {15, 15, 15};  // font size - 2
    int32_t smallerFontSize = 16;   // font size - 1
};

inline constexpr int32_t kMaximumLibraryFontSize = 37;

// The canvas font slots of the library lists: the text, and the bold titles of the tiles.
inline constexpr int32_t kLibraryTextFont = 10;
inline constexpr int32_t kLibraryTitleFont = 11;

extern LibraryTextMetrics gLibraryText;
// 1 (smallest) to 5; 3 at start.
extern int32_t gLibraryAlbumArtSizeStep;

// The height of the library tables' column header row (font size - 2).
inline int32_t LibraryHeaderHeight() { return gLibraryText.textHeights[0]; }

// The metrics derived from the default font size, as at start-up.
void InitLibraryTextMetrics();

// The width of a text in the library text font, in which the tables draw their cells: the measure
// by which the library's entries size their texts. It needs no drawing target (the tables size their
// columns in a frame tick); -1, which an entry does not keep, while the canvas has no fonts.
int32_t MeasureLibraryText(const char16_t* text);

// Holds the size to the minimum font size and 37; a size that differs from the current one becomes
// the font size, the metrics follow, the canvas fonts 10 and 11 are made size - 4 high with their
// other attributes kept, and kLibraryFontSizeChanged is posted. An unchanged size does nothing.
// Answers whether the size changed.
bool SetLibraryFontSize(int32_t size);

// Takes steps 1 to 5 (others keep the current step) and broadcasts kLibraryAlbumArtSizeChanged in
// every case.
void SetLibraryAlbumArtSize(int32_t step);

// The cursor the view is to show.
enum class ViewCursor { Arrow, ResizeHorizontal };
struct ViewCursorState {
    bool cursorSwitch = false;   // whether the view shows the cursor chosen here; nothing turns it on
    bool cursorPending = false;  // a new cursor is to be shown
    ViewCursor cursor = ViewCursor::Arrow;
    bool resizeWanted = false;   // the library tables' flag: the pointer is on a resizable edge
};
extern ViewCursorState gViewCursor;

// While the view's cursor switch is on and no mouse button is held: the horizontal resize cursor
// when the tables want it, else the arrow, and the pending flag cleared.
void UpdateSizeCursor();
