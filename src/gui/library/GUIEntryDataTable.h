// CGUIEntryDataTable: the scrolled table element of the library browser, showing the rows of one
// entry table model in one of five layout modes: 0 a plain list, 4 a list with album art, 1 and 2
// wide tiles, 3 tall tiles. It owns its row elements (all rows) and keeps the order they are shown in
// (the displayed rows); rows are found by their entry through an index, so that many rows arrive in
// linear time. Costly work (relayout, the copy of the displayed rows, sorting, column widths, resizing)
// is only requested when it is asked for; the frame tick's Update runs each request once, in a fixed
// order, however many came in between.
//
// Drawing holds the model's column list lock and then the model lock. GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/library/ColumnWidthJob.h"
#include "gui/library/EntryHold.h"
#include "gui/library/EntryRowSort.h"
#include "gui/library/GUIEntryData.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class CEntry;
class CEntryDataColumn;
class CEntryDataTable;
class CGUIColumnHeader;
class CGUIEditBox;

// How far the pointer moves with the button held before rows are dragged out of a table.
inline constexpr int32_t kRowDragSlop = 8;

// The album-art edge of a layout mode at an art size step (1 to 5; others count as 1).
int32_t GetLibraryArtEdge(int32_t layoutMode, int32_t artSizeStep);

class CGUIEntryDataTable : public CGUIScrolledWindow, public CMessageReceiver {
public:
    // The model is not owned. A relayout is pending from the start.
    explicit CGUIEntryDataTable(CEntryDataTable* model);
    // Deletes every row (and the hidden children of collapsed rows).
    ~CGUIEntryDataTable() override;

    CEntryDataTable* GetModel() const { return mModel; }

    // Gives the row the row height and appends it to all rows, which own it.
    virtual bool AppendRow(CGUIEntryData* row);
    // Appends many rows as AppendRow does, whose entries have no row in the table (nor twice among
    // them). The index that finds a row by its entry takes fewer rows than the table had at once;
    // more it takes only when it is next asked, so that the frame they arrive in does not pay for it.
    // Into an empty table the list itself becomes the table's.
    void AppendNewRows(std::vector<CGUIEntryData*>&& rows);
    // After the previous row (at the front when it is not in the table); false for no row or when a
    // row shows the row's entry already.
    virtual bool InsertRowAfter(CGUIEntryData* row, CGUIEntryData* previous);
    // Takes the row out of all rows without deleting it; false when it is not there.
    virtual bool RemoveRow(CGUIEntryData* row);
    virtual bool HasRowForEntry(CEntry* entry);
    CGUIEntryData* FindRowForEntry(CEntry* entry);
    // The entry goes away from its row: the index lets go of it.
    void ForgetRowEntry(CEntry* entry, CGUIEntryData* row);
    // The displayed rows become a copy of all rows.
    virtual void RefreshDisplayedRows();

    // Requests, each run once by the next Update.
    void RequestDisplayCopy() { mDisplayCopyPending = true; }
    void RequestRelayout() { mRelayoutPending = true; }
    void RequestResize() { mResizePending = true; }
    void RequestColumnWidthUpdate() { mWidthUpdatePending = true; }
    void RequestSort() { mSortPending = true; }
    // The pending work in its order: model changes, relayout, display copy, the ranks the worker
    // finished, sort, the rows handed to the worker to rank, column widths, resize.
    virtual void Update();
    void Tick() override;
    // Brings the table up to date, shows it again when it was visible at its last deactivation, and
    // activates its task.
    bool Activate() override;
    // Remembers whether the table is visible and deactivates its task.
    bool Deactivate(uint32_t argument = 0) override;
    // Brings the table up to date before it draws.
    void Show() override;

