// CEntryHold: one reference to each entry of a table's rows, taken once for all the jobs its workers
// are handed over the rows as they stand (the sort ranks, the column widths, the search index)
// rather than once for each job: the rows of a large table arrive in one frame, and each taking of
// the references visits every entry's memory.
//
// Each job keeps a share of it (CEntryHold::Share). The references go with the last share: on the
// GUI thread when a job ends there, since an entry's own end tells its row. A job's run may let go
// of its share on its worker as it ends (LetGoOnWorker): when that share is the last, the worker
// lets go of the references that others hold as well, so that the tick that frees the job has only
// the entries whose last reference the hold kept to let go of. Shares are made and freed on the GUI
// thread. The jobs read the hold's own list of the entries rather than each a copy of it: a large
// table's rows arrive in one frame, and each such list is fresh memory touched page by page in it.
#pragma once

#include "core/ReferenceCounter.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class CGUIEntryData;

class CEntryHold {
public:
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        // GUI thread: lets go of the share, or of the entries the worker left when it let go of the
        // last share.
        ~Share();

        explicit operator bool() const { return mHold != nullptr; }
        // The worker, as its run ends (see above); once.
        void LetGoOnWorker();
        // For another share later (Join); the pointer does not keep the hold.
        std::weak_ptr<CEntryHold> Watch() const { return mHold; }
        // Another share of the watched hold, while some share has not let go of it; else none.
        static Share Join(const std::weak_ptr<CEntryHold>& watched);
        // The entries held, in the order of the rows the hold was made from (those without an
        // entry left out), for a job that reads them on its worker instead of a list of its own:
        // until this share lets go (LetGoOnWorker shortens the list). Any thread; empty for none.
        const std::vector<CReferenceCounter*>& Entries() const;

    private:
        friend class CEntryHold;
        void Reset();
        std::shared_ptr<CEntryHold> mHold;
        bool mLetGo = false;
        // The share let go of last, on the worker: the entries left are this share's to let go of.
        bool mLastOnWorker = false;
    };

    // GUI thread: holds the entries of the rows that show one (a detached row holds none); the
    // first share of the hold.
    static Share Make(const std::vector<CGUIEntryData*>& rows);
    // GUI thread: the first share of a hold of the entries listed, one reference to each of which
    // the caller took for it: the entries of rows as Make would list them.
    static Share Adopt(std::vector<CReferenceCounter*>&& entries);
    CEntryHold(const CEntryHold&) = delete;
    CEntryHold& operator=(const CEntryHold&) = delete;
    ~CEntryHold() = default;

    // The entries held (tests).
    size_t Count() const { return mEntries.size(); }

private:
    CEntryHold() = default;
    std::vector<CReferenceCounter*> mEntries;
    // Shares not let go of; at 0 the hold is done with and takes no new share.
    std::atomic<int32_t> mShares{0};
};
