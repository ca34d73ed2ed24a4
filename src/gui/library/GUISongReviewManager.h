// CGUISongReviewManager: the history panel of the library panel's Recently Played mode, the table of
// the play history's sessions and their tracks. So far its least form: an empty table over the
// history model (gSongReviewManager's columns), which takes the focus like any table, whose
// selection the song-load controls read and whose selected tracks go to the Track Stack by command.
// GUI thread only.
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
    // The add-to-Track-Stack command: the library's songs of the selected entries join the Track
    // Stack, true when any joined; other keys as in any table.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
};
