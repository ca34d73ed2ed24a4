// How a library table is worked with the mouse and the keyboard: the selection, clicks with Shift and
// Ctrl, the browsing keys, tracks sent to decks from the keyboard, focus, and the edit box that edits
// one field of every selected row at once.
#include "gui/library/GUIEntryDataTable.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "gui/CanvasText.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIScrollBar.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/panels/GUIConfirmationPopupWindow.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"

#include <algorithm>
#include <string>

namespace {

bool Has(uint16_t modifiers, uint16_t flag) { return (modifiers & flag) != 0; }

}  // namespace

// --- Selection ------------------------------------------------------------------------------------

CGUIEntryDataTable::SelectionBatch::~SelectionBatch() {
    // Batches nest, and only the end of the outermost one sends the message. Home with Shift opens
    // a batch in OnKeyDown and a second in SelectRange: the inner one ends with the count at 1 and
    // stays silent, the outer one brings it to 0 and broadcasts. The flag is cleared first, so a
    // handler that changes the selection again starts clean.
    if (--mTable.mSelectionBatch == 0 && mTable.mSelectionChangedInBatch) {
        mTable.mSelectionChangedInBatch = false;
        BroadcastMessage(kSelectionChanged, 0, reinterpret_cast<intptr_t>(&mTable));
    }
}

void CGUIEntryDataTable::SelectionChanged() {
    SetRedrawFlag(true);
    // The message names no row: a change made of many steps (a range, all rows) is told once.
    if (mSelectionBatch > 0)
        mSelectionChangedInBatch = true;
    else
        BroadcastMessage(kSelectionChanged, 0, reinterpret_cast<intptr_t>(this));
}

// The row's own flag and its place in mSelection must change together. Refusing a row that is
// already selected keeps duplicates out of mSelection, which the size checks elsewhere rely on.
void CGUIEntryDataTable::SelectRow(CGUIEntryData* row) {
    if (!row || row->IsSelected()) return;
    row->SetSelected(true);
    mSelection.push_back(row);
    SelectionChanged();
}

// The list decides, not the row's flag: a row that is not found, null included, is never
// dereferenced.
void CGUIEntryDataTable::DeselectRow(CGUIEntryData* row) {
    auto at = std::find(mSelection.begin(), mSelection.end(), row);
    if (at == mSelection.end()) return;
    row->SetSelected(false);
    mSelection.erase(at);
    SelectionChanged();
}

// This reports a change even when nothing was selected, and it leaves mAnchor and mCurrent alone.
// Callers that select something straight afterwards open a SelectionBatch first, so listeners are
// not told of the empty moment in between.
void CGUIEntryDataTable::DeselectAll() {
    // One message for the whole change, not one per row.
    for (CGUIEntryData* row : mSelection) row->SetSelected(false);
    mSelection.clear();
    SelectionChanged();
}

// An index outside the displayed rows leaves the selection as it was. The edit keys count on this
// when they step past the first or last row.
void CGUIEntryDataTable::SelectIndex(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(mDisplayedRows.size())) return;
    SelectionBatch batch(*this);
    DeselectAll();
    SelectRow(mDisplayedRows[size_t(index)]);
    mAnchor = mCurrent = index;
}

// The ends may come in either order, and mAnchor keeps the fixed one so that the next Shift action
// starts from the same row. From 5 to 2 selects rows 2 to 5, with mAnchor at 5 and mCurrent at 2.
// The loop is held within the displayed rows, while the two indices are stored as given. Equal
// ends change nothing.
void CGUIEntryDataTable::SelectRange(int32_t from, int32_t to) {
    if (from == to) return;
    SelectionBatch batch(*this);
    DeselectAll();
    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    for (int32_t i = std::max(std::min(from, to), 0); i <= std::max(from, to) && i < count; ++i)
        SelectRow(mDisplayedRows[size_t(i)]);
    mAnchor = from;
    mCurrent = to;
}

