// CGUISongContainer: a track table of the library panel, the rows of one song list and the row the
// user is on. So far the least of it that the load buttons need: the rows, each holding a counted
// reference to its song, given as a whole, and the current row, whose song a load button puts on a
// deck. The table is the source list of what it loads, so that the deck's previous and next song
// come from the same list. GUI thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <vector>

class CSongInfo;

class CGUISongContainer : public CGUIElement {
public:
    CGUISongContainer() = default;
    // Lets go of the rows' songs.
    ~CGUISongContainer() override;

    // The rows become these songs (null entries are left out), each referenced; no row is current.
    void SetRows(const std::vector<CSongInfo*>& songs);
    int32_t GetRowCount() const { return static_cast<int32_t>(mRows.size()); }
    // A row outside the table makes none current.
    void SetCurrentRow(int32_t row);
    int32_t GetCurrentRow() const { return mCurrentRow; }
    // The song of the current row, or null; the table keeps its reference.
    CSongInfo* GetCurrentSongInfo() const;

private:
    void ReleaseRows();

    std::vector<CSongInfo*> mRows;
    int32_t mCurrentRow = -1;
};
