// CGUISongReviewManager: the history panel of the library panel's Recently Played mode, the table of
// the play history's sessions and their tracks. So far its least form: an empty table over the
// history model (gSongReviewManager's columns), which takes the focus like any table and whose
// selection the song-load controls read. GUI thread only.
#pragma once

#include "gui/library/GUIEntryDataTable.h"

class CEntryDataTable;
class CSongInfo;

class CGUISongReviewManager : public CGUIEntryDataTable {
public:
    // The model is not owned (null: the table stays empty).
    explicit CGUISongReviewManager(CEntryDataTable* model);
    ~CGUISongReviewManager() override;

    // The file path (field 2) of the first selected row's entry, or empty.
    std::u16string GetSelectedPath() const;
};