void CGUIEntryDataTable::ClickSelect(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIEntryData* row = RowAtPoint(x, y);
    if (!row) return;
    SelectionBatch batch(*this);
    const int32_t index = IndexAtPoint(x, y);
    const bool ctrl = Has(modifiers, kModifierCtrl);
    const bool shift = Has(modifiers, kModifierShift);
    // Ctrl toggles one row, but the size check refuses to take away the last selected one, so a
    // Ctrl click cannot empty the selection. mAnchor and mCurrent do not follow, which is why the
    // keys call SyncCurrentIndex before they move.
    if (ctrl) {
        if (!row->IsSelected())
            SelectRow(row);
        else if (mSelection.size() >= 2)
            DeselectRow(row);
        return;
    }
    if (shift && FirstSelectedRow() && LastSelectedRow()) {
        SelectRange(mAnchor, index);
        return;
    }
    DeselectAll();
    SelectRow(row);
    if (!shift) mAnchor = mCurrent = index;
}

void CGUIEntryDataTable::MoveSelection(int32_t delta) {
    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    if (count == 0 || delta == 0) return;
    SelectionBatch batch(*this);
    // Read before DeselectAll, since afterwards there would be no selected row to find. It tells
    // whether there was a selection at all; without one, the move just selects the first row.
    CGUIEntryData* target = FirstSelectedRow();
    DeselectAll();
    if (!target) {
        SelectRow(mDisplayedRows.front());
        return;
    }
    int32_t index = mCurrent;
    const int32_t step = delta > 0 ? 1 : -1;
    for (int32_t i = 0; i < std::abs(delta); ++i) {
        // Going one row at a time makes a long jump stop at the edge instead of being refused.
        // With 10 rows, mCurrent at 8 and a delta of 5, the walk reaches 9 and ends there.
        if (index + step < 0 || index + step >= count) break;
        index += step;
        target = mDisplayedRows[size_t(index)];
    }
    mCurrent = mAnchor = std::clamp(index, 0, count - 1);
    DeselectAll();
    SelectRow(target);
    ScrollIndexIntoView(mAnchor, false);
}

// Grows or shrinks the selection from mCurrent and leaves mAnchor where it is. If the next row is
// already selected, the walk is turning back, so the row being left is dropped; otherwise the next
// row is added. With rows 3 to 5 selected and mCurrent at 5, a delta of -1 drops row 5 and a delta
// of 1 adds row 6.
void CGUIEntryDataTable::ExtendSelection(int32_t delta) {
    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    if (count == 0 || delta == 0) return;
    if (!LastSelectedRow()) {
        SelectIndex(0);
        return;
    }
    const int32_t step = delta > 0 ? 1 : -1;
    for (int32_t i = 0; i < std::abs(delta); ++i) {
        const int32_t next = mCurrent + step;
        if (next < 0 || next >= count) break;
        CGUIEntryData* neighbour = mDisplayedRows[size_t(next)];
        // mCurrent can lie just outside the list while the next index is inside it, for example at
        // -1 with a step of 1, so it is clamped before it is used as an index.
        CGUIEntryData* here = mDisplayedRows[size_t(std::clamp(mCurrent, 0, count - 1))];
        // The steps change the rows quietly; one message tells of the whole extension.
        if (neighbour->IsSelected()) {
            here->SetSelected(false);
            mSelection.erase(std::remove(mSelection.begin(), mSelection.end(), here), mSelection.end());
        } else {
            neighbour->SetSelected(true);
            mSelection.push_back(neighbour);
        }
        mCurrent = next;
    }
    mCurrent = std::clamp(mCurrent, 0, count - 1);
    ScrollIndexIntoView(mCurrent, false);
    SelectionChanged();
}

// Does its work when nothing is selected, or when mSelectAnchor asks for the anchor row to be
// selected afresh. That request is used up even if the table is empty. The anchor may be left over
// from a longer list, so it is clamped: 12 becomes 4 when five rows remain.
void CGUIEntryDataTable::EnsureSelection() {
    if (!mSelection.empty() && !mSelectAnchor) return;
    mSelectAnchor = false;
    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    if (count == 0) return;
    mAnchor = std::clamp(mAnchor, 0, count - 1);
    SelectionBatch batch(*this);
    DeselectAll();
    SelectRow(mDisplayedRows[size_t(mAnchor)]);
    mCurrent = mAnchor;
}

