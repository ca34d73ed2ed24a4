// The widest cells of a large table's text columns, measured off the GUI thread, so that the frames
// after the rows come (a scroll through them) do not shape their texts: prepared on the GUI thread
// from the rows as they stand, run on the table's worker, taken back on the GUI thread at a later
// tick. The job knows the rows' entries alone (never the rows), held by its share of the table's hold
// of them (CEntryHold), whose list it reads when it measures all the rows; it ends on the GUI thread, since an entry's own end tells its row. It
// measures in the canvas's fonts as they were when it was prepared, through the installed entry
// measure, in the worker's own Pango context: to the pixel the widths the GUI thread gives.
#pragma once

#include "gui/CanvasText.h"
#include "gui/library/EntryHold.h"
#include "gui/library/EntryJobWorker.h"
#include "media/Entry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGUIEntryData;

class CColumnWidthJob : public CEntryJob {
public:
    static constexpr const char16_t* kWorkerName = u"Column widths";
    // GUI thread, inside a measuring scope with the font selected that the cells draw in: the job
    // that measures rows `begin` to the end by each field, a cell being its text's width plus
    // `margin`, forgetting each cell's kept width first when `forget` (the font changed). Rows that
    // measure their cells otherwise than by their entry's text are measured here. The memo goes with
    // the job and comes back with it. `hold` holds the entries of all the rows, as a set, while the
    // job lives.
    static std::unique_ptr<CColumnWidthJob> Prepare(const std::vector<CGUIEntryData*>& rows, size_t begin,
                                                    const std::vector<int32_t>& fields, int32_t margin, bool forget,
                                                    CEntryTextWidthMemo&& memo, CEntryHold::Share hold);
    // GUI thread: lets go of its share of the hold.
    ~CColumnWidthJob() = default;
    CColumnWidthJob(const CColumnWidthJob&) = delete;
    CColumnWidthJob& operator=(const CColumnWidthJob&) = delete;

    // The worker: measures every entry's cells; false when `stop` answered true on the way (it is
    // asked every few rows).
    bool Run(const std::function<bool()>& stop);
    const std::vector<int32_t>& GetFields() const { return mFields; }
    // After a finished run: the widest cell by each of the fields, in their order.
    const std::vector<int32_t>& GetWidest() const { return mWidest; }
    CEntryTextWidthMemo& GetMemo() { return mMemo; }

private:
    CColumnWidthJob() = default;

    CCanvasFonts mFonts;
    std::vector<int32_t> mFields;
    // Held by mHold; the rows without an entry are left out. Made only when some row measures its
    // cells otherwise than by its entry, or the rows measured are not all the rows (mOwnList); else
    // the run reads the hold's list, the entries of all the rows.
    std::vector<CEntry*> mEntries;
    bool mOwnList = false;
    CEntryHold::Share mHold;
    std::vector<int32_t> mWidest;
    CEntryTextWidthMemo mMemo;
    int32_t mMargin = 0;
    bool mForget = false;
};

// A table's worker for its measuring jobs.
using CColumnWidthWorker = CEntryJobWorker<CColumnWidthJob>;
