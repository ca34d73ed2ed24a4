// The order of a library table's rows: by one field, ties broken by a fixed chain of song fields (a
// list sorted by artist lists each artist's albums, tracks and titles in order), the whole order
// reversed on request. Text fields compare by their lower-case keys in the natural text order, other
// fields by their stored values; rows without an entry come after every row with one, whatever the
// direction. The field and direction travel with the comparison, so tables may sort independently.
// GUI thread (the entries' field reads take each entry's own lock), but for the ranking jobs' runs on
// a table's worker (CEntryRankJob, CEntryRankWorker); a ranking of many rows over all of them reads
// slices of them on helper threads that it waits for, then orders their keys by their bytes. A sort
// on the GUI thread may wait for a worker's run to make a field it needs (CEntryRankJob::Await).
#pragma once

#include "gui/library/EntryHold.h"
#include "gui/library/EntryJobWorker.h"
#include "media/Entry.h"
#include "platform/BulkMemory.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CEntryRankJob;
class CGUIEntryData;

// What a table's sorts keep between them: the rows they last ordered (or that were last ranked as
// they stood) and, per field, each row's rank by that field alone among all of them, so that sorting
// the same rows again by any field compares integers instead of reading and comparing every row's
// texts. The ranks by a field are kept while that field changed in no entry
// (CEntry::GetFieldChangeCount): a changed title leaves the ranks by artist. All are kept while the
// rows come back as the last sort left them, or with some of them taken out or their entries gone;
// rows that arrive drop them. Ranks that are dropped or stale are made again when a sort needs them.
class CEntryRowRanks {
public:
    CEntryRowRanks();
    ~CEntryRowRanks();
    CEntryRowRanks(const CEntryRowRanks&) = delete;
    CEntryRowRanks& operator=(const CEntryRowRanks&) = delete;
    void Clear();
    // The owner's count of the changes of its rows (rows that came or went, a row's entry let go),
    // asked whenever rows are taken: while it stays the same, rows equal to those kept show the
    // entries they showed, and they are taken as kept without reading every row (which lie in
    // memory in the order they came, not in a sort's). Without it every row is read.
    void FollowRowChanges(std::function<uint64_t()> count) { mRowChanges = std::move(count); }
    // Whether ranks by the field are kept and still order the rows by it.
    bool HasField(int32_t fieldId) const;
    // How many times a field was ranked over all the rows, from the start: what keeping them spares.
    uint64_t GetFieldRankings() const { return mFieldRankings; }
    // How many of those rankings mended kept ranks where a few entries had changed the field.
    uint64_t GetMendings() const { return mMendings; }
    // How many of those rankings were made by a worker and installed here (CEntryRankJob).
    uint64_t GetInstalledRankings() const { return mInstalledRankings; }
    // A row as a sort works on it, and its place in the sort's order.
    struct Item;
    struct SortKey;
    // The items of all the rows, made in one go as the rows arrive: bulk memory.
    using Items = std::vector<Item, platform::BulkAllocator<Item>>;
    struct SortScratch;

private:
    friend void SortEntryRows(std::vector<CGUIEntryData*>&, int32_t, bool, CEntryRowRanks*, CEntryRankJob*);
    friend void RankEntryRows(const std::vector<CGUIEntryData*>&, const std::vector<int32_t>&, CEntryRowRanks&);
    friend class CEntryRankJob;

    // The ranks by one field, and the field's change count read before its values were.
    struct FieldRanks {
        uint64_t changeCount = 0;
        CEntry::FieldChangeMark mark;
        std::vector<uint32_t> ranks;
    };