// Keeps mCurrent if it stands on a selected row, otherwise moves it to the first selected row in
// display order. With no displayed row selected it stays unchanged, so callers still have to check
// its range.
void CGUIEntryDataTable::SyncCurrentIndex() {
    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    if (mCurrent >= 0 && mCurrent < count && mDisplayedRows[size_t(mCurrent)]->IsSelected()) return;
    for (int32_t i = 0; i < count; ++i)
        if (mDisplayedRows[size_t(i)]->IsSelected()) {
            mCurrent = i;
            return;
        }
}

// --- Mouse ----------------------------------------------------------------------------------------

bool CGUIEntryDataTable::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    mClickConsumed = false;
    mPendingClick = false;
    mCaptured = false;
    mHeaderPressed = false;
    // An open edit box comes before everything else. A press outside it only ends the edit and is
    // used up by that; it does not also select the row under the pointer.
    if (mEditBox) {
        if (mEditBox->HitTest(x, y)) return mEditBox->OnMouseDown(x, y, modifiers);
        EndEdit(true, true);
        return true;
    }
    if (mHeader->HitTest(x, y)) {
        mCaptured = true;
        mHeaderPressed = true;
        // SetFocused uses this flag up on the next focus change and then skips its usual work, so
        // a press on the header neither ends an edit nor scrolls to the selection.
        mIgnoreNextFocus = true;
        mHeader->OnMouseDown(x, y, modifiers);
        return true;
    }
    mPendingX = x;
    mPendingY = y;
    mPressModifiers = modifiers;
    CGUIEntryData* row = RowAtPoint(x, y);
    if (!row) return true;
    // Selecting at once would reduce a multiple selection to this row before the user could drag
    // it. The click is therefore held back: OnMouseDrag cancels it, OnDoubleClick replaces it, and
    // ResolvePendingClick carries it out. mCaptured stays false, so the ordinary release is
    // ignored meanwhile. An unselected row has nothing to preserve and is selected right away.
    if (row->IsSelected()) {
        mPendingClick = true;
        mPressTime = platform::MillisecondClock();
    } else {
        ClickSelect(x, y, modifiers);
        mCaptured = true;
    }
    int32_t cellX = 0;
    int32_t cellY = 0;
    const int32_t column = CellAtPoint(x, y, &cellX, &cellY);
    row->OnCellClick(column, cellX, cellY, modifiers);
    return true;
}

bool CGUIEntryDataTable::OnMouseDrag(int32_t x, int32_t y) {
    if (mEditBox && mEditBox->OnMouseDrag(x, y)) return true;
    if (mDropMarkerShown) SetRedrawFlag(true);
    mColumnMoveMarker = -1;
    if (!mHeader->IsMoving()) {
        // A header press that is not yet a column move is offered to the header first. If the
        // header does not take the drag, it belongs to the rows: the pending click is dropped,
        // which keeps the whole selection, and false is returned.
        if (!mHeaderPressed || !mHeader->OnMouseDrag(x, y)) {
            mPendingClick = false;
            return false;
        }
    } else {
        mHeader->OnMouseDrag(x, y);
        if (CGUIEntryDataColumn* after = mHeader->DropTargetElement(x, y)) mColumnMoveMarker = after->GetRect().right;
        SetRedrawFlag(true);
    }
    mResizePending = true;
    return true;
}

bool CGUIEntryDataTable::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    // Without capture the release does nothing. That covers a press on a selected row, whose click
    // waits for ResolvePendingClick.
    if (!mCaptured) return false;
    mClickConsumed = true;
    mColumnMoveMarker = -1;
    if (mHeaderPressed || mHeader->IsMoving() || mHeader->IsResizing()) {
        mHeaderPressed = false;
        if (mHeader->OnMouseUp(x, y, modifiers)) {
            ApplyHeaderOrder();
            MarkColumnsChanged();
            mResizePending = true;
            SetRedrawFlag(true);
        }
        return true;
    }
    if (mPendingClick) {
        mPendingClick = false;
        // The modifiers are those held at the press, since the keys may have been let go before
        // the delayed click is carried out.
        ClickSelect(x, y, mPressModifiers);
    }
    CGUIEntryData* row = RowAtPoint(x, y);
    if (!row) return false;
    int32_t cellX = 0;
    int32_t cellY = 0;
    const int32_t column = CellAtPoint(x, y, &cellX, &cellY);
    return row->OnCellRelease(column, cellX, cellY);
}

