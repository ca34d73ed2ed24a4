// CGUISongReviewManager: the history panel of the library panel's Recently Played mode. A table over
// the play history (gSongReviewManager) shown as a tree: a row per period, under it a row per
// session, under an open session a row per track played. The rows come and go only with the
// history's own messages, in the order they arrive (a click on a column title never sorts them).
// The panel carries out the history's buttons (start and end the live session, insert a track, mark
// tracks played or not, show the tracks that were not played), deletes with Ctrl+Delete, drags
// sessions and the tracks' files out, and tells the layout which mark buttons the selection wants.
// It owns the export part below its table and gives the history the sessions a submission sends.
//
// GUI thread only. The history's table lock guards every walk of its sessions and tracks.
#pragma once

#include "gui/library/GUIEntryDataTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUISongReviewExporter;
class CGUISongReviewRow;
class CGUISongReviewSession;
class CSongReviewManager;
class CSongReviewSession;

class CGUISongReviewManager : public CGUIEntryDataTable {
public:
    // The history is not owned (null: the table stays empty).
    explicit CGUISongReviewManager(CSongReviewManager* model);
    ~CGUISongReviewManager() override;

    // The file path (field 2) of the first selected row's entry, or empty.
    std::u16string GetSelectedPath() const;
    // The sessions of the selected session rows, in selection order.
    std::vector<CSongReviewSession*> GetSelectedSessions() const;
    bool HasSelectedSession() const;
    CGUISongReviewExporter* GetExporter() const { return mExporter.get(); }

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // Past the table's own drag: the selected sessions (and those of selected periods) as one drag,
    // else the files of the selected tracks.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    // The history keeps the order its messages gave.
    void SortRows() override {}
    void RankRowsForSorting() override {}
    // All rows but the tracks not played while the history hides them.
    void RefreshDisplayedRows() override;

    // Announces, when it changed, whether the selection holds played tracks, tracks not played, both
    // or none (kShowMarkUnplayedButton, kShowMarkPlayedButton, kShowMarkButtons).
    void UpdateMarkButtons();
    // Selected tracks that the history now hides leave the selection; when nothing selected is left,
    // the row after the last one dropped (or before the first, at the end) is selected. The caller
    // holds the history's lock.
    void DropHiddenSelection();

    // The row showing a history object, shown or hidden under a closed row; null when none.
    CGUISongReviewRow* RowOf(const void* object) const;

protected:
    // The session and period rows measure counts and dates of their own, which change with no entry.
    bool CellWidthsFollowEntries() const override { return false; }

private:
    void AddSessionRow(CSongReviewSession* session);
    void AddEntryRow(void* entry, CGUISongReviewSession* sessionRow);
    // Detaches the row from its parent, takes it (and its shown children) out of the table and
    // deletes it.
    void DeleteRow(CGUISongReviewRow* row);
    CGUISongReviewSession* FindSessionRowOfEntry(const void* entry) const;
    CGUISongReviewRow* FindPeriodRowOfSession(const CSongReviewSession* session) const;
    // The rows changed: laid out, copied, measured and drawn again at the next update.
    void Changed();
    void MarkSelection(bool played);
    void ShowUnplayedTracks();
    void InsertEntry();
    void ExpandFromController(intptr_t control);
    bool DeleteKey(uint16_t modifiers);
    bool ShowSelectedFile(bool open);
    bool AddSelectionToTrackStack();

    CSongReviewManager* mHistory;
    std::unique_ptr<CGUISongReviewExporter> mExporter;
    bool mMarkButtonsDirty = true;
    bool mLastAnyUnplayed = false;
    bool mLastAnyPlayed = false;
    int32_t mPressX = 0;
    int32_t mPressY = 0;
};