    // The rows with an entry as items, in order, and those without one in `detached`. When the rows
    // are held, each item has its slot; otherwise the ranks are emptied for them and the items are
    // numbered in order.
    void Collect(const std::vector<CGUIEntryData*>& rows, Items& items,
                 std::vector<CGUIEntryData*>& detached);
    // Whether the rows are those kept, in the same order and with the same entries (or none now):
    // what Collect and Remember would leave as it is.
    bool Remembers(const std::vector<CGUIEntryData*>& rows);
    // Keeps the rows as they stand now, with the items' entries and slots.
    void Remember(const std::vector<CGUIEntryData*>& rows, const Items& items);
    // Keeps the rows as a sort left them: those with an entry first, the slot of each in `sorted`
    // (in place of a rank), the rows without one after them.
    void RememberSorted(const std::vector<CGUIEntryData*>& rows, const std::vector<SortKey>& sorted);
    // The kept ranks by the field, or null when none are kept or the field changed since (those are
    // let go).
    const std::vector<uint32_t>* Current(int32_t fieldId);
    // Makes kept ranks by the field that a few entries' changes made stale order the items again:
    // only the items of those entries are placed anew, among the others' ranks. False (nothing
    // changed) when the changes are not all known or are many.
    bool Mend(const Items& items, int32_t fieldId);
    // Ranks the items by each of the fields and keeps the ranks.
    void Rank(const Items& items, const std::vector<int32_t>& fields);
    // Those of the fields (each once) that have a comparator and whose kept ranks are neither current
    // nor mended now.
    std::vector<int32_t> Missing(const Items& items, const std::vector<int32_t>& fields);

    // The rows as the last sort left them.
    std::vector<CGUIEntryData*> mRows;
    // The index by which each position of mRows is found in the rank lists (none for a row that had
    // no entry: it is never compared), and the lists' length.
    std::vector<uint32_t> mSlots;
    uint32_t mSlotCount = 0;
    // The serial number of the entry of the row of each slot, as the slots were numbered: a row keeps
    // its slot while it shows that entry, so that remembering the rows in a new order reads no row.
    std::vector<uint64_t> mSerials;
    // The entry of each slot, as the slots were numbered.
    std::vector<CEntry*> mEntries;
    // A numbering of the rows kept, in their order, whose slots, entries and serial numbers (mSlots,
    // mEntries, mSerials) a ranking job makes on its worker and hands back (CEntryRankJob::TakeNumbering): a
    // large table's rows arrive in one frame, and those lists are fresh memory. Until then they are
    // the entries of the watched hold, in the rows' order. The ranks hold no share of it: the job's
    // run lets go of the entries on its worker as it ends.
    bool mNumberingPending = false;
    std::weak_ptr<CEntryHold> mPendingHold;
    // Makes a numbering still pending here, from the hold while a share of it lives, else from the
    // rows when they are those kept and unchanged; else lets all go (made again when needed).
    // Whether the numbering is whole.
    bool Settle(const std::vector<CGUIEntryData*>& rows);
    void SettleFrom(const std::vector<CReferenceCounter*>& held);
    // The owner's count (FollowRowChanges), and what it was when the rows kept were kept.
    std::function<uint64_t()> mRowChanges;
    uint64_t mKeptAtRowChanges = 0;
    bool mKeptAtKnownCount = false;
    // Whether the rows are those kept and no row changed since (by the owner's count).
    bool KeptUnchanged(const std::vector<CGUIEntryData*>& rows) const;
    std::unordered_map<int32_t, FieldRanks> mRanks;
    // The last sort's working memory, for the next (or the worker's, for the first sort of rows
    // that arrived); none while a sort runs.
    std::unique_ptr<SortScratch> mScratch;
    // Moves whenever the slots are numbered anew (the rows kept were let go): ranks made for an
    // earlier numbering index other rows.
    uint64_t mNumbering = 0;
    uint64_t mFieldRankings = 0;
    uint64_t mMendings = 0;
    uint64_t mInstalledRankings = 0;
};

// The fields that break ties of the sort field, in order.
const std::vector<int32_t>& GetSortTieBreakChain(int32_t fieldId);