// Carries out a click held back by OnMouseDown once the double-click time since the press has
// passed; calls before that do nothing. Capture is switched on just for the call, because
// OnMouseUp turns away an uncaptured release.
void CGUIEntryDataTable::ResolvePendingClick() {
    if (mCaptured || mClickConsumed || !mPendingClick) return;
    if (platform::MillisecondClock() - mPressTime <= kDoubleClickTimeMs) return;
    mCaptured = true;
    OnMouseUp(mPendingX, mPendingY, mPressModifiers);
    mCaptured = false;
    mClickConsumed = true;
}

bool CGUIEntryDataTable::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    mClickConsumed = true;
    mPendingClick = false;
    CGUIEntryData* row = RowAtPoint(x, y);
    if (!row) return false;
    // With several rows selected the selection is left alone, so that the edit opened below
    // applies to them all.
    if (mSelection.size() == 1) ClickSelect(x, y, modifiers);
    mCaptured = false;
    CBigRect cell;
    const int32_t column = CellAtPoint(x, y, nullptr, nullptr, &cell);
    if (column == 0) return true;
    const int32_t field = row->GetEditFieldForColumn(column);
    if (!IsEditableField(field)) return true;
    if (!LibraryEditable()) return true;
    // StartEdit works out the row index itself only when it gets no rectangle. Here it gets one,
    // so the index must be set first: RepositionEdit and the Ctrl+Up and Ctrl+Down keys depend on
    // it.
    mEditRowIndex = IndexAtPoint(x, y);
    StartEdit(row, column, field, &cell);
    return true;
}

// Asks by message whether editing is allowed. The answer is written through a pointer to a local,
// so it must be given before the broadcast returns. If nobody answers, the library counts as
// editable.
bool CGUIEntryDataTable::LibraryEditable() {
    uint8_t answer = 1;
    const bool answered = BroadcastMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&answer),
                                           reinterpret_cast<intptr_t>(this));
    return !answered || answer != 0;
}

// --- Keys and focus -------------------------------------------------------------------------------

