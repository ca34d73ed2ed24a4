/*
 * Keeps a table's columns as an ordered list of reference-counted objects, and turns that list
 * into title and width items and back. Public operations look a column up by field id under
 * mColumnLock and change it in place, so column objects shared between tables change for each of
 * them. LoadViewState ties the parts together: it drops the columns, adds the defaults, places and
 * sizes the recorded ones, marks the sort and takes the snapshot. Where locks nest here, the table
 * lock comes before the column lock, and the column lock before the snapshot lock.
 */
#include "library/EntryDataTable.h"

#include "core/MessageBus.h"
#include "library/RecordFile.h"
#include "media/Entry.h"

#include <algorithm>
#include <cstdlib>

int32_t GetEntryFieldIdForDisplayName(std::u16string_view title) {
    if (title == u"name") return 0;
    for (int32_t id = 1; id < kEntryFieldCount; ++id) {
        const char16_t* name = GetEntryFieldDisplayName(id);
        if (name && title == name) return id;
    }
    return 0;
}

namespace {

// A view-state width: the text read as a decimal integer, 0 when it is none.
int32_t ParseWidth(const std::u16string& text) {
    // The loop stops taking digits once the value reaches 100000000, so the result has at most
    // nine significant digits and fits int32_t: "1234567890" gives 123456789. Text after the
    // digits is ignored, so "12px" gives 12.
    int64_t value = 0;
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == u'-';
    if (negative) ++i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && value < 100000000; ++i) value = value * 10 + (text[i] - u'0');
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

void CEntryDataColumn::SetWidth(int32_t width, bool manual) {
    mWidth = width < mMinWidth ? mMinWidth : std::min(width, mMaxWidth);
    mManualWidth = manual;
}

CEntryDataTable::CEntryDataTable() = default;

// The columns go without the kDeletingEntryDataTableColumn broadcast; one that another holder
// still references outlives the table.
CEntryDataTable::~CEntryDataTable() {
    ReleaseColumns(mColumns);
    ReleaseColumns(mSnapshot);
}

void CEntryDataTable::ReleaseColumns(std::vector<CEntryDataColumn*>& columns) {
    for (CEntryDataColumn* column : columns) column->Release();
    columns.clear();
}

void CEntryDataTable::SetEntryText(CEntry* entry, int32_t fieldId, const char16_t* text) {
    if (!entry) return;
    CLockGuard guard(mTableLock);
    entry->SetFieldText(fieldId, text, true);
}

void CEntryDataTable::SetEntryValue(CEntry* entry, int32_t fieldId, const void* bytes) {
    if (!entry) return;
    CLockGuard guard(mTableLock);
    entry->SetFieldData(fieldId, bytes, true);
}

CEntryDataColumn* CEntryDataTable::FindColumn(int32_t fieldId) {
    for (CEntryDataColumn* column : mColumns)
        if (column->mFieldId == fieldId) return column;
    return nullptr;
}

// A column that is already there keeps its place and only takes the width.
void CEntryDataTable::AddColumn(int32_t fieldId, int32_t width, bool manual) {
    EnsureColumn(fieldId);
    SetColumnWidth(fieldId, width, manual);
}

void CEntryDataTable::EnsureColumn(int32_t fieldId) {
    CLockGuard guard(mColumnLock);
    if (!FindColumn(fieldId)) {
        auto* column = new CEntryDataColumn(fieldId);
        column->AddRef();
        mColumns.push_back(column);
    }
    mModified = true;
}

// The caller holds the column lock. The column leaves the list before the broadcast, so receivers
// no longer find it in the table, and is released after it, so the pointer they get is still
// valid. Later columns move down by one index, so a caller must not go on with its old index.
void CEntryDataTable::RemoveColumnAt(size_t index, bool announce) {
    CEntryDataColumn* column = mColumns[index];
    mColumns.erase(mColumns.begin() + static_cast<ptrdiff_t>(index));
    if (announce)
        BroadcastMessage(kDeletingEntryDataTableColumn, reinterpret_cast<intptr_t>(column), reinterpret_cast<intptr_t>(this));
    column->Release();
    mModified = true;
}

void CEntryDataTable::RemoveColumn(int32_t fieldId) {
    CLockGuard guard(mColumnLock);
    for (size_t i = 0; i < mColumns.size(); ++i) {
        if (mColumns[i]->mFieldId == fieldId) {
            RemoveColumnAt(i, true);
            return;
        }
    }
}

void CEntryDataTable::RemoveAllColumns() {
    CLockGuard guard(mColumnLock);
    while (!mColumns.empty()) RemoveColumnAt(0, true);
}

void CEntryDataTable::MoveColumnAfter(int32_t fieldId, int32_t anchorFieldId) {
    CLockGuard guard(mColumnLock);
    CEntryDataColumn* column = FindColumn(fieldId);
    if (!column) return;
    // Erasing and inserting moves the bare pointer, and the list's reference goes with it, so no
    // AddRef or Release is due.
    mColumns.erase(std::find(mColumns.begin(), mColumns.end(), column));
    // The anchor is looked up after the erase because the erase shifts positions: moving A after C
    // in A, B, C leaves B, C and then gives B, C, A. A column that is its own anchor goes to the
    // front.
    CEntryDataColumn* anchor = anchorFieldId == fieldId ? nullptr : FindColumn(anchorFieldId);
    const auto at = anchor ? std::find(mColumns.begin(), mColumns.end(), anchor) + 1 : mColumns.begin();
    mColumns.insert(at, column);
    mModified = true;
}

bool CEntryDataTable::HasColumn(int32_t fieldId) {
    CLockGuard guard(mColumnLock);
    return FindColumn(fieldId) != nullptr;
}

void CEntryDataTable::ShareColumnsOf(const std::vector<CEntryDataColumn*>& columns) {
    CLockGuard guard(mColumnLock);
    // The new references are taken before the old ones are released: a column in both lists could
    // otherwise lose its last reference in between.
    for (CEntryDataColumn* column : columns) column->AddRef();
    ReleaseColumns(mColumns);
    mColumns = columns;
    mModified = true;
}

void CEntryDataTable::SetUserColumn(int32_t fieldId, bool user) {
    CLockGuard guard(mColumnLock);
    if (CEntryDataColumn* column = FindColumn(fieldId)) column->mUserColumn = user;
}

void CEntryDataTable::SetColumnWidth(int32_t fieldId, int32_t width, bool manual) {
    CLockGuard guard(mColumnLock);
    CEntryDataColumn* column = FindColumn(fieldId);
    if (!column) return;
    // Automatic width drops the manual mark but keeps the raised maximum: after a manual 120 the
    // maximum is 121, so width 0 then gives 121.
    if (width == 0) {
        column->mManualWidth = false;
        column->mWidth = std::max(column->mMaxWidth, column->mMinWidth);
        return;
    }
    // The maximum is raised first, since SetWidth would otherwise cut the manual width to the old
    // one. With the initial limits of 2, a manual 120 stays 120 while an automatic 120 becomes 2.
    if (manual) column->mMaxWidth = std::max(width + 1, column->mMinWidth);
    column->SetWidth(width, manual);
}

int32_t CEntryDataTable::GetColumnWidth(int32_t fieldId) {
    CLockGuard guard(mColumnLock);
    const CEntryDataColumn* column = FindColumn(fieldId);
    return column ? column->mWidth : 0;
}

std::vector<CEntryDataColumn*> CEntryDataTable::GetColumns() {
    CLockGuard guard(mColumnLock);
    // The references are taken under the lock, so a column removed afterwards stays alive until
    // the caller releases it.
    for (CEntryDataColumn* column : mColumns) column->AddRef();
    return mColumns;
}

void CEntryDataTable::SetSortColumn(int32_t fieldId) {
    CLockGuard guard(mColumnLock);
    // The old mark is cleared even when the id has no column, which leaves the table unsorted.
    // mReverse is not touched, so a column sorted again later has its former direction.
    for (CEntryDataColumn* column : mColumns) column->mSorted = false;
    if (CEntryDataColumn* column = FindColumn(fieldId)) column->mSorted = true;
    mModified = true;
}

void CEntryDataTable::SortBy(int32_t fieldId) {
    int32_t target = fieldId;
    bool flip = false;
    {
        CLockGuard guard(mColumnLock);
        if (fieldId == kNextColumn) {
            target = 0;
            // The list's size stands for "no sorted column among the first five". With eight
            // columns, repeated requests go from index 2 to 3, 4 and 5; index 5 is outside the
            // five, so the next one returns to 2.
            size_t sorted = mColumns.size();
            for (size_t i = 0; i < std::min<size_t>(5, mColumns.size()); ++i)
                if (mColumns[i]->mSorted) sorted = i;
            if (sorted < mColumns.size() && sorted + 1 < mColumns.size())
                target = mColumns[sorted + 1]->mFieldId;
            else if (mColumns.size() >= 3)
                target = mColumns[2]->mFieldId;
        } else {
            const CEntryDataColumn* column = FindColumn(fieldId);
            // Read before SetSortColumn marks the target; afterwards the target would look sorted
            // already and each request would flip it.
            flip = column && column->mSorted;
        }
    }
    SetSortColumn(target);
    if (flip) ToggleSortDirection();
}

int32_t CEntryDataTable::GetSortColumn() {
    CLockGuard guard(mColumnLock);
    for (const CEntryDataColumn* column : mColumns)
        if (column->mSorted) return column->mFieldId;
    return 0;
}

bool CEntryDataTable::IsSortReversed() {
    CLockGuard guard(mColumnLock);
    for (const CEntryDataColumn* column : mColumns)
        if (column->mSorted) return column->mReverse;
    return false;
}

void CEntryDataTable::ToggleSortDirection() {
    CLockGuard guard(mColumnLock);
    for (CEntryDataColumn* column : mColumns) {
        if (column->mSorted) {
            column->mReverse = !column->mReverse;
            mModified = true;
            return;
        }
    }
}

bool CEntryDataTable::Lock() {
    mTableLock.Lock();
    // The depth changes only while the lock is held, here and in Unlock, so it needs no protection
    // of its own.
    ++mTableLockDepth;
    return true;
}

void CEntryDataTable::Unlock() {
    --mTableLockDepth;
    mTableLock.Unlock();
}

// Waits while another thread holds the table lock, so a true answer means that the calling thread
// itself holds it through Lock. The guards inside this class do not raise the depth.
bool CEntryDataTable::IsLocked() {
    CLockGuard guard(mTableLock);
    return mTableLockDepth > 0;
}

void CEntryDataTable::SaveViewState(std::vector<CRecordItem>& items) {
    CLockGuard table(mTableLock);
    CLockGuard guard(mColumnLock);
    for (const CEntryDataColumn* column : mColumns) {
        // The sort item is written for fixed columns too, unlike the width items below, which
        // cover user columns.
        if (!column->mSorted) continue;
        if (const char16_t* title = GetEntryFieldDisplayName(column->mFieldId))
            items.emplace_back(column->mReverse ? u"rsort" : u"sort", title);
        break;
    }
    for (const CEntryDataColumn* column : mColumns) {
        if (!column->mUserColumn) continue;
        const char16_t* title = GetEntryFieldDisplayName(column->mFieldId);
        if (!title) continue;
        const std::string width = column->mManualWidth ? std::to_string(column->mWidth) : "0";
        items.emplace_back(title, std::u16string(width.begin(), width.end()));
    }
}

// With defaults F (fixed), A, B and a record naming A, N, B, A goes after F, the new N is
// appended, and B moves behind N: F, A, N, B. Items whose title matches no field are skipped and
// leave the anchor as it was.
void CEntryDataTable::LoadViewState(const std::vector<CRecordItem>& record) {
    RemoveAllColumns();
    AddDefaultColumns();
    int32_t previous = 0;
    for (const CRecordItem& item : record) {
        const int32_t id = GetEntryFieldIdForDisplayName(item.Key());
        if (id == 0) continue;
        const int32_t width = ParseWidth(item.Value());
        if (HasColumn(id)) {
            // The first recorded column that the defaults already hold is anchored to the last
            // fixed column, so the fixed ones stay in front.
            if (previous == 0) {
                CLockGuard guard(mColumnLock);
                for (const CEntryDataColumn* column : mColumns)
                    if (!column->mUserColumn) previous = column->mFieldId;
            }
            SetColumnWidth(id, width, width != 0);
            MoveColumnAfter(id, previous);
        } else {
            AddColumn(id, width, width != 0);
        }
        previous = id;
    }
    // The sort needs a second pass because SetSortColumn can mark only a column that exists, and
    // the sort item is saved ahead of the columns. An unknown title falls back to kFieldTitle.
    for (const CRecordItem& item : record) {
        const bool reversed = item.Key() == u"rsort";
        if (!reversed && item.Key() != u"sort") continue;
        const int32_t id = GetEntryFieldIdForDisplayName(item.Value());
        SetSortColumn(id != 0 ? id : kFieldTitle);
        if (reversed) ToggleSortDirection();
    }
    TakeColumnSnapshot();
    mModified = true;
}

// The column is removed and made anew, so it ends up last, as a user column, unsorted and with the
// initial width limits.
void CEntryDataTable::ApplyColumnItem(const CRecordItem& item) {
    mModified = true;
    int32_t id = 0;
    // A match at id 0 leaves id at 0 and the search goes on, so field 0 counts as no match.
    for (int32_t i = 0; i < kEntryFieldCount && id == 0; ++i) {
        const char16_t* title = GetEntryFieldDisplayName(i);
        if (title && item.Key() == title) id = i;
    }
    if (id == 0) return;
    RemoveColumn(id);
    const int32_t width = ParseWidth(item.Value());
    AddColumn(id, width, width != 0);
}

void CEntryDataTable::TakeColumnSnapshot() {
    CLockGuard columns(mColumnLock);
    CLockGuard snapshot(mSnapshotLock);
    ReleaseColumns(mSnapshot);
    // Copies: a later change of a shown column (a sort click) is no change of the snapshot.
    for (const CEntryDataColumn* column : mColumns) {
        auto* copy = new CEntryDataColumn(column->mFieldId);
        copy->mWidth = column->mWidth;
        copy->mMaxWidth = column->mMaxWidth;
        copy->mMinWidth = column->mMinWidth;
        copy->mUserColumn = column->mUserColumn;
        copy->mSorted = column->mSorted;
        copy->mReverse = column->mReverse;
        copy->mManualWidth = column->mManualWidth;
        copy->AddRef();
        mSnapshot.push_back(copy);
    }
}

// The references keep these copies alive when TakeColumnSnapshot replaces the snapshot while the
// caller still uses them.
std::vector<CEntryDataColumn*> CEntryDataTable::GetColumnSnapshot() {
    CLockGuard guard(mSnapshotLock);
    for (CEntryDataColumn* column : mSnapshot) column->AddRef();
    return mSnapshot;
}
