// CGUIEntryDataTable: the scrolled table element of the library browser, showing the rows of one
// entry table model. It owns its row elements (all rows) and keeps the order they are shown in (the
// displayed rows); rows are found by their entry through an index, so that many rows arrive in
// linear time. Costly work is requested through pending flags and done in the frame tick.
// GUI thread only.
#pragma once

#include "gui/GUIScrolledWindow.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class CEntry;
class CEntryDataTable;
class CGUIEntryData;

class CGUIEntryDataTable : public CGUIScrolledWindow {
public:
    // The model is not owned.
    explicit CGUIEntryDataTable(CEntryDataTable* model);
    // Deletes every row (and the hidden children of collapsed rows).
    ~CGUIEntryDataTable() override;

    CEntryDataTable* GetModel() const { return mModel; }

    // Gives the row the row height and appends it to all rows, which own it.
    virtual bool AppendRow(CGUIEntryData* row);
    // After the previous row (at the front when it is not in the table); false for no row or when a
    // row shows the row's entry already.
    virtual bool InsertRowAfter(CGUIEntryData* row, CGUIEntryData* previous);
    // Takes the row out of all rows without deleting it; false when it is not there.
    virtual bool RemoveRow(CGUIEntryData* row);
    virtual bool HasRowForEntry(CEntry* entry);
    // The entry goes away from its row: the index lets go of it.
    void ForgetRowEntry(CEntry* entry, CGUIEntryData* row);
    // The displayed rows become a copy of all rows.
    virtual void RefreshDisplayedRows();

    int32_t GetRowCount() const { return static_cast<int32_t>(mAllRows.size()); }
    const std::vector<CGUIEntryData*>& GetAllRows() const { return mAllRows; }
    const std::vector<CGUIEntryData*>& GetDisplayedRows() const { return mDisplayedRows; }
    int32_t GetRowHeight() const { return mRowHeight; }

protected:
    void RequestRowWork();

    CEntryDataTable* mModel = nullptr;
    std::vector<CGUIEntryData*> mAllRows;
    std::vector<CGUIEntryData*> mDisplayedRows;
    // The row of each entry that has one (an entry shows in one row of a table).
    std::unordered_map<CEntry*, CGUIEntryData*> mRowOfEntry;
    int32_t mRowHeight = 0;
    bool mDisplayCopyPending = false;
    bool mResizePending = false;
    bool mWidthUpdatePending = false;
};