bool CGUIEntryDataTable::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    // Kept because ending an edit may have to wait for the confirmation popup. OnEditConfirmation
    // reads the key and modifiers later to make the move that was interrupted.
    mLastKey = static_cast<uint16_t>(key);
    mLastModifiers = modifiers;
    const bool shift = Has(modifiers, kModifierShift);
    const bool ctrl = Has(modifiers, kModifierCtrl);
    const bool alt = Has(modifiers, kModifierAlt);
    if (mEditBox) {
        if (key == keycode::kTab) {
            EndEdit(true, true);
            // With several rows selected EndEdit only asks for confirmation and leaves the box
            // open, so a box that is still there means the move must wait for the answer.
            if (mEditBox == nullptr && mSelection.size() == 1) EditNeighbourField(shift);
            return true;
        }
        if ((key == keycode::kUp || key == keycode::kDown) && ctrl) {
            const int32_t column = mEditColumn;
            const int32_t field = mEditField;
            EndEdit(true, true);
            if (!mEditBox && mSelection.size() == 1) {
                SyncCurrentIndex();
                // Stepping off the list gives an index that SelectIndex refuses. On row 0, Ctrl+Up
                // asks for -1, the selection stays, and the same row's field opens again.
                SelectIndex(mEditRowIndex + (key == keycode::kUp ? -1 : 1));
                StartEdit(FirstSelectedRow(), column, field, nullptr);
            }
            return true;
        }
        if ((key == keycode::kLeft || key == keycode::kRight) && ctrl) {
            EndEdit(true, true);
            if (!mEditBox && mSelection.size() <= 1) EditNeighbourField(key == keycode::kLeft);
            return true;
        }
        // A key the box does not take falls through to the browsing keys below. The box is tested
        // again afterwards because handling the key may have closed it.
        if (mEditBox->OnKeyDown(key, modifiers, text)) {
            if (mEditBox && mEditBox->NeedsRedraw()) SetRedrawFlag(true);
            return true;
        }
    }

    const int32_t count = static_cast<int32_t>(mDisplayedRows.size());
    const int32_t perRow = std::max(mTilesPerRow, 1);
    switch (key) {
        case keycode::kHome:
        case keycode::kEnd: {
            if (count == 0) return true;
            SelectionBatch batch(*this);
            SyncCurrentIndex();
            const int32_t target = key == keycode::kHome ? 0 : count - 1;
            if (shift) {
                SelectRange(mAnchor, target);
            } else {
                DeselectAll();
                SelectRow(mDisplayedRows[size_t(target)]);
                mAnchor = target;
            }
            mCurrent = target;
            ScrollIndexIntoView(mCurrent, false);
            return true;
        }
        case keycode::kUp:
        case keycode::kDown: {
            SyncCurrentIndex();
            // Among tiles one step up or down is a whole line of tiles: with four per line, Down
            // moves by 4. In a plain list perRow is 1.
            const int32_t delta = key == keycode::kUp ? -perRow : perRow;
            if (shift)
                ExtendSelection(delta);
            else if (ctrl && !alt)
                LoadRowOnDeck(LastSelectedRow(), key == keycode::kDown, false, false);
            else
                MoveSelection(delta);
            return true;
        }
        case keycode::kPageUp:
        case keycode::kPageDown: {
            if (mRowHeight <= 0) return true;
            SelectionBatch batch(*this);
            // One row less than fits, so that a row of the old page stays in view. A viewport 420
            // high with a header of 20 and rows of 20 gives 400 / 20 - 1 = 19.
            const int32_t page = (mViewport.bottom - mViewport.top - GetHeaderHeight()) / mRowHeight - 1;
            // MoveSelection sets mAnchor to the row it reaches, so the old anchor is saved for
            // SelectRange, which selects from it and puts it back.
            const int32_t anchor = mAnchor;
            const int32_t current = mCurrent;
            SyncCurrentIndex();
            // SyncCurrentIndex may have jumped back to the first selected row. Page Down then goes
            // on from the former position, so it does not start from further up.
            if (key == keycode::kPageDown && mCurrent < current) mCurrent = current;
            MoveSelection((key == keycode::kPageUp ? -page : page) * perRow);
            if (shift) SelectRange(anchor, mCurrent);
            ScrollIndexIntoView(mCurrent, false);
            return true;
        }
        case keycode::kLeft:
        case keycode::kRight: {
            SyncCurrentIndex();
            CGUIEntryData* row = LastSelectedRow();
            if (!row) return false;
            if (shift || ctrl) {
                LoadRowOnDeck(row, key == keycode::kRight, alt, true);
                return true;
            }
            // Without Shift or Ctrl, Left collapses the row and Right expands it. In a list the
            // key also scrolls sideways; among tiles it moves to the neighbouring tile.
            row->SetCollapsed(key == keycode::kLeft);
            if (perRow == 1) {
                if (mHorizontalBar) mHorizontalBar->ScrollBy(key == keycode::kLeft ? 50 : -50, 0);
                mResizePending = true;
            } else {
                MoveSelection(key == keycode::kLeft ? -1 : 1);
            }
            return true;
        }
        case keycommand::kSelectAll:
            SelectRange(0, count - 1);
            return true;
        case keycommand::kCtrlE: {
            if (mEditBox || !FirstSelectedRow()) return true;
            const int32_t column = FirstEditableColumn();
            if (column == 0) return true;
            const int32_t field = FirstSelectedRow()->GetEditFieldForColumn(column);
            // The keyboard's edit asks the same question as a double click: a protected library is
            // not edited either way.
            if (!IsEditableField(field) || !LibraryEditable()) return true;
            StartEdit(FirstSelectedRow(), column, field, nullptr);
            return true;
        }
        default:
            return false;
    }
}

bool CGUIEntryDataTable::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (!mEditBox) return false;
    const bool taken = mEditBox->OnChar(character, modifiers, text);
    if (taken && mEditBox->NeedsRedraw()) SetRedrawFlag(true);
    return taken;
}

