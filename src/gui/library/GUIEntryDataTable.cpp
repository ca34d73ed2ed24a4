#include "gui/library/GUIEntryDataTable.h"

#include "gui/library/EntryRowSort.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIEditBox.h"
#include "gui/panels/GUIPopupMenu.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "library/EntryDataTable.h"
#include "platform/BulkMemory.h"
#include "platform/GdiBitmap.h"
#include "platform/Window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace {

// For measurements from outside (exec to a library's rows on screen, beside the window's own first
// frame): the wall clock when a table first drew rows of entries, once per process.
void ReportFirstRowsDrawn() {
    static bool reported = false;
    if (reported) return;
    reported = true;
    if (!std::getenv("VELMAR_REPORT_FIRST_FRAME")) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(stderr, "first rows shown: %lld.%09ld s\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
}

// The messages every table element takes.
constexpr int32_t kTableMessages[] = {kEditBoxReturn,
                                      kAlbumArtReady,
                                      kEditBoxEscape,
                                      kCloseMenu,
                                      kPopupLibraryEditConfirmationYes,
                                      kPopupLibraryEditConfirmationNo,
                                      kLibraryFontSizeChanged,
                                      kLibraryAlbumArtSizeChanged,
                                      kDeletingEntryDataTableColumn,
                                      kUpdateGUIEntryDataTableColumns,
                                      kUpdateEntryDataColumnsToColumnHeader,
                                      kUpdateSongContainerRowHeights,
                                      kScrollToBottomOfWindow};

// Room beside a cell's text.
constexpr int32_t kCellTextMargin = 18;

// The three lines of a marker, dark, light, dark.
constexpr uint32_t kMarkerColours[] = {0x333333, 0x666666, 0x333333};

// The model's columns for one walk, released when the walk ends.
class ColumnWalk {
public:
    explicit ColumnWalk(CEntryDataTable* model) {
        if (model) mColumns = model->GetColumns();
    }
    ~ColumnWalk() { CEntryDataTable::ReleaseColumns(mColumns); }
    ColumnWalk(const ColumnWalk&) = delete;
    ColumnWalk& operator=(const ColumnWalk&) = delete;
    const std::vector<CEntryDataColumn*>& Columns() const { return mColumns; }

private:
    std::vector<CEntryDataColumn*> mColumns;
};

// The model's lock for a scope; nothing without a model.
class ModelLock {
public:
    explicit ModelLock(CEntryDataTable* model) : mModel(model) {
        if (mModel) mModel->Lock();
    }
    ~ModelLock() {
        if (mModel) mModel->Unlock();
    }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

private:
    CEntryDataTable* mModel;
};

bool IsTitleField(int32_t fieldId) { return fieldId == kFieldTitle || fieldId == kFieldArtist; }

// Every table element, for the check of the pointer over a column edge.
std::vector<CGUIEntryDataTable*>& AllTables() {
    static std::vector<CGUIEntryDataTable*> tables;
    return tables;
}

}  // namespace

int32_t GetLibraryArtEdge(int32_t layoutMode, int32_t artSizeStep) {
    const int32_t step = artSizeStep >= 1 && artSizeStep <= 5 ? artSizeStep - 1 : 0;
    switch (layoutMode) {
        case 4: return 30 + 15 * step;
        case 2: return 60 + 20 * step;
        case 3: return 80 + 20 * step;
        default: return 80;
    }
}

CGUIEntryDataTable::CGUIEntryDataTable(CEntryDataTable* model)
    : mModel(model), mRowHeight(gLibraryText.fontSize) {
    mLayout.tile = CBigRect(0, mRowHeight, 0, 1);
    mHeader = std::make_unique<CGUIColumnHeader>(this);
    mHeader->SyncColumns();
    // Every change of the rows moves one of these (RequestRowWork, RemoveRow, ForgetRowEntry).
    mSortRanks.FollowRowChanges([this] { return mRowSetChanges + mRowEntryLosses; });
    for (int32_t id : kTableMessages) SubscribeInternalMessage(id, this);
    AllTables().push_back(this);
}

struct CGUIEntryDataTable::RowCache {
    // What every cached line depends on besides its own row; when any of it differs from the last
    // draw's, no line is taken from the cache. The values of any entry changed count too.
    struct Look {
        int32_t viewTop = 0, viewBottom = 0, viewLeft = 0, viewRight = 0;
        int32_t contentLeft = 0;
        int32_t contentWidth = 0;
        int32_t rowHeight = 0;
        int32_t tileHeight = 0;
        int32_t header = 0;
        int32_t lines = 0;
        int32_t fontSize = 0;
        bool focused = false;
        uint64_t entryChanges = 0;
        uint32_t bands[3] = {};
        std::vector<std::pair<int32_t, int32_t>> columns;  // field id and width, in order
        bool operator==(const Look&) const = default;
    };
    // The line a slot holds and how its row looked when drawn.
    struct Slot {
        int32_t index = -1;
        const CGUIEntryData* row = nullptr;
        uint64_t serialNumber = 0;
        uint32_t background = 0;
        uint32_t text = 0;
        bool selected = false;
        bool operator==(const Slot&) const = default;
    };

    // The line of index i in slot i % lines, at y = slot * row height, the view's left edge at x = 0.
    std::unique_ptr<CGUIBitmap> bitmap;
    std::vector<Slot> slots;
    // The colour each slot's band holds right of the columns (none before its first line); a line
    // of the same colour leaves it as it is.
    std::vector<std::optional<uint32_t>> rests;
    // The last draw's look and content top (by either path), and whether the slots hold lines drawn
    // in that look.
    Look look;
    int32_t contentTop = 0;
    bool drawn = false;
    bool filled = false;
};

CGUIEntryDataTable::~CGUIEntryDataTable() {
    // Their threads read the rows' entries: they stop before anything goes.
    mRankWorker.reset();
    mWidthWorker.reset();
    EndEdit(false, false);
    for (int32_t id : kTableMessages) UnsubscribeInternalMessage(id, this);
    mSelection.clear();
    mDisplayedRows.clear();
    std::vector<CGUIEntryData*> rows;
    rows.swap(mAllRows);
    mRowOfEntry.clear();
    // Shown children are rows of the table; only the hidden ones of collapsed rows are not.
    for (CGUIEntryData* row : rows)
        if (row->IsCollapsed()) row->DeleteChildren();
    for (CGUIEntryData* row : rows) delete row;
    mHeader.reset();
    std::vector<CGUIEntryDataTable*>& tables = AllTables();
    tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
}

void CGUIEntryDataTable::RequestRowWork() {
    ++mRowSetChanges;
    mRankPending = true;
    mDisplayCopyPending = true;
    mResizePending = true;
    mWidthUpdatePending = true;
}

