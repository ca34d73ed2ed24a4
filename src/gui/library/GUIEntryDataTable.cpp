#include "gui/library/GUIEntryDataTable.h"

#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"

#include <algorithm>

CGUIEntryDataTable::CGUIEntryDataTable(CEntryDataTable* model)
    : mModel(model), mRowHeight(gLibraryText.rowHeight) {}

CGUIEntryDataTable::~CGUIEntryDataTable() {
    mDisplayedRows.clear();
    std::vector<CGUIEntryData*> rows;
    rows.swap(mAllRows);
    mRowOfEntry.clear();
    // Shown children are rows of the table; only the hidden ones of collapsed rows are not.
    for (CGUIEntryData* row : rows)
        if (row->IsCollapsed()) row->DeleteChildren();
    for (CGUIEntryData* row : rows) delete row;
}

void CGUIEntryDataTable::RequestRowWork() {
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
    row->SetSelected(false);
    mDisplayCopyPending = true;
    mResizePending = true;
    return true;
}

bool CGUIEntryDataTable::HasRowForEntry(CEntry* entry) { return entry && mRowOfEntry.count(entry) != 0; }

void CGUIEntryDataTable::ForgetRowEntry(CEntry* entry, CGUIEntryData* row) {
    auto indexed = entry ? mRowOfEntry.find(entry) : mRowOfEntry.end();
    if (indexed != mRowOfEntry.end() && indexed->second == row) mRowOfEntry.erase(indexed);
}

void CGUIEntryDataTable::RefreshDisplayedRows() {
    mDisplayedRows = mAllRows;
    mDisplayCopyPending = false;
}
