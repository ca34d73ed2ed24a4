// The columns of the track lists: the main track list (the library database's) owns the column set
// that crate lists share; a crate list may keep columns of its own (the "Custom Crate Columns
// Button"), restored from the snapshot taken when they last changed. A change of the shared set in
// any list reaches the main list and, through kCustomCrateColumnsButton, every other crate list.
#include "gui/library/GUISongContainer.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "library/EntryDataTable.h"
#include "library/RecordFile.h"

#include <algorithm>

namespace {

CGUISongContainer* gMainTrackList = nullptr;

// The model's columns for one walk, released when the walk ends.
class Columns {
public:
    explicit Columns(std::vector<CEntryDataColumn*> columns) : mColumns(std::move(columns)) {}
    ~Columns() { CEntryDataTable::ReleaseColumns(mColumns); }
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;
    const std::vector<CEntryDataColumn*>& Get() const { return mColumns; }

private:
    std::vector<CEntryDataColumn*> mColumns;
};

// The sort of the model becomes the field with the direction.
void SortModelBy(CEntryDataTable& model, int32_t field, bool reversed) {
    model.SetSortColumn(field);
    if (model.IsSortReversed() != reversed) model.ToggleSortDirection();
}

// The model's columns become the defaults followed by the given ones (a fixed column present keeps
// its place, a user column moves to the given order), each with its width and manual flag.
void RebuildColumns(CSongEntryDataTable& model, const std::vector<CEntryDataColumn*>& columns, bool skipRowNumber) {
    model.RemoveAllColumns();
    model.AddDefaultColumns();
    for (CEntryDataColumn* column : columns) {
        const int32_t field = column->mFieldId;
        if (skipRowNumber && field == kFieldRowNumber) continue;
        if (field == kFieldArt && !model.GetShowArt()) continue;
        if (model.HasColumn(field) && column->mUserColumn) model.RemoveColumn(field);
        model.AddColumn(field, column->mWidth, column->mManualWidth);
        model.SetUserColumn(field, column->mUserColumn);
    }
}

// The last sorted column of the list, with its direction; the title when none is.
std::pair<int32_t, bool> SortOf(const std::vector<CEntryDataColumn*>& columns) {
    std::pair<int32_t, bool> sort{kFieldTitle, false};
    for (CEntryDataColumn* column : columns)
        if (column->mSorted) sort = {column->mFieldId, column->mReverse};
    return sort;
}

}  // namespace

void CGUISongContainer::BecomeMainTrackList() {
    if (gMainTrackList == this) return;
    // A later main list (another library panel's) takes over from the one before.
    if (gMainTrackList) UnsubscribeInternalMessage(kGetDefaultColumns, gMainTrackList);
    gMainTrackList = this;
    SubscribeInternalMessage(kGetDefaultColumns, this);
}

CGUISongContainer* CGUISongContainer::GetMainTrackList() { return gMainTrackList; }

void CGUISongContainer::LeaveMainTrackList() {
    if (gMainTrackList != this) return;
    UnsubscribeInternalMessage(kGetDefaultColumns, this);
    gMainTrackList = nullptr;
}

void CGUISongContainer::AnswerDefaultColumns(std::vector<ColumnDescriptor>& out) {
    Columns columns(mModel->GetColumns());
    const int32_t sorted = mModel->GetSortColumn();
    for (CEntryDataColumn* column : columns.Get())
        out.push_back({column->mFieldId, !column->mUserColumn, column->mFieldId == sorted});
}

void CGUISongContainer::SnapshotColumns() {
    if (mOwnColumns || gMainTrackList == this) mModel->TakeColumnSnapshot();
}

void CGUISongContainer::ApplyColumnMode() {
    auto* button = gLayoutManager ? dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Custom Crate Columns Button"))
                                  : nullptr;
    if (button && button->IsOn())
        UseOwnColumns();
    else if (!IsTrackStack())
        UseSharedColumns();
    if (gMainTrackList == this) mModel->TakeColumnSnapshot();
}