    // Ends an open edit, stores the mode and lays the table out again at the next Update.
    virtual void SetLayoutMode(int32_t mode);
    int32_t GetLayoutMode() const { return mLayoutMode; }
    // Modes 1 to 3 lay the rows out as tiles, several to a line where the width allows: points are
    // found, and cells placed, in the tiles.
    bool IsTileLayout() const { return mLayoutMode >= 1 && mLayoutMode <= 3; }
    // The row height, tile size and tile rectangles of the layout mode.
    virtual void Relayout();
    // The element's size from its content.
    virtual void Resize();
    // All rows in the order of the model's sort column and direction, then shown in that order;
    // nothing without a model or a sort column.
    virtual void SortRows();
    // After rows came or went: the ranks a sort by any of the model's columns needs are made for the
    // rows as they stand, unless the last sort left them, so that a click on a column title reads no
    // row's keys. They are made by the table's worker and installed by a later Update (see
    // CEntryRankJob); a sort before then ranks what it needs itself.
    virtual void RankRowsForSorting();
    // Whether ranks are being made off the GUI thread, or wait to be installed by the next Update.
    bool IsRankingRows();
    // The threads that make them at once (0: as many as CEntryRankJob::RankingThreads gives).
    void SetRankingThreads(unsigned threads) { mRankingThreads = threads; }
    // Each column as wide as its widest cell (within its bounds), unless the user set it wider; the
    // status and colour columns at their minimum, the art column at the art edge. The cells are
    // measured in slices of the width budget, one slice a tick, so that a large table's first
    // measuring (a shaping of every cell's text) does not hold the frame: the text columns keep the
    // widths they have until the last row is measured, and take the new ones in that tick. Texts
    // that many rows share are measured once. A table of more rows than a slice could measure
    // leaves them all to the worker.
    virtual void UpdateColumnWidths();
    // Whether a measuring of the cells is under way.
    bool IsMeasuringColumnWidths() const { return mWidthPass.active; }
    // The time one tick measures cells for (at least a few rows); 0: one small group of rows a tick.
    void SetColumnWidthBudget(std::chrono::microseconds budget) { mWidthBudget = budget; }
    // The header follows the model's columns, the menu its ticks, and the rows are sorted again.
    virtual void OnColumnsChanged();
    // The model takes the header's order of the columns.
    virtual void ApplyHeaderOrder();
    // The model's columns changed through the header; the track list saves them.
    virtual void MarkColumnsChanged() {}
    // The ticks of the "Columns..." menu become the model's columns (at the next attached Update).
    virtual void ApplyColumnsMenu();
    void RequestApplyColumnsMenu() { mColumnsMenuPending = true; }
    // Each menu item with a column title is ticked when the model has that column.
    void SyncColumnsMenu();
    // The menu's titles become columns the user chose.
    void MarkMenuColumns();
    CGUIColumnHeader* GetHeader() const { return mHeader.get(); }
    // While a column is dragged or resized with the pointer past the view's left or right edge, the
    // drag goes on at the pointer and the view follows it by the amount it overshot (once a tick).
    virtual void AutoScrollColumnDrag();
    virtual int32_t GetContentWidth();
    virtual int32_t GetContentHeight();
    // The height of the column header's band (0 without a header).
    virtual int32_t GetHeaderHeight();
    // The width of all columns side by side.
    int32_t GetColumnsWidth();

    // The displayed index under a point (-1 above the rows; may be past the last row).
    int32_t IndexAtPoint(int32_t x, int32_t y);
    CGUIEntryData* RowAtPoint(int32_t x, int32_t y);
    // Where a drop at the point inserts: held to the last row, -1 above the first.
    int32_t DropIndexAtPoint(int32_t x, int32_t y);
    // The rectangle of a displayed index (of a tile, or of a row one tile width wide).
    CBigRect GetTileRect(int32_t index);
    // The field id of the column whose cell holds the point (0 for none), with the point relative to
    // the cell and the cell's rectangle.
    int32_t CellAtPoint(int32_t x, int32_t y, int32_t* cellX = nullptr, int32_t* cellY = nullptr,
                        CBigRect* cellRect = nullptr);

    void ScrollIndexIntoView(int32_t index, bool centre);
    void ScrollRowIntoView(CGUIEntryData* row, bool centre);