bool CGUIEntryDataTable::AppendRow(CGUIEntryData* row) {
    if (!row) return false;
    row->SetRowHeight(mRowHeight);
    mAllRows.push_back(row);
    if (CEntry* entry = row->GetEntry()) mRowOfEntry[entry] = row;
    RequestRowWork();
    return true;
}

void CGUIEntryDataTable::AppendNewRows(std::vector<CGUIEntryData*>&& rows) {
    if (rows.empty()) return;
    // A few rows join an index that is up to date; many leave it to be made again when next asked.
    const bool indexEach = !mRowIndexStale && rows.size() < mAllRows.size();
    for (CGUIEntryData* row : rows) row->SetRowHeight(mRowHeight);
    if (mAllRows.empty()) {
        // A copy would be as much fresh memory again, touched page by page in the arrival's frame.
        mAllRows = std::move(rows);
    } else {
        mAllRows.reserve(mAllRows.size() + rows.size());
        for (CGUIEntryData* row : rows) {
            mAllRows.push_back(row);
            if (CEntry* entry = row->GetEntry(); indexEach && entry) mRowOfEntry[entry] = row;
        }
    }
    if (!indexEach) mRowIndexStale = true;
    RequestRowWork();
}

void CGUIEntryDataTable::IndexRowsIfStale() {
    if (!mRowIndexStale) return;
    mRowIndexStale = false;
    mRowOfEntry.clear();
    mRowOfEntry.reserve(mAllRows.size());
    for (CGUIEntryData* row : mAllRows)
        if (CEntry* entry = row->GetEntry()) mRowOfEntry[entry] = row;
}

bool CGUIEntryDataTable::InsertRowAfter(CGUIEntryData* row, CGUIEntryData* previous) {
    if (!row || HasRowForEntry(row->GetEntry())) return false;
    auto at = std::find(mAllRows.begin(), mAllRows.end(), previous);
    mAllRows.insert(at == mAllRows.end() ? mAllRows.begin() : at + 1, row);
    if (CEntry* entry = row->GetEntry()) mRowOfEntry[entry] = row;
    RequestRowWork();
    return true;
}

bool CGUIEntryDataTable::RemoveRow(CGUIEntryData* row) {
    auto at = std::find(mAllRows.begin(), mAllRows.end(), row);
    if (at == mAllRows.end()) return false;
    mAllRows.erase(at);
    ForgetRowEntry(row->GetEntry(), row);
    ++mRowSetChanges;
    mRankPending = true;
    if (row->IsSelected()) DeselectRow(row);
    if (mEditRow == row) {
        EndEdit(false, false);
        mEditRow = nullptr;
    }
    mDisplayCopyPending = true;
    mResizePending = true;
    return true;
}

bool CGUIEntryDataTable::HasRowForEntry(CEntry* entry) { return FindRowForEntry(entry) != nullptr; }

CGUIEntryData* CGUIEntryDataTable::FindRowForEntry(CEntry* entry) {
    if (!entry) return nullptr;
    IndexRowsIfStale();
    auto found = mRowOfEntry.find(entry);
    return found == mRowOfEntry.end() ? nullptr : found->second;
}

void CGUIEntryDataTable::ForgetRowEntry(CEntry* entry, CGUIEntryData* row) {
    ++mRowEntryLosses;
    auto indexed = entry ? mRowOfEntry.find(entry) : mRowOfEntry.end();
    if (indexed != mRowOfEntry.end() && indexed->second == row) mRowOfEntry.erase(indexed);
}

void CGUIEntryDataTable::RefreshDisplayedRows() {
    platform::ReserveFaultedIn(mDisplayedRows, mAllRows.size());
    {
        ModelLock lock(mModel);
        mDisplayedRows = mAllRows;
    }
    SetRedrawFlag(true);
}

void CGUIEntryDataTable::SortRows() {
    if (!mModel) return;
    const int32_t field = mModel->GetSortColumn();
    if (field == 0) return;
    // The fields the worker ranked so far serve this sort, and those it is still to make that the
    // sort needs are awaited from it (it makes them next) rather than made again beside it; the
    // worker then leaves out what the sort made itself (fields it had let go stale).
    CEntryRankJob* job = mRankWorker ? mRankWorker->LastInHand() : nullptr;
    SortEntryRows(mAllRows, field, mModel->IsSortReversed(), &mSortRanks, job);
    if (job) job->DropHeld(mSortRanks);
    RefreshDisplayedRows();
    mDisplayCopyPending = false;
}

void CGUIEntryDataTable::RankRowsForSorting() {
    if (!mModel) return;
    // The fields of the sort column come first: the worker publishes each field's ranks as it makes
    // them, and a sort by the column shown sorted is the likeliest. Each column brings its chain with
    // it: the fields that break ties (artist, album, track) are needed over all rows by a click on
    // any column of few distinct values, and so come before the other columns' own fields.
    // The title, the location and the file name hold nearly one value per song: they cost the most
    // to rank and, as tie-breaks, are needed over few rows. As tie-breaks they come after every
    // column's own field, so that a click soon after the rows came finds its column's fields made
    // rather than waiting behind them.
    std::vector<int32_t> fields;
    std::vector<int32_t> late;
    const auto add = [&fields, &late](int32_t column) {
        for (int32_t field : GetSortFields(column)) {
            const bool perSong = field == kFieldTitle || field == kFieldLocation || field == kFieldFileName;
            std::vector<int32_t>& to = perSong && field != column ? late : fields;
            if (std::find(to.begin(), to.end(), field) == to.end()) to.push_back(field);
        }
    };
    if (const int32_t sorted = mModel->GetSortColumn(); sorted != 0) add(sorted);
    std::vector<CEntryDataColumn*> columns = mModel->GetColumns();
    for (CEntryDataColumn* column : columns) add(column->mFieldId);
    CEntryDataTable::ReleaseColumns(columns);
    for (int32_t field : late)
        if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
    // A numbering the job in hand makes is taken from it rather than made here.
    if (CEntryRankJob* inHand = mRankWorker ? mRankWorker->LastInHand() : nullptr) inHand->TakeNumbering(mSortRanks, true);
    std::unique_ptr<CEntryRankJob> job =
        CEntryRankJob::Prepare(mAllRows, fields, mSortRanks, [this] { return HoldRowEntries(); }, mRankingThreads);
    if (!job) return;
    if (!mRankWorker) mRankWorker = std::make_unique<CEntryRankWorker>();
    mRankWorker->Hand(std::move(job));
}