void CGUIEntryDataTable::SetFocused(bool focused) {
    if (mFocused == focused) return;
    mFocused = focused;
    SetRedrawFlag(true);
    if (mIgnoreNextFocus) {
        mIgnoreNextFocus = false;
        return;
    }
    // The confirmation popup itself can take the focus away. The edit has to survive that, because
    // its text is written only when the answer arrives. Any other loss of focus discards the text.
    uint8_t popupShown = 0;
    BroadcastMessage(kPopupLibraryEditConfirmationIsPoppedUp, reinterpret_cast<intptr_t>(&popupShown),
                     reinterpret_cast<intptr_t>(this));
    if (!focused) {
        if (!popupShown) EndEdit(false, true);
        return;
    }
    if (mEditBox) return;
    // The selection is not made here; the flag leaves it to be done later.
    mEnsureSelectionPending = true;
    if (CGUIEntryData* first = FirstSelectedRow()) ScrollRowIntoView(first, false);
    BroadcastMessage(kFocusedOnSongContainer, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
}

// Prefers the song the database knows under the row's path. Only with ownSongIfUnknown does the
// entry's own song stand in; otherwise an unknown path loads nothing. Side 1 is the right one, 0
// the left, and the side's active deck gets the song.
void CGUIEntryDataTable::LoadRowOnDeck(CGUIEntryData* row, bool right, bool pendingOnly, bool ownSongIfUnknown) {
    if (!row || !gDatabaseManager || !gDeckManager) return;
    CEntry* entry = row->GetEntry();
    const char16_t* path = entry ? entry->GetFieldText(kFieldPath) : nullptr;
    if (!path) return;
    CSongInfo* song = gDatabaseManager->FindSong(path);
    if (!song && ownSongIfUnknown) song = entry->GetSongInfo();
    if (!song) return;
    const int32_t deck = gDeckManager->GetActiveDeckOfSide(right ? 1 : 0);
    if (pendingOnly) {
        // With Alt the song is only named to the deck, not loaded.
        if (CDeck* target = gDeckManager->GetDeck(deck)) target->SetPendingSong(song);
        return;
    }
    gDeckManager->LoadSong(deck, song, nullptr, false, nullptr);
}

// --- Editing in place -----------------------------------------------------------------------------

bool CGUIEntryDataTable::IsEditableField(int32_t fieldId) {
    // Double click, Ctrl+E and the move to a neighbouring field all test against this list.
    // StartEdit does not, so a new caller has to check the field first.
    switch (fieldId) {
        case 6: case 7: case 8: case 9: case 15: case 16: case 17: case 19: case 20: case 21:
        case 22: case 23: case 24: case 41: case 46: case 47: case 49: case 51:
            return true;
        default:
            return false;
    }
}

// Returns 0 when no column can be edited. The loop breaks rather than returns, because the columns
// must be handed back through ReleaseColumns on every path.
int32_t CGUIEntryDataTable::FirstEditableColumn() {
    CGUIEntryData* row = FirstSelectedRow();
    if (!row || !mModel) return 0;
    std::vector<CEntryDataColumn*> columns = mModel->GetColumns();
    int32_t found = 0;
    for (CEntryDataColumn* column : columns)
        if (IsEditableField(row->GetEditFieldForColumn(column->mFieldId))) {
            found = column->mFieldId;
            break;
        }
    CEntryDataTable::ReleaseColumns(columns);
    return found;
}

// Reads mEditRow, so that must be set before the call. With a given rectangle the result is in the
// same coordinates; without one it is relative to the row's tile, and the caller adds the tile's
// origin.
bool CGUIEntryDataTable::GetEditRect(CBigRect& out, int32_t columnId, int32_t fieldId, const CBigRect* rect) {
    if (!columnId || !fieldId || !mEditRow || !mEditRow->GetEntry() || !mModel) return false;
    const bool tiles = IsTileLayout();
    int32_t label = 0;
    if (tiles && fieldId != kFieldTitle && fieldId != kFieldArtist) {
        const char16_t* title = GetEntryFieldDisplayName(columnId);
        CTextMeasureScope measuring;
        SelectFont(kLibraryTextFont);
        if (title && *title) label = GetTextWidth(title) + 2;
    }
    std::vector<CEntryDataColumn*> columns = mModel->GetColumns();
    CBigRect cell;
    bool found = false;
    int32_t minimum = 0;
    if (rect) {
        cell = *rect;
        found = true;
        for (CEntryDataColumn* column : columns)
            if (column->mFieldId == columnId) minimum = column->mMinWidth;
    } else {
        int32_t offset = 0;
        int32_t line = 0;
        for (CEntryDataColumn* column : columns) {
            if (column->mFieldId == columnId) {
                found = GetEntryCellRect(*column, mLayoutMode, line, offset, mLayout, cell);
                minimum = column->mMinWidth;
                break;
            }
            offset += column->mWidth;
            // In a list layout every column passed counts as a line. Among tiles only user columns
            // other than title and artist do.
            if (!tiles || (column->mUserColumn && column->mFieldId != kFieldTitle && column->mFieldId != kFieldArtist))
                ++line;
        }
    }
    CEntryDataTable::ReleaseColumns(columns);
    if (!found) return false;
    // The box starts after the label and is never narrower than the column's minimum. A cell from
    // 100 to 220 with a label of 42 leaves 78, so the box runs from 142 to 220; with a minimum of
    // 100 it runs to 242.
    const int32_t width = std::max(cell.right - cell.left - label, minimum);
    out = CBigRect(cell.top, cell.bottom, cell.left + label, cell.left + label + width);
    return true;
}

void CGUIEntryDataTable::StartEdit(CGUIEntryData* row, int32_t columnId, int32_t fieldId, const CBigRect* rect) {
    // An edit that is still open is dropped without saving; callers that want its text kept commit
    // it first.
    if (mEditBox) EndEdit(false, true);
    if (!row || !row->GetEntry()) return;
    // Set before the rectangle is worked out, since GetEditRect reads it, and cleared again if no
    // box can be placed.
    mEditRow = row;
    CBigRect box;
    if (rect) {
        if (!GetEditRect(box, columnId, fieldId, rect)) {
            mEditRow = nullptr;
            return;
        }
    } else {
        auto at = std::find(mDisplayedRows.begin(), mDisplayedRows.end(), row);
        CBigRect cell;
        if (at == mDisplayedRows.end() || !GetEditRect(cell, columnId, fieldId, nullptr)) {
            mEditRow = nullptr;
            return;
        }
        mEditRowIndex = static_cast<int32_t>(at - mDisplayedRows.begin());
        const CBigRect tile = GetTileRect(mEditRowIndex);
        box = CBigRect(cell.top + tile.top, cell.bottom + tile.top, cell.left + tile.left, cell.right + tile.left);
    }
    // RepositionEdit repeats these two adjustments. They must stay the same in both places, or the
    // box would shift when it is laid out again.
    if (columnId == 41 && fieldId == 41) box.left += 16;
    if ((mLayoutMode == 0 || mLayoutMode == 4) && columnId == kFieldBpmRounded) box.right += 10;

    mEditBox = std::make_unique<CGUIEditBox>();
    mEditBox->SetColors(0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999);
    mEditBox->SetFont(kLibraryTextFont);
    mEditBox->SetRect(box);
    if (columnId == kFieldBpmRounded) mEditBox->SetMode(2);
    const char16_t* text = row->GetEntry()->GetFieldText(fieldId);
    mEditBox->SetText(text ? text : u"");
    mEditBox->SetFocused(true);
    mEditEntry = row->GetEntry();
    mEditField = fieldId;
    mEditColumn = columnId;
    if (mHorizontalBar) mHorizontalBar->EnsureVisible(box.left, box.right);
    if (mVerticalBar) mVerticalBar->EnsureVisible(box.top, box.bottom);
    mEditBox->SetNeedsRedraw(true);
    SetRedrawFlag(true);
}

// Places the open box again without touching its text. It trusts mEditRowIndex to be the edited
// row's place in the current display order.
void CGUIEntryDataTable::RepositionEdit() {
    if (!mEditBox || !mEditRow || !mEditRow->GetEntry()) return;
    CBigRect cell;
    if (!GetEditRect(cell, mEditColumn, mEditField, nullptr)) return;
    const CBigRect tile = GetTileRect(mEditRowIndex);
    CBigRect box(cell.top + tile.top, cell.bottom + tile.top, cell.left + tile.left, cell.right + tile.left);
    if (mEditColumn == 41 && mEditField == 41) box.left += 16;
    if ((mLayoutMode == 0 || mLayoutMode == 4) && mEditColumn == kFieldBpmRounded) box.right += 10;
    mEditBox->SetRect(box);
}

void CGUIEntryDataTable::EndEdit(bool commit, bool confirm) {
    if (!mEditBox) return;
    if (commit && mEditEntry && mEditField) {
        // With several rows selected nothing is written yet: the box stays open and
        // OnEditConfirmation calls again with confirm false. Callers must therefore look at
        // mEditBox to learn whether the edit has really ended.
        if (confirm && mSelection.size() > 1) {
            AskEditConfirmation(true);
            return;
        }
        const std::u16string text = mEditBox->Text();
        // The text goes into the same field of every selected row that has an entry, not just the
        // row the box stands on.
        if (mModel)
            for (CGUIEntryData* row : mSelection)
                if (CEntry* entry = row->GetEntry()) mModel->SetEntryText(entry, mEditField, text.c_str());
    }
    mEditBox.reset();
    // The row, column and field stay known: the key that ended the edit may open the next cell.
    mEditEntry = nullptr;
    mWidthUpdatePending = true;
    mResizePending = true;
    SetRedrawFlag(true);
}

void CGUIEntryDataTable::EndEditing() {
    if (mEditBox) mEditBox->EndEditing();
}

void CGUIEntryDataTable::AskEditConfirmation(bool pending) {
    char16_t texts[2 * CGUIConfirmationPopupWindow::kLineLength] = {};
    const std::string line = "Are you sure you want to edit " + std::to_string(mSelection.size()) + " tags?";
    // The array starts out zeroed and the copy stops one short of the line length, so the first
    // line is always terminated. The second line stays empty.
    for (size_t i = 0; i < line.size() && i + 1 < size_t(CGUIConfirmationPopupWindow::kLineLength); ++i)
        texts[i] = char16_t(line[i]);
    // Set before the broadcast, so that an answer given while the message is still being handled
    // is accepted. The text is a local array and is gone once this method returns.
    mConfirmPending = pending;
    BroadcastMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(texts), reinterpret_cast<intptr_t>(this));
}