    void SetSize(int32_t width, int32_t height) override;
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& viewport) override;
    virtual void DrawTableRows(const CBigRect& update);
    // The rows the last list draw drew anew (the others were copied from the row cache).
    int32_t GetRowsDrawnLastFrame() const { return mRowsDrawn; }
    virtual void DrawWideTiles(const CBigRect& update);
    virtual void DrawTallTiles(const CBigRect& update);
    // The insertion point of a drop under the last mouse position: a line under a row, or beside a
    // tile.
    virtual void DrawDropMarker();
    void SetDropMarkerShown(bool shown) { mDropMarkerShown = shown; }
    void SetMousePosition(int32_t x, int32_t y) { mLastMouseX = x; mLastMouseY = y; }

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // --- Selection (GUIEntryDataTableInput.cpp) ------------------------------------------------------
    // Each change of the selection marks the table for redraw and broadcasts kSelectionChanged once.
    void SelectRow(CGUIEntryData* row);
    void DeselectRow(CGUIEntryData* row);
    void DeselectAll();
    void SelectIndex(int32_t index);
    // From one displayed index to the other, both included; nothing when they are equal.
    void SelectRange(int32_t from, int32_t to);
    // A click: alone, with Shift (a range from the anchor) or with Ctrl (toggles, never the last row).
    void ClickSelect(int32_t x, int32_t y, uint16_t modifiers);
    // Moves the only selected row by delta displayed rows (arrows, pages), without wrapping.
    void MoveSelection(int32_t delta);
    // Grows or shrinks the range from the current row by delta (Shift with an arrow).
    void ExtendSelection(int32_t delta);
    // The anchor's row becomes the selection when none is selected (or when asked at the start).
    void EnsureSelection();
    // The current index goes to the first selected row when its own row is not selected.
    virtual void SyncCurrentIndex();
    CGUIEntryData* FirstSelectedRow() const { return mSelection.empty() ? nullptr : mSelection.front(); }
    CGUIEntryData* LastSelectedRow() const { return mSelection.empty() ? nullptr : mSelection.back(); }
    const std::vector<CGUIEntryData*>& GetSelection() const { return mSelection; }
    int32_t GetAnchorIndex() const { return mAnchor; }
    int32_t GetCurrentIndex() const { return mCurrent; }

    // --- Mouse, keys and focus ------------------------------------------------------------------------
    // Presses on the header go to it while the button is held; a press on a selected row waits for
    // the double-click time before it collapses the selection to that row.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // Keeps the selection and edits the cell under the point when its field may be edited and the
    // library is not protected.
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocused(bool focused) override;
    bool IsFocused() override { return mFocused; }
    // The press on a selected row becomes a click once no double click followed it in time.
    void ResolvePendingClick();

    // --- Editing in place --------------------------------------------------------------------------
    virtual bool IsEditableField(int32_t fieldId);
    // The first column (in order) whose field, mapped by the first selected row, may be edited.
    int32_t FirstEditableColumn();
    // Opens the edit box on the row's cell of the column (the cell found when no rectangle is given).
    void StartEdit(CGUIEntryData* row, int32_t columnId, int32_t fieldId, const CBigRect* rect);
    // Commits into every selected row (asking first when there are several and confirm is set) or
    // drops the edit.
    virtual void EndEdit(bool commit, bool confirm);
    // The next editable column of the edited row (backwards to the previous); the same one at the end.
    void EditNeighbourField(bool backwards);
    virtual void AskEditConfirmation(bool pending);
    bool IsEditing() override { return mEditBox != nullptr; }
    void EndEditing() override;
    CGUIEditBox* GetEditBox() const { return mEditBox.get(); }
    int32_t GetEditField() const { return mEditField; }
    // Puts a song of the row on the left or right deck (or makes it the deck's pending song).
    void LoadRowOnDeck(CGUIEntryData* row, bool right, bool pendingOnly, bool ownSongIfUnknown);

    int32_t GetRowCount() const { return static_cast<int32_t>(mAllRows.size()); }
    const std::vector<CGUIEntryData*>& GetAllRows() const { return mAllRows; }
    const std::vector<CGUIEntryData*>& GetDisplayedRows() const { return mDisplayedRows; }
    int32_t GetRowHeight() const { return mRowHeight; }
    int32_t GetTilesPerRow() const { return mTilesPerRow; }
    int32_t GetTileWidth() const { return mTileWidth; }
    const EntryTileLayout& GetTileLayout() const { return mLayout; }