CEntryHold::Share CGUIEntryDataTable::HoldRowEntries() {
    // The jobs read the hold's list as the entries of the rows: a row that let go of its entry since
    // leaves it to a new hold.
    if (mEntryHoldRowSet == mRowSetChanges && mEntryHoldLosses == mRowEntryLosses)
        if (CEntryHold::Share share = CEntryHold::Share::Join(mEntryHold)) return share;
    CEntryHold::Share share = CEntryHold::Make(mAllRows);
    mEntryHold = share.Watch();
    mEntryHoldRowSet = mRowSetChanges;
    mEntryHoldLosses = mRowEntryLosses;
    return share;
}

void CGUIEntryDataTable::OfferRowEntryHold(CEntryHold::Share share) {
    mEntryHold = share.Watch();
    mEntryHoldRowSet = mRowSetChanges;
    mEntryHoldLosses = mRowEntryLosses;
    mOfferedHold = std::move(share);
}

bool CGUIEntryDataTable::IsRankingRows() { return mRankWorker && mRankWorker->IsBusy(); }

void CGUIEntryDataTable::InstallWorkerRanks() {
    if (!mRankWorker) return;
    // The numbering of rows that arrived comes back as soon as the run made it, before its ranks.
    if (CEntryRankJob* inHand = mRankWorker->LastInHand()) inHand->TakeNumbering(mSortRanks, false);
    if (std::unique_ptr<CEntryRankJob> job = mRankWorker->TakeFinished()) job->Install(mAllRows, mSortRanks);
}

void CGUIEntryDataTable::Update() {
    bool columnsChanged = false;
    if (mModel) {
        ModelLock lock(mModel);
        if (mModel->IsModified()) {
            mModel->SetModified(false);
            columnsChanged = true;
        }
    }
    if (columnsChanged) OnColumnsChanged();
    if (mRelayoutPending) {
        mRelayoutPending = false;
        Relayout();
    }
    if (mDisplayCopyPending) {
        mDisplayCopyPending = false;
        RefreshDisplayedRows();
    }
    InstallWorkerRanks();
    if (mSortPending) {
        mSortPending = false;
        SortRows();
    }
    if (mRankPending) {
        mRankPending = false;
        RankRowsForSorting();
    }
    if (mAttached && mColumnsMenuPending) {
        mColumnsMenuPending = false;
        ApplyColumnsMenu();
    }
    if (mWidthUpdatePending) {
        mWidthUpdatePending = false;
        UpdateColumnWidths();
    } else if (mWidthPass.active) {
        ContinueColumnWidths();
    }
    // A job stopped on the way is freed once its thread let go of it, and the thread then ends.
    if (mWidthWorker && !mWidthPass.handed) mWidthWorker->TakeFinished();
    if (mResizePending) {
        mResizePending = false;
        Resize();
    }
    if (mEnsureSelectionPending) {
        mEnsureSelectionPending = false;
        EnsureSelection();
    }
    // The jobs that were to share it hold it now, or none needs it.
    mOfferedHold = {};
}

void CGUIEntryDataTable::Tick() {
    Update();
    ResolvePendingClick();
    int32_t x = 0;
    int32_t y = 0;
    if (gGUIWindow && gGUIWindow->CursorPosition(x, y)) SetMousePosition(x, y);
    // The first table under the pointer decides whether it rests on a column edge; the tables
    // before it ask for the arrow.
    for (CGUIEntryDataTable* table : AllTables()) {
        const int32_t mx = table->mLastMouseX;
        const int32_t my = table->mLastMouseY;
        if (table->mRect.ContainsPoint(mx, my) && table->IsVisible()) {
            gViewCursor.resizeWanted = table->mHeader->HitTest(mx, my) && table->mHeader->BorderAt(mx, my);
            break;
        }
        gViewCursor.resizeWanted = false;
    }
    UpdateSizeCursor();
}

bool CGUIEntryDataTable::Activate() {
    Update();
    if (mVisibleAtDeactivate) Show();
    return CGUIScrolledWindow::Activate();
}

bool CGUIEntryDataTable::Deactivate(uint32_t argument) {
    mVisibleAtDeactivate = IsVisible();
    mRowCache.reset();
    return CGUIScrolledWindow::Deactivate(argument);
}

void CGUIEntryDataTable::Show() {
    Update();
    CGUIScrolledWindow::Show();
}

void CGUIEntryDataTable::AutoScrollColumnDrag() {
    if (!mHeader->IsMoving() && !mHeader->IsResizing()) return;
    const int32_t x = mLastMouseX;
    int32_t edge = 0;
    if (x > mViewport.right) {
        edge = mViewport.right;
    } else if (x < mViewport.left) {
        edge = mViewport.left;
    } else {
        return;
    }
    mColumnMoveMarker = -1;
    mHeader->OnMouseDrag(x, mLastMouseY);
    // A widened column widens the content before the view moves over it.
    if (mHeader->IsResizing()) Resize();
    if (mHorizontalBar) mHorizontalBar->EnsureVisible(x + mViewport.left - edge, x + mViewport.right - edge);
    SetRedrawFlag(true);
}

void CGUIEntryDataTable::SetLayoutMode(int32_t mode) {
    EndEdit(false, false);
    mLayoutMode = mode;
    mResizePending = true;
    mRelayoutPending = true;
}

void CGUIEntryDataTable::Relayout() {
    ModelLock lock(mModel);
    const int32_t f = gLibraryText.fontSize;
    const int32_t art = GetLibraryArtEdge(mLayoutMode, gLibraryAlbumArtSizeStep);
    mTilesPerRow = 1;
    mTileWidth = std::max(mRect.right - mRect.left, 1);
    mHeader->SetLayoutMode(mLayoutMode);
    switch (mLayoutMode) {
        case 0:
            mRowHeight = f;
            mLayout.tile = CBigRect(0, f, 0, mTileWidth);
            break;
        case 4:
            mRowHeight = art;
            mLayout.tile = CBigRect(0, art, 0, mTileWidth);
            break;
        case 1:
        case 2: {
            ColumnWalk walk(mModel);
            LayoutWideTiles(walk.Columns(), art);
            break;
        }
        case 3: {
            ColumnWalk walk(mModel);
            LayoutTallTiles(walk.Columns(), art);
            break;
        }
        default:
            break;
    }
    for (CGUIEntryData* row : mAllRows) row->SetRowHeight(mRowHeight);
    SetRedrawFlag(true);
}