void CGUIEntryDataTable::OnEditConfirmation(bool yes) {
    // An answer is accepted once, and only if this table asked for it.
    if (!mConfirmPending) return;
    mConfirmPending = false;
    const int32_t column = mEditColumn;
    const int32_t field = mEditField;
    CGUIEntryData* row = mEditRow;
    EndEdit(yes, false);
    const bool shift = Has(mLastModifiers, kModifierShift);
    const bool ctrl = Has(mLastModifiers, kModifierCtrl);
    // The key that ended the edit goes on to the next cell.
    if (mLastKey == keycode::kTab) {
        mEditRow = row;
        mEditColumn = column;
        mEditField = field;
        EditNeighbourField(shift);
    } else if (ctrl && (mLastKey == keycode::kLeft || mLastKey == keycode::kRight)) {
        mEditRow = row;
        mEditColumn = column;
        mEditField = field;
        EditNeighbourField(mLastKey == keycode::kLeft);
    } else if (ctrl && (mLastKey == keycode::kUp || mLastKey == keycode::kDown)) {
        SelectIndex(mEditRowIndex + (mLastKey == keycode::kUp ? -1 : 1));
        StartEdit(FirstSelectedRow(), column, field, nullptr);
    }
    // Forgotten so that a later confirmation does not repeat this move.
    mLastKey = 0;
}

