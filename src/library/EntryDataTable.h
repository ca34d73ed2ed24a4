// CEntryDataTable: the model behind every table of the library browser - the columns it shows in
// their order, each column's width rules, the sort column with each column's own direction, and the
// view state saved and restored as record items ("sort"/"rsort" and one item per column the user
// chose: title = width, 0 for an automatic width). It holds no rows; its subclasses and the lists
// they show do. CEntryDataColumn is one column, reference counted so that tables may share them.
// CSongEntryDataTable is the model of the track lists, with the browse value lists of the browse
// columns (music style, artist, album, BPM).
//
// Threads: the column list has its own lock, taken by every operation that walks it; the snapshot
// the table element draws from is taken under both list locks. The table lock guards the rows of the
// subclasses and the field edits of their entries; SaveViewState holds it and takes the column lock
// inside. Both locks may be entered again by the same thread. The browse operations run on the GUI
// thread.
#pragma once

#include "core/Lock.h"
#include "core/ReferenceCounter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CEntry;
class CRecordItem;

// The field id that is no field: SortBy (kNextColumn) sorts by the next column.
constexpr int32_t kNextColumn = 70;

// The field id of a column title: ids 1 to 69 are tried in order, the first whose title equals the
// text wins; 0 for no match and for "name" (a view-state record's own name, never a column).
int32_t GetEntryFieldIdForDisplayName(std::u16string_view title);

class CEntryDataColumn : public CReferenceCounter {
public:
    explicit CEntryDataColumn(int32_t fieldId) : mFieldId(fieldId) {}

    // The user dragged the edge: held between the minimum and the maximum width.
    void SetWidth(int32_t width, bool manual);

    int32_t mFieldId;
    int32_t mWidth = 2;
    int32_t mMaxWidth = 2;
    int32_t mMinWidth = 2;
    // Chosen by the user: saved in the view state, placed after the fixed columns.
    bool mUserColumn = true;
    bool mSorted = false;
    bool mReverse = false;
    bool mManualWidth = false;
};

class CEntryDataTable {
public:
    CEntryDataTable();
    virtual ~CEntryDataTable();
    CEntryDataTable(const CEntryDataTable&) = delete;
    CEntryDataTable& operator=(const CEntryDataTable&) = delete;

    // Under the table lock, with change notification.
    virtual void SetEntryText(CEntry* entry, int32_t fieldId, const char16_t* text);
    virtual void SetEntryValue(CEntry* entry, int32_t fieldId, const void* bytes);

    virtual void AddColumn(int32_t fieldId, int32_t width, bool manual);
    // Appends a column of the id unless there is one.
    virtual void EnsureColumn(int32_t fieldId);
    // kDeletingEntryDataTableColumn (column, table) is broadcast before the column is released.
    virtual void RemoveColumn(int32_t fieldId);
    // After the anchor's column; to the front when the anchor has none.
    virtual void MoveColumnAfter(int32_t fieldId, int32_t anchorFieldId);
    virtual bool HasColumn(int32_t fieldId);
    // Gives up its own columns (without the broadcast) and holds those of the list.
    virtual void ShareColumnsOf(const std::vector<CEntryDataColumn*>& columns);
    virtual void SetUserColumn(int32_t fieldId, bool user);
    virtual bool IsModified() { return mModified; }
    virtual void SetModified(bool modified) { mModified = modified; }
    // Width 0: automatic (the larger of maximum and minimum). A manual width is kept as given (never
    // below the minimum) and raises the maximum to one more; an automatic one stays between them.
    virtual void SetColumnWidth(int32_t fieldId, int32_t width, bool manual);
    virtual int32_t GetColumnWidth(int32_t fieldId);
    // The columns in display order, one reference each for the caller (ReleaseColumns).
    virtual std::vector<CEntryDataColumn*> GetColumns();
    virtual void SetSortColumn(int32_t fieldId);
    // The user's sort request: the sorted column flips its direction; another column becomes the
    // sort column with the direction it had; kNextColumn takes the column after the sorted one among
    // the first five, else the third.
    virtual void SortBy(int32_t fieldId);
    virtual int32_t GetSortColumn();
    virtual bool IsSortReversed();
    virtual void ToggleSortDirection();
    virtual void RemoveAllColumns();
    virtual void AddDefaultColumns() {}
    virtual bool Lock();
    virtual void Unlock();
    virtual bool IsLocked();
    virtual void ResetColumns() { AddDefaultColumns(); }
    // Appends "sort"/"rsort" and the user columns' widths.
    virtual void SaveViewState(std::vector<CRecordItem>& items);
    // The default columns, then the record's columns in its order, its sort; the snapshot is taken.
    virtual void LoadViewState(const std::vector<CRecordItem>& record);
    // One view-state item (title = width) applied at once.
    virtual void ApplyColumnItem(const CRecordItem& item);
    // Keeps a copy of the columns as they are now.
    virtual void TakeColumnSnapshot();
    // The snapshot's columns, one reference each for the caller (ReleaseColumns).
    virtual std::vector<CEntryDataColumn*> GetColumnSnapshot();

    static void ReleaseColumns(std::vector<CEntryDataColumn*>& columns);

protected:
    // The first column of the id, or null; the caller holds the column lock.
    CEntryDataColumn* FindColumn(int32_t fieldId);
    CLock& ColumnLock() { return mColumnLock; }

private:
    void RemoveColumnAt(size_t index, bool announce);

    bool mModified = false;
    CLock mColumnLock;
    std::vector<CEntryDataColumn*> mColumns;  // one reference each
    CLock mSnapshotLock;
    std::vector<CEntryDataColumn*> mSnapshot;  // one reference each
    CLock mTableLock;
    int32_t mTableLockDepth = 0;
};

// The table lock of a model for a scope; nothing without a model.
class CEntryDataTableLock {
public:
    explicit CEntryDataTableLock(CEntryDataTable* model) : mModel(model) {
        if (mModel) mModel->Lock();
    }
    ~CEntryDataTableLock() {
        if (mModel) mModel->Unlock();
    }
    CEntryDataTableLock(const CEntryDataTableLock&) = delete;
    CEntryDataTableLock& operator=(const CEntryDataTableLock&) = delete;

private:
    CEntryDataTable* mModel;
};