void CGUIEntryDataTable::LayoutWideTiles(const std::vector<CEntryDataColumn*>& columns, int32_t art) {
    const int32_t f = gLibraryText.fontSize;
    int32_t titleHeight = 0;
    int32_t fieldLines = 0;
    int32_t iconHeight = 0;
    for (CEntryDataColumn* column : columns) {
        if (!column->mUserColumn)
            iconHeight += f;
        else if (IsTitleField(column->mFieldId))
            titleHeight += f;
        else
            ++fieldLines;
    }
    const int32_t unit = art + 9 * f + 16;
    const int32_t content = GetContentWidth();
    mTilesPerRow = std::max(content / unit, 1);
    const int32_t width = std::max(content / mTilesPerRow, 1);
    mTileWidth = width;
    mRowHeight = std::max({titleHeight + fieldLines * f, iconHeight, art});
    const int32_t r = mRowHeight;
    mLayout.iconArea = CBigRect(0, iconHeight, 0, 16);
    mLayout.art = CBigRect(r / 2 - art / 2, r / 2 + art / 2, 16, art + 16);
    mLayout.titleArea = CBigRect(0, titleHeight, art + 16, width);
    mLayout.fieldsArea = CBigRect(titleHeight, r, art + 16, width);
    mLayout.tile = CBigRect(0, r, 0, width);
    mLayout.fieldsPerLine = 1;
}

void CGUIEntryDataTable::LayoutTallTiles(const std::vector<CEntryDataColumn*>& columns, int32_t art) {
    const int32_t f = gLibraryText.fontSize;
    int32_t textHeight = 0;
    int32_t titleHeight = 0;
    int32_t iconHeight = 0;
    for (CEntryDataColumn* column : columns) {
        if (!column->mUserColumn) {
            iconHeight += f;
            continue;
        }
        textHeight += f;
        if (IsTitleField(column->mFieldId)) titleHeight += f;
    }
    const int32_t base = std::max(6 * f + 40, art + 32);
    const int32_t content = GetContentWidth();
    mTilesPerRow = std::max(content / base, 1);
    const int32_t width = std::max({base, base + (content - base * mTilesPerRow) / mTilesPerRow, 1});
    mTileWidth = width;
    mRowHeight = art + textHeight + 4;
    const int32_t r = mRowHeight;
    const int32_t top = std::max(art, iconHeight);
    mLayout.iconArea = CBigRect(0, iconHeight, 0, 16);
    mLayout.art = CBigRect(0, top, width / 2 - art / 2, width / 2 + art / 2);
    mLayout.titleArea = CBigRect(top, top + titleHeight, 4, width - 4);
    mLayout.fieldsArea = CBigRect(top + titleHeight, r - 4, 4, width - 4);
    mLayout.tile = CBigRect(0, r, 0, width);
    mLayout.fieldsPerLine = 1;
}

int32_t CGUIEntryDataTable::GetColumnsWidth() {
    ColumnWalk walk(mModel);
    int32_t width = 0;
    for (CEntryDataColumn* column : walk.Columns()) width += column->mWidth;
    return width;
}

int32_t CGUIEntryDataTable::GetContentWidth() {
    if (IsTileLayout()) return mViewport.right - mViewport.left;
    mHeader->SetLayoutMode(mLayoutMode);
    return mHeader->GetTotalWidth();
}

int32_t CGUIEntryDataTable::GetContentHeight() {
    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    const int32_t header = GetHeaderHeight();
    if (mTilesPerRow <= 1) return count * mRowHeight + header;
    const int32_t tileHeight = mLayout.tile.bottom - mLayout.tile.top;
    return (count / mTilesPerRow + (count % mTilesPerRow ? 1 : 0)) * tileHeight + header;
}

int32_t CGUIEntryDataTable::GetHeaderHeight() { return LibraryHeaderHeight(); }

void CGUIEntryDataTable::Resize() {
    SelectFont(kLibraryTextFont);
    int32_t width = 0;
    int32_t height = 0;
    {
        ModelLock lock(mModel);
        width = GetContentWidth();
        height = GetContentHeight();
    }
    SetSize(width, height);
    for (CGUIScrollBar* bar : {mHorizontalBar, mVerticalBar}) {
        if (!bar) continue;
        bar->UpdateThumb();
        bar->Layout();
    }
    SetRedrawFlag(true);
}

void CGUIEntryDataTable::SetSize(int32_t width, int32_t height) {
    CGUIElement::SetSize(width, height);
    // The header stays at the view's top while the rows scroll under it.
    mHeader->PlaceHeader(mRect.left, mViewport.top);
    if (mLayoutMode == 0 || mLayoutMode == 4) {
        mTileWidth = std::max(width, 1);
        mLayout.tile.right = mLayout.tile.left + mTileWidth;
    }
    RepositionEdit();
}

void CGUIEntryDataTable::SetViewRect(const CBigRect& rect) {
    CGUIScrolledWindow::SetViewRect(rect);
    mHeader->PlaceHeader(mRect.left, mViewport.top);
    Resize();
    mRelayoutPending = true;
    Update();
}

int32_t CGUIEntryDataTable::IndexAtPoint(int32_t x, int32_t y) {
    const int32_t top = mRect.top + HeaderBand();
    if (IsTileLayout()) {
        if (x < mRect.left && y < top + mRowHeight) return -1;
        const int32_t row = mRowHeight ? (y - top) / mRowHeight : 0;
        const int32_t column = mTileWidth ? (x - mRect.left) / mTileWidth : 0;
        return row * mTilesPerRow + column;
    }
    if (y < top) return -1;
    return mRowHeight ? (y - top) / mRowHeight : 0;
}

CGUIEntryData* CGUIEntryDataTable::RowAtPoint(int32_t x, int32_t y) {
    const int32_t index = IndexAtPoint(x, y);
    if (index < 0 || index >= static_cast<int32_t>(mDisplayedRows.size())) return nullptr;
    return mDisplayedRows[size_t(index)];
}

int32_t CGUIEntryDataTable::DropIndexAtPoint(int32_t x, int32_t y) {
    const int32_t index = IndexAtPoint(x - mTileWidth / 2, y);
    return std::min(index, static_cast<int32_t>(mDisplayedRows.size()) - 1);
}

CBigRect CGUIEntryDataTable::GetTileRect(int32_t index) {
    index = std::max(index, -1);
    const int32_t perRow = std::max(mTilesPerRow, 1);
    // Index -1 lies before the first: a row above it in the list modes (its bottom is the header's
    // bottom edge), a tile left of it when tiles share a row.
    const int32_t row = index / perRow;
    const int32_t column = index % perRow;
    const int32_t top = mRect.top + HeaderBand() + mRowHeight * row;
    const int32_t left = mRect.left + column * mTileWidth;
    return CBigRect(top, top + mRowHeight, left, left + mTileWidth);
}

