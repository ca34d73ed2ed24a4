#include "gui/library/ColumnWidthJob.h"

#include "gui/library/GUIEntryData.h"

#include <algorithm>

namespace {

// Rows measured between two questions whether to stop.
constexpr size_t kRowsBetweenStops = 32;

}  // namespace

std::unique_ptr<CColumnWidthJob> CColumnWidthJob::Prepare(const std::vector<CGUIEntryData*>& rows, size_t begin,
                                                          const std::vector<int32_t>& fields, int32_t margin,
                                                          bool forget, CEntryTextWidthMemo&& memo,
                                                          CEntryHold::Share hold) {
    std::unique_ptr<CColumnWidthJob> job(new CColumnWidthJob);
    job->mHold = std::move(hold);
    job->mFonts = CCanvasFonts::Take();
    job->mFields = fields;
    job->mMargin = margin;
    job->mForget = forget;
    job->mMemo = std::move(memo);
    // Every row gives a cell at least as wide as the margin, also one without an entry.
    job->mWidest.assign(fields.size(), begin < rows.size() ? margin : 0);
    CEntryTextWidthMemo::Use use(job->mMemo);
    // While every row measures by its entry, the entries to measure are all those the hold holds
    // (the widest cell is the same in any order): the run reads the hold's list.
    bool ownList = begin > 0;
    for (size_t i = begin; i < rows.size() && !ownList; ++i) ownList = !rows[i]->MeasuresCellsByEntryField();
    if (!ownList) return job;
    job->mOwnList = true;
    job->mEntries.reserve(rows.size() - std::min(begin, rows.size()));
    for (size_t i = begin; i < rows.size(); ++i) {
        CGUIEntryData* row = rows[i];
        if (!row->MeasuresCellsByEntryField()) {
            for (size_t f = 0; f < fields.size(); ++f) {
                if (forget) row->ForgetCellWidth(fields[f]);
                job->mWidest[f] = std::max(job->mWidest[f], row->GetCellContentWidth(fields[f]) + margin);
            }
            continue;
        }
        // A row without an entry adds the margin alone, which the widest starts at.
        if (CEntry* entry = row->GetEntry()) job->mEntries.push_back(entry);
    }
    return job;
}

bool CColumnWidthJob::Run(const std::function<bool()>& stop) {
    CTextMeasureScope measuring(mFonts);
    CEntryTextWidthMemo::Use use(mMemo);
    const std::vector<CReferenceCounter*>& held = mHold.Entries();
    const size_t count = mOwnList ? mEntries.size() : held.size();
    for (size_t i = 0; i < count; ++i) {
        if (i % kRowsBetweenStops == 0 && stop()) return mFinished = false;
        CEntry* entry = mOwnList ? mEntries[i] : static_cast<CEntry*>(held[i]);
        for (size_t f = 0; f < mFields.size(); ++f) {
            if (mForget) entry->InvalidateFieldWidth(mFields[f]);
            mWidest[f] = std::max(mWidest[f], entry->GetFieldTextWidth(mFields[f]) + mMargin);
        }
    }
    // Let go of here, on the thread that made them: the memo of a large table holds some hundred
    // thousand texts, whose freeing would be one long frame of the GUI thread.
    mMemo.Clear();
    return mFinished = true;
}
