// The order of a library table's rows: by one field, ties broken by a fixed chain of song fields (a
// list sorted by artist lists each artist's albums, tracks and titles in order), the whole order
// reversed on request. Text fields compare by their lower-case keys in the natural text order, other
// fields by their stored values; rows without an entry come after every row with one, whatever the
// direction. The field and direction travel with the comparison, so tables may sort independently.
// GUI thread (the entries' field reads take each entry's own lock).
#pragma once

#include <cstdint>
#include <vector>

class CGUIEntryData;

// The fields that break ties of the sort field, in order.
const std::vector<int32_t>& GetSortTieBreakChain(int32_t fieldId);

// Sorts the rows in place; rows that compare equal keep their order.
void SortEntryRows(std::vector<CGUIEntryData*>& rows, int32_t fieldId, bool reverse);