// Finds the edited field among the columns and walks on to the next editable one, without wrapping
// round. With editable columns at 0, 2 and 5, going forwards from 2 passes 3 and 4 and opens 5;
// from 5 nothing follows, so the same field opens again.
void CGUIEntryDataTable::EditNeighbourField(bool backwards) {
    CGUIEntryData* row = mEditRow;
    if (!row || !mEditField || !mModel) return;
    std::vector<CEntryDataColumn*> columns = mModel->GetColumns();
    int32_t at = -1;
    for (size_t i = 0; i < columns.size(); ++i)
        if (row->GetEditFieldForColumn(columns[i]->mFieldId) == mEditField) {
            at = static_cast<int32_t>(i);
            break;
        }
    int32_t column = mEditColumn;
    int32_t field = mEditField;
    if (at >= 0) {
        for (int32_t i = at + (backwards ? -1 : 1); i >= 0 && i < static_cast<int32_t>(columns.size());
             i += backwards ? -1 : 1) {
            const int32_t mapped = row->GetEditFieldForColumn(columns[size_t(i)]->mFieldId);
            if (IsEditableField(mapped)) {
                column = columns[size_t(i)]->mFieldId;
                field = mapped;
                break;
            }
        }
    }
    CEntryDataTable::ReleaseColumns(columns);
    StartEdit(row, column, field, nullptr);
}