// Sorts the rows in place; rows that compare equal keep their order. With `ranks`, the ranks it holds
// for these rows are used and those it lacks are kept there.
// With `job`, a field that most rows need and `ranks` lacks is awaited from the job when it has it
// to make (CEntryRankJob::Await) rather than ranked here.
void SortEntryRows(std::vector<CGUIEntryData*>& rows, int32_t fieldId, bool reverse, CEntryRowRanks* ranks = nullptr,
                   CEntryRankJob* job = nullptr);

// The sort field and its tie-break chain: every field a sort by `fieldId` may compare, in order.
std::vector<int32_t> GetSortFields(int32_t fieldId);

// Makes `ranks` hold the rows as they stand with their ranks by each of the fields (those still
// current for these rows stay), so that a later sort of them by any field whose sort fields are among
// these reads no entry. Costs what the first sort of the rows by those fields would.
void RankEntryRows(const std::vector<CGUIEntryData*>& rows, const std::vector<int32_t>& fields, CEntryRowRanks& ranks);

// The ranking of a table's rows by some fields on another thread, so that the frame the rows come in
// does not read every row's keys: prepared on the GUI thread from the rows as they stand, run on a
// worker, installed on the GUI thread at a later tick. The job knows the rows' entries alone (never
// the rows), held by its share of the table's hold of them (CEntryHold); rows that arrived are
// numbered by the run, from the hold's list, when they are all the rows (see TakeNumbering). As the run returns it lets
// go of its list of them and of its share on the worker, so that the tick that installs the ranks
// has no entry to let go of but those whose last reference the hold kept; the job's end lets go of
// those on the GUI thread, since an entry's own end tells its row.
// Its ranks by a field are installed only while the ranks kept
// number the same rows as at its start (no row arrived or took another entry; some may have gone)
// and the field changed in no entry since its values were read: the others are dropped, and a sort
// that needs them ranks them itself, as before any job. A sort that needs a field the run has yet
// to make has it made next and waits for it (Await).
class CEntryRankJob : public CEntryJob {
public:
    static constexpr const char16_t* kWorkerName = u"Sort ranks";
    // GUI thread: makes `ranks` hold the rows as they stand (mending the fields a few edits left
    // stale, as RankEntryRows) and returns the job that ranks the fields still missing on `threads`
    // threads (0: RankingThreads), or null when none is. The job keeps the hold of the rows'
    // entries that `hold` gives, asked only for a job.
    static std::unique_ptr<CEntryRankJob> Prepare(const std::vector<CGUIEntryData*>& rows,
                                                  const std::vector<int32_t>& fields, CEntryRowRanks& ranks,
                                                  const std::function<CEntryHold::Share()>& hold,
                                                  unsigned threads = 0);
    // GUI thread: lets go of its share of the hold.
    ~CEntryRankJob();
    CEntryRankJob(const CEntryRankJob&) = delete;
    CEntryRankJob& operator=(const CEntryRankJob&) = delete;