int32_t CGUIEntryDataTable::CellAtPoint(int32_t x, int32_t y, int32_t* cellX, int32_t* cellY, CBigRect* cellRect) {
    ColumnWalk walk(mModel);
    const CBigRect tile = GetTileRect(IndexAtPoint(x, y));
    const bool tiles = IsTileLayout();
    int32_t offset = 0;
    int32_t line = 0;
    for (CEntryDataColumn* column : walk.Columns()) {
        CBigRect cell;
        const bool counted = !tiles || (column->mUserColumn && !IsTitleField(column->mFieldId));
        const bool found = GetEntryCellRect(*column, mLayoutMode, line, offset, mLayout, cell);
        if (found) {
            const CBigRect placed(cell.top + tile.top, cell.bottom + tile.top, cell.left + tile.left,
                                  cell.right + tile.left);
            if (x > placed.left && x <= placed.right && y > placed.top && y <= placed.bottom) {
                if (cellX) *cellX = x - tile.left - offset;
                if (cellY) *cellY = y - tile.top;
                if (cellRect) *cellRect = placed;
                return column->mFieldId;
            }
        }
        offset += column->mWidth;
        if (counted) ++line;
    }
    return 0;
}

void CGUIEntryDataTable::ScrollIndexIntoView(int32_t index, bool centre) {
    Update();
    if (!mVerticalBar) return;
    const int32_t h = HeaderBand();
    const int32_t t = mRect.top + mRowHeight * (index / std::max(mTilesPerRow, 1));
    const int32_t y = t + h;
    if (centre)
        mVerticalBar->CenterOn(y, y + mRowHeight);
    else if (y < mViewport.top + h)
        mVerticalBar->EnsureVisible(t, t + mRowHeight);
    else
        mVerticalBar->EnsureVisible(y, y + mRowHeight);
}

void CGUIEntryDataTable::ScrollRowIntoView(CGUIEntryData* row, bool centre) {
    Update();
    auto at = std::find(mDisplayedRows.begin(), mDisplayedRows.end(), row);
    if (at == mDisplayedRows.end()) return;
    ScrollIndexIntoView(static_cast<int32_t>(at - mDisplayedRows.begin()), centre);
}

void CGUIEntryDataTable::DrawContent(const CBigRect& viewport) {
    if (mModel) {
        if (mLayoutMode == 1 || mLayoutMode == 2)
            DrawWideTiles(viewport);
        else if (mLayoutMode == 3)
            DrawTallTiles(viewport);
        else
            DrawTableRows(viewport);
    }
    SetRedrawFlag(false);
}

void CGUIEntryDataTable::DrawTableRows(const CBigRect& update) {
    if (mDisplayCopyPending || mRowHeight <= 0) return;
    PushClipRect(&update);
    SelectFont(kLibraryTextFont);
    const int32_t h = HeaderBand();
    mHeader->SetLayoutMode(mLayoutMode);
    mHeader->Draw();
    const CBigRect rowsClip(update.top + h, update.bottom, update.left, update.right);
    PushClipRect(&rowsClip);
    {
        ColumnWalk walk(mModel);
        ModelLock lock(mModel);
        const std::vector<CEntryDataColumn*>& columns = walk.Columns();
        const int32_t first = std::max((mViewport.top - (mRect.top + h)) / mRowHeight, 0);
        const int32_t last = first + (mViewport.bottom - h - mViewport.top) / mRowHeight + 3;
        const int32_t contentWidth = GetContentWidth();
        if (!DrawListThroughCache(first, last, rowsClip, columns, contentWidth)) {
            int32_t y = mRect.top + h + first * mRowHeight;
            for (int32_t index = first; index < last; ++index, y += mRowHeight)
                DrawListLine(index, mRect.left, y, mViewport.left, mViewport.right, columns, contentWidth);
            mRowsDrawn = last - first;
        }
    }
    if (mEditBox) mEditBox->Draw();
    PushClipRect(nullptr);
    PushClipRect(nullptr);
    if (mDropMarkerShown) DrawDropMarker();
    if (mColumnMoveMarker >= 0) DrawMarkerLines(true, mColumnMoveMarker, mViewport.top, mViewport.bottom);
}

uint32_t CGUIEntryDataTable::DrawListLine(int32_t index, int32_t x, int32_t y, int32_t left, int32_t right,
                                          const std::vector<CEntryDataColumn*>& columns, int32_t contentWidth,
                                          std::optional<uint32_t> restHolds) {
    const bool odd = index % 2 != 0;
    const uint32_t divider = GetThemeColor(kRGBTextDividingLine);
    uint32_t background = GetThemeColor(odd ? kRGBSongUnselectedBGOdd : kRGBSongUnselectedBG);
    if (index < static_cast<int32_t>(mDisplayedRows.size())) {
        CGUIEntryData* row = mDisplayedRows[size_t(index)];
        background = row->GetBackgroundColor(mFocused, false, odd);
        row->DrawRow(x, y, mLayout.tile, columns, mFocused, odd);
        ReportFirstRowsDrawn();
    } else {
        FillRectRgb(CBigRect(y, y + mRowHeight, left, right), background);
        int32_t lineX = x;
        bool notFirst = false;
        for (CEntryDataColumn* column : columns) {
            if (notFirst) DrawLineRgb(lineX, y, lineX, y + mRowHeight, divider);
            lineX += column->mWidth;
            notFirst = true;
        }
    }
    // A band narrower than the view goes on to its right edge, closed by a divider.
    if (contentWidth < right - left) {
        const int32_t end = x + contentWidth - 1;
        // The last column's last pixels, which the row drew anew, are the band's all the same.
        FillRectRgb(CBigRect(y, y + mRowHeight, end, restHolds == background ? end + 1 : right), background);
        DrawLineRgb(end, y, end, y + mRowHeight - 1, divider);
    }
    return background;
}

