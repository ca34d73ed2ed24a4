// The order of a library table's rows: by one field, ties broken by a fixed chain of song fields (a
// list sorted by artist lists each artist's albums, tracks and titles in order), the whole order
// reversed on request. Text fields compare by their lower-case keys in the natural text order, other
// fields by their stored values; rows without an entry come after every row with one, whatever the
// direction. The field and direction travel with the comparison, so tables may sort independently.
// GUI thread (the entries' field reads take each entry's own lock).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CEntry;
class CGUIEntryData;

// What a table's sorts keep between them: the rows they last ordered (or that were last ranked as
// they stood) and, per field, each row's rank by that field alone among all of them, so that sorting
// the same rows again by any field compares integers instead of reading and comparing every row's
// texts. Kept only while no entry changed (CEntry::GetChangeCount) and the rows come back as the
// last sort left them, or with some of them taken out.
class CEntryRowRanks {
public:
    void Clear();
    // Whether ranks by the field are kept.
    bool HasField(int32_t fieldId) const { return mRanks.count(fieldId) != 0; }
    // A row as a sort works on it.
    struct Item;

private:
    friend void SortEntryRows(std::vector<CGUIEntryData*>&, int32_t, bool, CEntryRowRanks*);
    friend void RankEntryRows(const std::vector<CGUIEntryData*>&, const std::vector<int32_t>&, CEntryRowRanks&);

    // The rows with an entry as items, in order, and those without one in `detached`. When the rows
    // are held, each item has its slot; otherwise the ranks are emptied for them and the items are
    // numbered in order.
    void Collect(const std::vector<CGUIEntryData*>& rows, uint64_t changeCount, std::vector<Item>& items,
                 std::vector<CGUIEntryData*>& detached);
    // Keeps the rows as they stand now, with the items' entries and slots.
    void Remember(const std::vector<CGUIEntryData*>& rows, const std::vector<Item>& items);

    uint64_t mChangeCount = 0;
    // The rows as the last sort left them and their entries then.
    std::vector<CGUIEntryData*> mRows;
    std::vector<CEntry*> mEntries;
    // The index by which each position of mRows is found in the rank lists, and the lists' length.
    std::vector<uint32_t> mSlots;
    uint32_t mSlotCount = 0;
    std::unordered_map<int32_t, std::vector<uint32_t>> mRanks;
};

// The fields that break ties of the sort field, in order.
const std::vector<int32_t>& GetSortTieBreakChain(int32_t fieldId);

// Sorts the rows in place; rows that compare equal keep their order. With `ranks`, the ranks it holds
// for these rows are used and those it lacks are kept there.
void SortEntryRows(std::vector<CGUIEntryData*>& rows, int32_t fieldId, bool reverse, CEntryRowRanks* ranks = nullptr);

// The sort field and its tie-break chain: every field a sort by `fieldId` may compare, in order.
std::vector<int32_t> GetSortFields(int32_t fieldId);

// Makes `ranks` hold the rows as they stand with their ranks by each of the fields (those already
// kept for these rows stay), so that a later sort of them by any field whose sort fields are among
// these reads no entry. Costs what the first sort of the rows by those fields would.
void RankEntryRows(const std::vector<CGUIEntryData*>& rows, const std::vector<int32_t>& fields, CEntryRowRanks& ranks);