    // The worker: ranks the entries by each field on up to RankingThreads threads (the worker's own
    // and helpers that end with the run), each field's change count read before any of its values;
    // each field's ranks are published once made. Many entries are ranked one field after the other
    // in the order given, each field by all the threads, but that a field a sort waits for (Await)
    // is taken at once, the one in hand set aside and taken up again after it; few, by each thread
    // taking the next field.
    // False when `stop` answered true on the way (it is asked often, from every thread): the job is
    // then unfinished, and the fields it had not made yet are never installed.
    bool Run(const std::function<bool()>& stop);
    // GUI thread, during the run or after it: takes the rows as a sort would and installs the ranks
    // published since the last install that still fit them (see above), unless the field is current
    // there already; reads no row when none was published since. The number installed.
    size_t Install(const std::vector<CGUIEntryData*>& rows, CEntryRowRanks& ranks);
    // GUI thread, in a sort of the rows whose ranks `ranks` holds (numbered as a sort takes them):
    // when the job's run has begun and has the field to make and has not given it yet, has the
    // worker make it next,
    // waits until it is made or the run ends, and installs it if it still fits (as Install). A sort
    // that needs a field the worker is to make waits for it rather than making it again beside it.
    // Whether it installed the field.
    bool Await(int32_t fieldId, CEntryRowRanks& ranks);
    // GUI thread: installs what was published since the last install into ranks that hold the rows
    // as a sort takes them (Install, but for the walk of the rows).
    size_t TakePublished(CEntryRowRanks& ranks);
    // GUI thread: the fields that `ranks` holds current (a sort ranked them itself) are left out of
    // the run if it has not begun them, so that it spends no time on what the table holds.
    void DropHeld(const CEntryRowRanks& ranks);
    // GUI thread: when the job makes the numbering of the rows that `ranks` waits for (Prepare
    // leaves a new numbering of rows that arrived to the run, which makes it first), hands it to
    // `ranks` once made; with `wait`, waits for a run that has begun to make it (holding no lock).
    void TakeNumbering(CEntryRowRanks& ranks, bool wait);
    // The GUI thread, at a sort or the install of the finished run: hands the ranks the working memory
    // the run made for the first sort of the rows it numbered, once made (never waited for); a sort
    // before that makes its own.
    void TakeScratch(CEntryRowRanks& ranks);
    const std::vector<int32_t>& GetFields() const { return mFields; }
    // The threads that rank `fields` fields at once: half the cores, at most kMaxRankingThreads,
    // never more than the fields.
    static constexpr unsigned kMaxRankingThreads = 4;
    static unsigned RankingThreads(size_t fields);

private:
    CEntryRankJob();

    uint64_t mNumbering = 0;
    uint32_t mSlotCount = 0;
    unsigned mThreads = 1;
    // Told each time a field is made and as the run returns; mRunEnded is kept by mMadeLock.
    std::mutex mMadeLock;
    std::condition_variable mMade;
    bool mRunEnded = false;
    // Set as the run begins.
    std::atomic<bool> mRunBegun{false};
    std::vector<int32_t> mFields;
    // The entries (held by mHold) with their slots; no row. Emptied as the run returns. Made by the
    // run from the hold's list when it makes the numbering (mMakesNumbering).
    CEntryRowRanks::Items mItems;
    // The numbering of the rows in the order of the hold's list: their slots, entries and serial
    // numbers, made by the run before any field, for the ranks that wait for them.
    bool mMakesNumbering = false;
    bool mNumberingTaken = false;
    std::atomic<bool> mNumberingMade{false};
    std::vector<uint32_t> mNumberedSlots;
    std::vector<CEntry*> mNumberedEntries;
    std::vector<uint64_t> mNumberedSerials;
    // The working memory of the first sort of the numbered rows, made and touched by the run once its
    // fields are published; the GUI thread's once mScratchMade is set.
    std::unique_ptr<CEntryRowRanks::SortScratch> mNumberedScratch;
    std::atomic<bool> mScratchMade{false};
    void MakeNumbering();
    CEntryHold::Share mHold;
    // The run's end: lets go of the items (see above).
    void LetGoOfItems();
    struct Result;
    // The worker's threads: the index of the field to make next (one a sort waits for first, else
    // the first not taken in the order given), which no other thread takes; SIZE_MAX when none is left.
    size_t ClaimNext();
    // The worker's threads: whether a sort waits for a field other than `f` that no thread has
    // taken (asked every few hundred entries while `f` is ranked over many rows).
    bool AwaitedBeside(size_t f) const;
    // GUI thread: marks the made result taken and installs it into `ranks` if it still fits.
    bool TakeResult(Result& result, int32_t fieldId, CEntryRowRanks& ranks);
    // One for each field, made with the job (the worker and the GUI thread share them, see Result).
    std::unique_ptr<Result[]> mResults;
};

// A table's worker for its ranking jobs.
using CEntryRankWorker = CEntryJobWorker<CEntryRankJob>;