bool CGUIEntryDataTable::DrawListThroughCache(int32_t first, int32_t last, const CBigRect& rowsClip,
                                              const std::vector<CEntryDataColumn*>& columns, int32_t contentWidth) {
    const int32_t viewWidth = mViewport.right - mViewport.left;
    const int32_t lines = last - first;
    // Covers are drawn when they arrive from the cover cache, which a cached line would miss; a line
    // without columns leaves the canvas under it as it was.
    const bool art = std::any_of(columns.begin(), columns.end(),
                                 [](const CEntryDataColumn* column) { return column->mFieldId == kFieldArt; });
    if (mLayoutMode != 0 || art || columns.empty() || viewWidth <= 0 || lines <= 0 || !gBackBuffer ||
        gCurrentDC != gBackBuffer->mDC) {
        mRowCache.reset();
        return false;
    }
    if (!mRowCache) mRowCache = std::make_unique<RowCache>();
    RowCache& cache = *mRowCache;
    RowCache::Look look;
    look.viewTop = mViewport.top;
    look.viewBottom = mViewport.bottom;
    look.viewLeft = mViewport.left;
    look.viewRight = mViewport.right;
    look.contentLeft = mRect.left;
    look.contentWidth = contentWidth;
    look.rowHeight = mRowHeight;
    look.tileHeight = mLayout.tile.bottom - mLayout.tile.top;
    look.header = HeaderBand();
    look.lines = lines;
    look.fontSize = gLibraryText.fontSize;
    look.focused = mFocused;
    look.entryChanges = CEntry::GetChangeCount();
    look.bands[0] = GetThemeColor(kRGBSongUnselectedBG);
    look.bands[1] = GetThemeColor(kRGBSongUnselectedBGOdd);
    look.bands[2] = GetThemeColor(kRGBTextDividingLine);
    look.columns.reserve(columns.size());
    for (const CEntryDataColumn* column : columns) look.columns.emplace_back(column->mFieldId, column->mWidth);
    // Only a scroll that keeps some of the lines shown goes through the cache; any other draw (a
    // new view, or a redraw where the view stayed) draws every line straight onto the canvas.
    const int32_t moved = mRect.top - cache.contentTop;
    const bool scrolled = cache.drawn && moved != 0 && std::abs(moved) < lines * mRowHeight && look == cache.look;
    cache.look = std::move(look);
    cache.contentTop = mRect.top;
    cache.drawn = true;
    if (!scrolled) {
        cache.filled = false;
        return false;
    }
    const int32_t height = lines * mRowHeight;
    if (!cache.bitmap || cache.bitmap->Width() != viewWidth || cache.bitmap->Height() != height) {
        cache.bitmap = std::make_unique<CGUIBitmap>(CBigRect(0, height, 0, viewWidth));
        cache.filled = false;
    }
    if (!cache.bitmap->mPixels) {
        cache.filled = false;
        return false;
    }
    if (!cache.filled) {
        cache.slots.assign(size_t(lines), RowCache::Slot{});
        cache.rests.assign(size_t(lines), std::nullopt);
    }
    cache.filled = true;

    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    int32_t drawn = 0;
    cache.bitmap->MakeDrawTarget();
    for (int32_t index = first; index < last; ++index) {
        const int32_t slot = index % lines;
        RowCache::Slot wanted;
        wanted.index = index;
        if (index < count) {
            CGUIEntryData* row = mDisplayedRows[size_t(index)];
            wanted.row = row;
            wanted.serialNumber = row->GetEntrySerialNumber();
            wanted.background = row->GetBackgroundColor(mFocused, false, index % 2 != 0);
            wanted.text = row->GetTextColor(mFocused);
            wanted.selected = row->IsSelected();
        }
        if (cache.slots[size_t(slot)] == wanted) continue;
        cache.slots[size_t(slot)] = wanted;
        const int32_t y = slot * mRowHeight;
        gCurrentDC->SetClipRect(platform::Rect{0, y, viewWidth, y + mRowHeight});
        SelectFont(kLibraryTextFont);
        std::optional<uint32_t>& rest = cache.rests[size_t(slot)];
        rest = DrawListLine(index, mRect.left - mViewport.left, y, 0, viewWidth, columns, contentWidth, rest);
        ++drawn;
    }
    cache.bitmap->ReleaseDrawTarget();
    mRowsDrawn = drawn;

    // Onto the canvas under its clip (the rows' band of the view): one copy for each run of slots,
    // two where the ring wraps.
    const int32_t top = mRect.top + HeaderBand();
    for (int32_t index = first; index < last;) {
        const int32_t slot = index % lines;
        const int32_t run = std::min(last - index, lines - slot);
        const int32_t y = top + index * mRowHeight;
        const CBigRect dest(y, y + run * mRowHeight, mViewport.left, mViewport.right);
        CBigRect shown;
        if (IntersectRects(dest, rowsClip, shown))
            cache.bitmap->BlitRect(mViewport.left, y - slot * mRowHeight, shown);
        index += run;
    }
    return true;
}

template <typename DrawOne>
void CGUIEntryDataTable::DrawTiles(const CBigRect& update, DrawOne drawOne) {
    PushClipRect(&update);
    FillRectRgb(update, GetThemeColor(kRGBUnselectedBG));
    SelectFont(kLibraryTextFont);
    const int32_t h = HeaderBand();
    mHeader->SetLayoutMode(mLayoutMode);
    mHeader->Draw();
    const CBigRect tilesClip(update.top + h, update.bottom, update.left, update.right);
    PushClipRect(&tilesClip);
    if (mRowHeight > 0) {
        ColumnWalk walk(mModel);
        ModelLock lock(mModel);
        const int32_t perRow = std::max(mTilesPerRow, 1);
        const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
        const int32_t first = std::max((mViewport.top - (mRect.top + h)) / mRowHeight, 0) * perRow;
        const int32_t last = first + perRow * ((mViewport.bottom - mViewport.top - h) / mRowHeight + 2);
        int32_t y = mRect.top + h + mRowHeight * (first / perRow);
        int32_t x = mRect.left;
        for (int32_t index = first; index < last && index < count; ++index) {
            drawOne(mDisplayedRows[size_t(index)], x, y, walk.Columns());
            x += mTileWidth;
            if ((index + 1) % perRow == 0) {
                x = mRect.left;
                y += mLayout.tile.bottom - mLayout.tile.top;
            }
        }
    }
    if (mEditBox) mEditBox->Draw();
    PushClipRect(nullptr);
    PushClipRect(nullptr);
    if (mDropMarkerShown) DrawDropMarker();
    if (mColumnMoveMarker >= 0) DrawMarkerLines(true, mColumnMoveMarker, mViewport.top, mViewport.bottom);
}

void CGUIEntryDataTable::DrawWideTiles(const CBigRect& update) {
    DrawTiles(update, [this](CGUIEntryData* row, int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns) {
        row->DrawWideTile(x, y, columns, mFocused, mLayout);
    });
}

void CGUIEntryDataTable::DrawTallTiles(const CBigRect& update) {
    DrawTiles(update, [this](CGUIEntryData* row, int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns) {
        row->DrawTallTile(x, y, columns, mFocused, mLayout);
    });
}

void CGUIEntryDataTable::DrawMarkerLines(bool vertical, int32_t at, int32_t from, int32_t to) {
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t line = at - 1 + i;
        if (vertical)
            DrawLineRgb(line, from, line, to, kMarkerColours[i]);
        else
            DrawLineRgb(from, line, to, line, kMarkerColours[i]);
    }
}

void CGUIEntryDataTable::DrawDropMarker() {
    int32_t index = IndexAtPoint(mLastMouseX - mTileWidth / 2, mLastMouseY);
    index = std::max(std::min(index, static_cast<int32_t>(mDisplayedRows.size()) - 1), -1);
    const CBigRect r = GetTileRect(index);
    if (IsTileLayout())
        DrawMarkerLines(true, r.right, r.top, r.bottom);
    else
        DrawMarkerLines(false, r.bottom, r.left, std::max(r.right, mViewport.right));
}

