/*
 * Keeps the library lists' text metrics, album-art step and resize cursor in process-wide globals.
 * Start-up and size changes both go through DeriveMetrics, so row and text heights follow the font
 * size by one rule. Only a size change also resizes the canvas fonts and posts a message.
 */
#include "gui/LibraryMetrics.h"

#include "MessageIds.h"

#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/CanvasText.h"
#include "gui/InputState.h"

#include <algorithm>

LibraryTextMetrics gLibraryText;
int32_t gLibraryAlbumArtSizeStep = 3;
ViewCursorState gViewCursor;

namespace {

// The canvas fonts of the library lists.
constexpr int32_t kLibraryFonts[] = {kLibraryTextFont, kLibraryTitleFont};

void DeriveMetrics(int32_t size) {
    gLibraryText.fontSize = size;
    gLibraryText.rowHeight = size + 1;
    std::fill(std::begin(gLibraryText.textHeights), std::end(gLibraryText.textHeights), size - 2);
    gLibraryText.smallerFontSize = size - 1;
}

}  // namespace

int32_t MeasureLibraryText(const char16_t* text) { return GetTextWidthInFont(kLibraryTextFont, text); }

void InitLibraryTextMetrics() {
    const auto size = static_cast<int32_t>(kDefaultLibraryFontSize);
    gLibraryText.minimumFontSize = size;
    DeriveMetrics(size);
    gLibraryAlbumArtSizeStep = 3;
}

bool SetLibraryFontSize(int32_t size) {
    // The minimum is applied last, so it wins over the maximum. With a minimum of 17, a request
    // for 40 becomes 37, giving rows of 38 and text heights of 35.
    size = std::max(std::min(size, kMaximumLibraryFontSize), gLibraryText.minimumFontSize);
    if (size == gLibraryText.fontSize) return false;
    DeriveMetrics(size);
    for (int32_t font : kLibraryFonts) ResizeFont(size, font);
    PostBusMessage(kLibraryFontSizeChanged);
    return true;
}

void SetLibraryAlbumArtSize(int32_t step) {
    if (step >= 1 && step <= 5) gLibraryAlbumArtSizeStep = step;
    BroadcastMessage(kLibraryAlbumArtSizeChanged);
}

void UpdateSizeCursor() {
    if (!gViewCursor.cursorSwitch || !gNoMouseButtonHeld) return;
    gViewCursor.cursor = gViewCursor.resizeWanted ? ViewCursor::ResizeHorizontal : ViewCursor::Arrow;
    gViewCursor.cursorPending = false;
}