protected:
    void RequestRowWork();
    // The band above the rows that the header covers.
    int32_t HeaderBand() { return GetHeaderHeight(); }
    void DrawMarkerLines(bool vertical, int32_t at, int32_t from, int32_t to);
    // Calls visit (menu, title, field, checked) for each "Columns..." item whose title names a field.
    template <typename Visit>
    void ForEachMenuColumn(Visit visit);
    void LayoutWideTiles(const std::vector<CEntryDataColumn*>& columns, int32_t art);
    void LayoutTallTiles(const std::vector<CEntryDataColumn*>& columns, int32_t art);
    // The tiles from the first the view shows to the last, each drawn by the function.
    template <typename DrawOne>
    void DrawTiles(const CBigRect& update, DrawOne drawOne);
    // One line of the plain list at (x, y): the displayed row of the index, or an empty band past the
    // last row, then the band's rest to the view's right edge when the columns end short of it. `left`
    // and `right` are the view's edges where it is drawn. The rest is left as it is where it holds
    // `restHolds` already (a line of the row cache drawn over one of the same colour). Returns the
    // band's colour.
    uint32_t DrawListLine(int32_t index, int32_t x, int32_t y, int32_t left, int32_t right,
                          const std::vector<CEntryDataColumn*>& columns, int32_t contentWidth,
                          std::optional<uint32_t> restHolds = std::nullopt);
    // The lines from first to last drawn through the row cache, when the view moved by less than its
    // height since the last draw and nothing else it shows changed; false otherwise (then they are
    // drawn straight onto the canvas).
    bool DrawListThroughCache(int32_t first, int32_t last, const CBigRect& rowsClip,
                              const std::vector<CEntryDataColumn*>& columns, int32_t contentWidth);

    CEntryDataTable* mModel = nullptr;
    std::unique_ptr<CGUIColumnHeader> mHeader;
    std::vector<CGUIEntryData*> mAllRows;
    // The ranks the sorts keep for these rows.
    CEntryRowRanks mSortRanks;
    // Makes ranks for mSortRanks off the GUI thread; made with the first job. Let go of before the
    // rows: it stops its thread first.
    std::unique_ptr<CEntryRankWorker> mRankWorker;
    unsigned mRankingThreads = 0;
    // Installs the ranks the worker finished, where they still fit the rows (a sort takes those it
    // made so far, each field as soon as it is made).
    void InstallWorkerRanks();
    std::vector<CGUIEntryData*> mDisplayedRows;
    // The row of each entry that has one (an entry shows in one row of a table). Incomplete while
    // mRowIndexStale: then made again from all rows before it is next read.
    std::unordered_map<CEntry*, CGUIEntryData*> mRowOfEntry;
    bool mRowIndexStale = false;
    // Indexes all rows by their entries when rows came in without it.
    void IndexRowsIfStale();

    // Moves whenever a row is added to or taken out of all rows (their order aside).
    uint64_t mRowSetChanges = 0;
    // Moves as a row lets go of its entry (ForgetRowEntry): with mRowSetChanges, what the sort ranks
    // follow to take the rows as they kept them without reading each.
    uint64_t mRowEntryLosses = 0;
    // A share of the hold of the rows' entries for a job handed to a worker: of the hold the jobs
    // share while the rows and their entries stay the same (mRowSetChanges, mRowEntryLosses) and
    // some job holds it, else of a new one. Its list holds the entries of the rows as a set (in the
    // rows' order when it was made).
    CEntryHold::Share HoldRowEntries();
    // A hold of the rows' entries made with the rows (an arrival into an empty table), which the
    // next jobs join while the rows and their entries stay as they are; kept until the end of the
    // Update that the rows arrived in.
    void OfferRowEntryHold(CEntryHold::Share share);
    CEntryHold::Share mOfferedHold;
    // Not kept by the table: the last job to let go of it lets go of the entries.
    std::weak_ptr<CEntryHold> mEntryHold;
    uint64_t mEntryHoldRowSet = 0;
    uint64_t mEntryHoldLosses = 0;
    bool mResizePending = false;
    bool mRelayoutPending = true;
    bool mWidthUpdatePending = false;
    bool mDisplayCopyPending = false;
    bool mSortPending = false;
    bool mRankPending = false;
    // The rectangle of the edit box on the edited cell; false when the column has no cell here.
    bool GetEditRect(CBigRect& out, int32_t columnId, int32_t fieldId, const CBigRect* rect);
    void RepositionEdit();
    // The answer of the confirmation: the edit ends (written on yes), then the key that ended it
    // goes on.
    void OnEditConfirmation(bool yes);
    // Whether the library may be edited (the answer to kQueryDeleteMode; yes without an answer).
    bool LibraryEditable();

    // Several changes of the selection made as one: the message goes once, when the last batch ends.
    class SelectionBatch {
    public:
        explicit SelectionBatch(CGUIEntryDataTable& table) : mTable(table) { ++mTable.mSelectionBatch; }
        ~SelectionBatch();
        SelectionBatch(const SelectionBatch&) = delete;
        SelectionBatch& operator=(const SelectionBatch&) = delete;

    private:
        CGUIEntryDataTable& mTable;
    };
    // A change of the selection: redraw, and the message (at once, or at the end of the batch).
    void SelectionChanged();

    int32_t mSelectionBatch = 0;
    bool mSelectionChangedInBatch = false;
    std::vector<CGUIEntryData*> mSelection;
    int32_t mAnchor = 0;
    int32_t mCurrent = 0;
    int32_t mEditRowIndex = 0;
    bool mEnsureSelectionPending = true;
    bool mSelectAnchor = true;
    bool mIgnoreNextFocus = false;
    bool mPendingClick = false;
    bool mCaptured = false;
    bool mClickConsumed = true;
    int32_t mPendingX = 0;
    int32_t mPendingY = 0;
    uint16_t mPressModifiers = 0;
    uint32_t mPressTime = 0;
    std::unique_ptr<CGUIEditBox> mEditBox;
    CEntry* mEditEntry = nullptr;
    CGUIEntryData* mEditRow = nullptr;
    int32_t mEditField = 0;
    int32_t mEditColumn = 0;
    uint16_t mLastKey = 0;
    uint16_t mLastModifiers = 0;
    bool mConfirmPending = false;
    bool mColumnsMenuPending = false;
    bool mHeaderPressed = false;
    // The cells are measured again at the next width update (the font or the art size changed).
    bool mRemeasure = false;
    struct MeasuredFrom {
        uint64_t rowSet = 0;
        uint64_t entryLosses = 0;
        std::vector<int32_t> fields;
        // CEntry::GetFieldChangeCount of each of the fields: a change of a field no column shows (a
        // tempo found, a play counted) or a copy of an entry leaves the widest cells as they were.
        std::vector<uint64_t> fieldChanges;
        bool operator==(const MeasuredFrom&) const = default;
    };
    // Whether each row's cells are as wide as its entry's field texts, so that the widest cells
    // change only with the rows and their entries' values.
    virtual bool CellWidthsFollowEntries() const { return true; }
    // The measuring of the text columns under way: the next row, the widest cell so far by field.
    // What the first slice leaves is measured on the worker, and taken back at a later tick.
    struct WidthPass {
        bool active = false;
        // Started by a tick's Update (its install then needs the tick's resize and a redraw).
        bool spansTicks = false;
        // The rows from `next` on are the worker's job.
        bool handed = false;
        size_t next = 0;
        // What the widths measured depend on, read as the measuring began: the set of rows
        // (mRowSetChanges; their order does not matter, the widest cell being the same in any), the
        // entries the rows let go of (mRowEntryLosses), the fields measured and their values.
        MeasuredFrom from;
        std::unordered_map<int32_t, int32_t> widest;
        CEntryTextWidthMemo memo;
    };
    // The widths the last measuring installed and what they were measured from, so that a request
    // that finds nothing changed (a sort, which only reorders the rows) installs them again without
    // measuring; invalid after a font change.
    struct MeasuredWidths {
        bool valid = false;
        MeasuredFrom from;
        std::unordered_map<int32_t, int32_t> widest;
    };
    MeasuredWidths mMeasured;
    // What a measuring begun now would measure from.
    MeasuredFrom CurrentMeasuredFrom();
    // Whether the widths measured from `from` hold now: the same rows, entries, fields and values of
    // those fields, and cells that follow their entries.
    bool WidthsStillHold(const MeasuredFrom& from);
    // The next slice of the measuring (the rest handed to the worker), or the worker's widths taken
    // back; the widths installed after the last row.
    void ContinueColumnWidths();
    // Takes back the worker's finished job; false while it runs.
    bool TakeWidthJob();
    void InstallColumnWidths();
    // The widest cell of the field over every row from `begin` to `end`.
    int32_t MeasureRows(int32_t field, size_t begin, size_t end, bool forget);
    WidthPass mWidthPass;
    // Measures the rows the first slice leaves; made with the first such job. Let go of before the
    // rows (it stops its thread first), and when the font changes (its job measures in the old one).
    std::unique_ptr<CColumnWidthWorker> mWidthWorker;
    std::chrono::microseconds mWidthBudget{6000};
    bool mArtColumnShown = false;
    bool mRelayoutOnArtChange = true;
    bool mDropMarkerShown = false;
    bool mFocused = false;
    // Whether the table was visible at its last deactivation (none yet: no).
    bool mVisibleAtDeactivate = false;
    int32_t mLastMouseX = 0;
    int32_t mLastMouseY = 0;
    int32_t mColumnMoveMarker = -1;
    int32_t mLayoutMode = 0;
    int32_t mRowHeight = 0;
    int32_t mTilesPerRow = 1;
    int32_t mTileWidth = 1;
    EntryTileLayout mLayout;
    // The plain list's lines kept as drawn, a ring of line slots the height of the view, so that a
    // scroll draws only the lines it brings in and copies the rest once onto the canvas; the canvas
    // itself cannot keep them, as other elements draw into it between the table's frames. Made at
    // the first scroll and let go of at deactivation.
    struct RowCache;
    std::unique_ptr<RowCache> mRowCache;
    int32_t mRowsDrawn = 0;
};