void CGUISongContainer::UseOwnColumns() {
    if (gMainTrackList == this) return;
    mOwnColumns = true;
    Columns snapshot(mModel->GetColumnSnapshot());
    RebuildColumns(*mSongModel, snapshot.Get(), false);
    const auto [field, reversed] = SortOf(snapshot.Get());
    SortModelBy(*mModel, field, reversed);
    OnColumnsChanged();
    RequestColumnWidthUpdate();
}

void CGUISongContainer::UseSharedColumns() {
    if (gMainTrackList == this || !gMainTrackList) return;
    mOwnColumns = false;
    const bool ownDirection = mModel->IsSortReversed();
    CEntryDataTable* main = gMainTrackList->GetModel();
    Columns columns(main->GetColumns());
    RebuildColumns(*mSongModel, columns.Get(), false);
    const int32_t mainSort = main->GetSortColumn();
    if (mainSort != 0)
        SortModelBy(*mModel, mainSort, main->IsSortReversed());
    else
        SortModelBy(*mModel, kFieldRowNumber, ownDirection);
    OnColumnsChanged();
    RequestColumnWidthUpdate();
    mColumnsChanged = false;
}

void CGUISongContainer::TakeOwnView(const std::vector<CRecordItem>& view) {
    if (view.empty()) return;
    mModel->LoadViewState(view);
    ApplyColumnMode();
}

void CGUISongContainer::CopySharedWidths() {
    if (!gMainTrackList || gMainTrackList == this) return;
    Columns mainColumns(gMainTrackList->GetModel()->GetColumns());
    Columns own(mModel->GetColumns());
    for (CEntryDataColumn* main : mainColumns.Get())
        for (CEntryDataColumn* column : own.Get()) {
            if (column->mFieldId != main->mFieldId) continue;
            column->mMinWidth = main->mMinWidth;
            column->mMaxWidth = std::max(main->mMaxWidth, main->mMinWidth);
            column->mWidth = std::clamp(main->mWidth, column->mMinWidth, column->mMaxWidth);
            column->mManualWidth = main->mManualWidth;
        }
}

void CGUISongContainer::PropagateColumns() {
    if (mOwnColumns || gMainTrackList == this) {
        SnapshotColumns();
        BroadcastMessage(kSaveWindowPreferences, reinterpret_cast<intptr_t>(mSongList), reinterpret_cast<intptr_t>(this));
        if (gMainTrackList == this)
            BroadcastMessage(kCustomCrateColumnsButton, 1, reinterpret_cast<intptr_t>(this));
        RequestColumnWidthUpdate();
    } else if (gMainTrackList && !IsTrackStack()) {
        Columns columns(mModel->GetColumns());
        const auto [field, reversed] = SortOf(columns.Get());
        auto* main = gMainTrackList->mSongModel.get();
        RebuildColumns(*main, columns.Get(), true);
        SortModelBy(*main, field == kFieldRowNumber ? kFieldTitle : field, reversed);
        gMainTrackList->OnColumnsChanged();
        gMainTrackList->UpdateColumnWidths();
        BroadcastMessage(kCustomCrateColumnsButton, 0, reinterpret_cast<intptr_t>(this));
    }
    mColumnsChanged = false;
}

void CGUISongContainer::UpdateColumnWidths() {
    if (!mInitialSelection) return;
    if (!mOwnColumns && !IsTrackStack()) CopySharedWidths();
    CGUIEntryDataTable::UpdateColumnWidths();
}

void CGUISongContainer::SetLayoutMode(int32_t mode) {
    CGUIEntryDataTable::SetLayoutMode(mode);
    if (mode == 4) {
        mSongModel->SetShowArt(true);
        if (!mModel->HasColumn(kFieldArt)) {
            // After the fixed columns, fixed itself.
            int32_t lastFixed = 0;
            {
                Columns columns(mModel->GetColumns());
                for (CEntryDataColumn* column : columns.Get())
                    if (!column->mUserColumn) lastFixed = column->mFieldId;
            }
            mModel->AddColumn(kFieldArt, 50, false);
            mModel->MoveColumnAfter(kFieldArt, lastFixed);
            mModel->SetUserColumn(kFieldArt, false);
        }
    } else {
        mModel->RemoveColumn(kFieldArt);
        mSongModel->SetShowArt(false);
    }
    OnColumnsChanged();
    RequestColumnWidthUpdate();
}