bool CGUIEntryDataTable::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    const intptr_t header = reinterpret_cast<intptr_t>(mHeader.get());
    const intptr_t model = reinterpret_cast<intptr_t>(mModel);
    const intptr_t editBox = reinterpret_cast<intptr_t>(mEditBox.get());
    switch (id) {
        case kEditBoxReturn:
        case kEditBoxEscape:
            if (!mEditBox || p != editBox) return false;
            EndEdit(id == kEditBoxReturn, true);
            SetRedrawFlag(true);
            return true;
        case kPopupLibraryEditConfirmationYes:
        case kPopupLibraryEditConfirmationNo:
            OnEditConfirmation(id == kPopupLibraryEditConfirmationYes);
            return true;
        case kCloseMenu:
            if (!mHeader->GetColumnsMenu() || p != reinterpret_cast<intptr_t>(mHeader->GetColumnsMenu())) return false;
            EndEdit(true, true);
            RequestApplyColumnsMenu();
            return true;
        case kAlbumArtReady:
            // A cover the art cells asked for is cached now; every list showing covers may hold it.
            if (mLayoutMode != 0) SetRedrawFlag(true);
            return false;
        case kLibraryFontSizeChanged:
        case kLibraryAlbumArtSizeChanged:
            // A job under way would keep widths in the old font in entries that other tables show
            // too: every table stops its own now, before any of them measures again.
            mWidthWorker.reset();
            mWidthPass.handed = false;
            mRemeasure = true;
            mHeader->RemeasureTitles();
            mWidthUpdatePending = true;
            mRelayoutPending = true;
            mResizePending = true;
            SetRedrawFlag(true);
            return true;
        case kDeletingEntryDataTableColumn:
            if (q != model) return false;
            mHeader->RemoveColumnElement(reinterpret_cast<CEntryDataColumn*>(p));
            return true;
        case kUpdateGUIEntryDataTableColumns:
            if (p != model) return false;
            OnColumnsChanged();
            SetRedrawFlag(true);
            return true;
        case kUpdateEntryDataColumnsToColumnHeader:
            if (p != header) return false;
            ApplyHeaderOrder();
            return true;
        case kUpdateSongContainerRowHeights:
            if (p != header) return false;
            mRelayoutPending = true;
            return true;
        case kScrollToBottomOfWindow:
            if (p != reinterpret_cast<intptr_t>(this)) return false;
            if (mVerticalBar) mVerticalBar->EnsureVisible(mRect.bottom - 1, mRect.bottom + 1);
            return true;
        default:
            return false;
    }
}

void CGUIEntryDataTable::OnColumnsChanged() {
    SelectFont(kLibraryTextFont);
    mHeader->SyncColumns();
    SyncColumnsMenu();
    SetRedrawFlag(true);
    mSortPending = true;
}

void CGUIEntryDataTable::ApplyHeaderOrder() {
    if (!mModel) return;
    std::vector<CEntryDataColumn*> columns;
    for (CGUIEntryDataColumn* element : mHeader->GetElements()) columns.push_back(element->GetColumn());
    mModel->ShareColumnsOf(columns);
}

template <typename Visit>
void CGUIEntryDataTable::ForEachMenuColumn(Visit visit) {
    CGUIPopupMenu* menu = mHeader->GetColumnsMenu();
    if (!menu || !mModel) return;
    for (int32_t i = 0; i < menu->GetItemCount(); ++i) {
        std::u16string title;
        bool checked = false;
        if (!menu->GetItem(i, title, checked)) continue;
        if (const int32_t field = GetEntryFieldIdForDisplayName(title)) visit(*menu, title, field, checked);
    }
}

void CGUIEntryDataTable::SyncColumnsMenu() {
    ForEachMenuColumn([this](CGUIPopupMenu& menu, const std::u16string& title, int32_t field, bool) {
        menu.SetItemChecked(title, mModel->HasColumn(field));
    });
    if (mHeader->GetColumnsMenu() && IsTileLayout()) mRelayoutPending = true;
}

void CGUIEntryDataTable::MarkMenuColumns() {
    ForEachMenuColumn([this](CGUIPopupMenu&, const std::u16string&, int32_t field, bool) {
        mModel->SetUserColumn(field, true);
    });
}

void CGUIEntryDataTable::ApplyColumnsMenu() {
    if (!mHeader->GetColumnsMenu() || !mModel) return;
    ForEachMenuColumn([this](CGUIPopupMenu&, const std::u16string&, int32_t field, bool checked) {
        if (field == kFieldArt && checked != mArtColumnShown) {
            mArtColumnShown = checked;
            if (mRelayoutOnArtChange) mRelayoutPending = true;
        }
        if (checked)
            mModel->EnsureColumn(field);
        else
            mModel->RemoveColumn(field);
        mModel->SetUserColumn(field, true);
    });
    mWidthUpdatePending = true;
    mResizePending = true;
    if (IsTileLayout()) mRelayoutPending = true;
    MarkColumnsChanged();
}

namespace {

bool IsMeasuredField(int32_t field) { return field != kFieldStatus && field != kFieldColour && field != kFieldArt; }

// Rows measured between two looks at the clock.
constexpr size_t kWidthRowGroup = 32;

// More rows than a tick's slice could measure (each text new to it) leave the columns' widths to the
// worker in any case: the tick measures none of them and hands all over.
constexpr size_t kRowsATickMayMeasure = 4096;

}  // namespace

void CGUIEntryDataTable::UpdateColumnWidths() {
    {
        ColumnWalk walk(mModel);
        for (CEntryDataColumn* column : walk.Columns()) {
            const int32_t field = column->mFieldId;
            if (field == kFieldStatus || field == kFieldColour) {
                column->mMaxWidth = column->mMinWidth;
                if (column->mMinWidth < column->mWidth && !column->mManualWidth) column->mWidth = column->mMinWidth;
            } else if (field == kFieldArt) {
                const int32_t art = GetLibraryArtEdge(mLayoutMode, gLibraryAlbumArtSizeStep);
                column->mMinWidth = column->mMaxWidth = column->mWidth = art;
                column->mManualWidth = false;
            }
        }
    }
    // A request that finds the rows, their values, the columns and the font as they were measured
    // (a sort only reorders the rows) lets a measuring under way go on, or installs the widths the
    // last one found: the widest cells are what they were.
    if (!mRemeasure) {
        if (mWidthPass.active && WidthsStillHold(mWidthPass.from)) return;
        if (!mWidthPass.active && mMeasured.valid && WidthsStillHold(mMeasured.from)) {
            mWidthPass.from = mMeasured.from;
            mWidthPass.widest = mMeasured.widest;
            mWidthPass.spansTicks = false;
            InstallColumnWidths();
            return;
        }
    }
    // A measuring under way starts again: the rows, the columns or the font it measured changed.
    if (mWidthPass.handed && mWidthWorker) mWidthWorker->CancelAll();
    mMeasured.valid = false;
    mWidthPass.active = true;
    mWidthPass.spansTicks = false;
    mWidthPass.handed = false;
    mWidthPass.next = 0;
    mWidthPass.from = CurrentMeasuredFrom();
    mWidthPass.widest.clear();
    mWidthPass.memo.Clear();
    ContinueColumnWidths();
    mWidthPass.spansTicks = mWidthPass.active;
}

