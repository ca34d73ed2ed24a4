/*
 * Shares one list of counted entry references among several jobs and releases it once. Two counts
 * work side by side: the shared_ptr keeps the hold object alive for each Share that points to it,
 * while mShares counts the shares that have not let go and so decides who releases the references.
 * A share gives up its count either in LetGoOnWorker or in Reset, not in both.
 */
#include "gui/library/EntryHold.h"

#include "gui/library/GUIEntryData.h"
#include "platform/BulkMemory.h"

CEntryHold::Share CEntryHold::Make(const std::vector<CGUIEntryData*>& rows) {
    Share share;
    share.mHold.reset(new CEntryHold);
    std::vector<CReferenceCounter*>& entries = share.mHold->mEntries;
    platform::ReserveFaultedIn(entries, rows.size());
    for (CGUIEntryData* row : rows)
        if (CEntry* entry = row->GetEntry()) entries.push_back(entry);
    // The references are taken in one pass over the finished list; Adopt skips this because its
    // caller already took them.
    CReferenceCounter::AddRefEach(entries.data(), entries.size());
    share.mHold->mShares.store(1, std::memory_order_relaxed);
    return share;
}

CEntryHold::Share CEntryHold::Adopt(std::vector<CReferenceCounter*>&& entries) {
    Share share;
    share.mHold.reset(new CEntryHold);
    share.mHold->mEntries = std::move(entries);
    share.mHold->mShares.store(1, std::memory_order_relaxed);
    return share;
}

CEntryHold::Share::Share(Share&& other) noexcept
    : mHold(std::move(other.mHold)), mLetGo(other.mLetGo), mLastOnWorker(other.mLastOnWorker) {
    other.mLetGo = other.mLastOnWorker = false;
}

CEntryHold::Share& CEntryHold::Share::operator=(Share&& other) noexcept {
    // Without this check Reset would drop the share's own hold before it could be moved.
    if (this == &other) return *this;
    Reset();
    mHold = std::move(other.mHold);
    mLetGo = other.mLetGo;
    mLastOnWorker = other.mLastOnWorker;
    other.mLetGo = other.mLastOnWorker = false;
    return *this;
}

CEntryHold::Share::~Share() { Reset(); }

void CEntryHold::Share::Reset() {
    if (!mHold) return;
    std::vector<CReferenceCounter*>& entries = mHold->mEntries;
    // A share that let go earlier has already been counted down, so it releases here only if it
    // was the last and left entries behind. With two shares, one letting go on its worker takes
    // the count from 2 to 1, and the other's Reset takes it to 0 and releases the whole list.
    if (mLastOnWorker || (!mLetGo && mHold->mShares.fetch_sub(1, std::memory_order_acq_rel) == 1))
        CReferenceCounter::ReleaseEach(entries.data(), entries.size());
    mHold.reset();
    mLetGo = mLastOnWorker = false;
}

void CEntryHold::Share::LetGoOnWorker() {
    if (!mHold || mLetGo) return;
    mLetGo = true;
    if (mHold->mShares.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last share: no other thread reads the list from now on.
    mLastOnWorker = true;
    std::vector<CReferenceCounter*>& entries = mHold->mEntries;
    // Keeps only the entries whose last reference is the hold's own; Reset releases those later.
    entries.resize(CReferenceCounter::ReleaseEachButLast(entries.data(), entries.size()));
    entries.shrink_to_fit();
}

// Do not keep the returned reference across LetGoOnWorker: it points at the hold's own list, which
// the last share shortens there.
const std::vector<CReferenceCounter*>& CEntryHold::Share::Entries() const {
    static const std::vector<CReferenceCounter*> kNone;
    return mHold && !mLetGo ? mHold->mEntries : kNone;
}

CEntryHold::Share CEntryHold::Share::Join(const std::weak_ptr<CEntryHold>& watched) {
    Share share;
    std::shared_ptr<CEntryHold> hold = watched.lock();
    if (!hold) return share;
    // A hold whose shares all went has let go of its entries, or is about to: it takes no new one.
    int32_t shares = hold->mShares.load(std::memory_order_acquire);
    // The count is raised only from a value above 0, which a plain increment could not ensure; a
    // failed exchange reloads shares, so the test runs again on the fresh value.
    while (shares > 0)
        if (hold->mShares.compare_exchange_weak(shares, shares + 1, std::memory_order_acq_rel)) {
            share.mHold = std::move(hold);
            break;
        }
    return share;
}
