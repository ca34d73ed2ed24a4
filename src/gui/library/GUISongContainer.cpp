#include "gui/library/GUISongContainer.h"

#include "media/SongInfo.h"

CGUISongContainer::~CGUISongContainer() { ReleaseRows(); }

void CGUISongContainer::ReleaseRows() {
    for (CSongInfo* song : mRows) song->Release();
    mRows.clear();
    mCurrentRow = -1;
}

void CGUISongContainer::SetRows(const std::vector<CSongInfo*>& songs) {
    ReleaseRows();
    for (CSongInfo* song : songs) {
        if (!song) continue;
        song->AddRef();
        mRows.push_back(song);
    }
}

void CGUISongContainer::SetCurrentRow(int32_t row) { mCurrentRow = row >= 0 && row < GetRowCount() ? row : -1; }

CSongInfo* CGUISongContainer::GetCurrentSongInfo() const {
    return mCurrentRow >= 0 ? mRows[static_cast<size_t>(mCurrentRow)] : nullptr;
}