CGUIEntryDataTable::MeasuredFrom CGUIEntryDataTable::CurrentMeasuredFrom() {
    MeasuredFrom from;
    from.rowSet = mRowSetChanges;
    from.entryLosses = mRowEntryLosses;
    {
        ColumnWalk walk(mModel);
        for (CEntryDataColumn* column : walk.Columns())
            if (IsMeasuredField(column->mFieldId)) from.fields.push_back(column->mFieldId);
    }
    // Read before any cell is: a change made while the cells are measured shows as a new count.
    from.fieldChanges.reserve(from.fields.size());
    for (int32_t field : from.fields) from.fieldChanges.push_back(CEntry::GetFieldChangeCount(field));
    return from;
}

bool CGUIEntryDataTable::WidthsStillHold(const MeasuredFrom& from) {
    return CellWidthsFollowEntries() && from == CurrentMeasuredFrom();
}

int32_t CGUIEntryDataTable::MeasureRows(int32_t field, size_t begin, size_t end, bool forget) {
    int32_t widest = 0;
    for (size_t i = begin; i < end; ++i) {
        CGUIEntryData* row = mAllRows[i];
        // A font change measures every cell again: its kept width was the old font's.
        if (forget) row->ForgetCellWidth(field);
        widest = std::max(widest, row->GetCellContentWidth(field) + kCellTextMargin);
    }
    return widest;
}

void CGUIEntryDataTable::ContinueColumnWidths() {
    // Rows that came or went since the measuring began (a removal) are measured again from the
    // first: the rows measured and those handed over would not be the rows there are. Rows that only
    // moved (a sort) are the same rows: the slice measured and the worker's entries still cover them
    // all. Measuring them again is cheap, each entry keeping its widths.
    const bool rowsChanged = (mWidthPass.next > 0 || mWidthPass.handed) &&
                             (mWidthPass.from.rowSet != mRowSetChanges || !mWidthPass.handed);
    if (mWidthPass.handed && !rowsChanged && !TakeWidthJob()) return;
    if (rowsChanged) {
        if (mWidthPass.handed && mWidthWorker) mWidthWorker->CancelAll();
        mWidthPass.handed = false;
        mWidthPass.next = 0;
        mWidthPass.widest.clear();
        mWidthPass.from = CurrentMeasuredFrom();
    }
    std::vector<int32_t> fields;
    {
        ColumnWalk walk(mModel);
        for (CEntryDataColumn* column : walk.Columns())
            if (IsMeasuredField(column->mFieldId)) fields.push_back(column->mFieldId);
    }
    if (mWidthPass.next < mAllRows.size()) {
        CTextMeasureScope measuring;
        SelectFont(kLibraryTextFont);
        {
            CEntryTextWidthMemo::Use memo(mWidthPass.memo);
            const auto start = std::chrono::steady_clock::now();
            const bool tickMayFinish = mAllRows.size() - mWidthPass.next <= kRowsATickMayMeasure;
            while (tickMayFinish && mWidthPass.next < mAllRows.size()) {
                const size_t end = std::min(mWidthPass.next + kWidthRowGroup, mAllRows.size());
                for (int32_t field : fields) {
                    int32_t& widest = mWidthPass.widest[field];
                    widest = std::max(widest, MeasureRows(field, mWidthPass.next, end, mRemeasure));
                }
                mWidthPass.next = end;
                if (std::chrono::steady_clock::now() - start >= mWidthBudget) break;
            }
        }
        // The rest is the worker's (a job handed before is told to stop).
        if (mWidthPass.next < mAllRows.size()) {
            if (!mWidthWorker) mWidthWorker = std::make_unique<CColumnWidthWorker>();
            mWidthWorker->Hand(CColumnWidthJob::Prepare(mAllRows, mWidthPass.next, fields, kCellTextMargin, mRemeasure,
                                                        std::move(mWidthPass.memo), HoldRowEntries()));
            mWidthPass.memo.Clear();
            mWidthPass.handed = true;
            return;
        }
    }
    InstallColumnWidths();
}

bool CGUIEntryDataTable::TakeWidthJob() {
    std::unique_ptr<CColumnWidthJob> job = mWidthWorker ? mWidthWorker->TakeFinished() : nullptr;
    if (!job) return false;
    for (size_t f = 0; f < job->GetFields().size(); ++f) {
        int32_t& widest = mWidthPass.widest[job->GetFields()[f]];
        widest = std::max(widest, job->GetWidest()[f]);
    }
    mWidthPass.memo = std::move(job->GetMemo());
    mWidthPass.next = mAllRows.size();
    mWidthPass.handed = false;
    return true;
}

void CGUIEntryDataTable::InstallColumnWidths() {
    {
        CTextMeasureScope measuring;
        SelectFont(kLibraryTextFont);
        CEntryTextWidthMemo::Use memo(mWidthPass.memo);
        ColumnWalk walk(mModel);
        for (CEntryDataColumn* column : walk.Columns()) {
            const int32_t field = column->mFieldId;
            if (!IsMeasuredField(field) || mAllRows.empty()) continue;
            // A column shown after the measuring began is measured now.
            auto found = mWidthPass.widest.find(field);
            const int32_t widest =
                found != mWidthPass.widest.end() ? found->second : MeasureRows(field, 0, mAllRows.size(), mRemeasure);
            column->mMaxWidth = std::max(widest, column->mMinWidth);
            if (column->mManualWidth && column->mWidth > column->mMaxWidth) continue;
            if (!column->mManualWidth) column->SetWidth(widest, false);
        }
    }
    mHeader->LayoutColumns();
    mRemeasure = false;
    mWidthPass.active = false;
    mMeasured.valid = true;
    mMeasured.from = std::move(mWidthPass.from);
    mMeasured.widest = std::move(mWidthPass.widest);
    mWidthPass.widest.clear();
    mWidthPass.memo.Clear();
    if (mWidthPass.spansTicks) {
        mResizePending = true;
        SetRedrawFlag(true);
    }
}
