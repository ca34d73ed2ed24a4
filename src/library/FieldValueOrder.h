// The order of many stored field values by a field comparator (GetEntryFieldComparator), as a stable
// sort by that comparator gives it, at the cost of comparing integers: each value is read once and
// turned into a key that orders as the comparator does, so a sort of a whole library's rows neither
// parses digit runs nor reaches into every row's own memory in each comparison. Any thread but the
// audio thread (it allocates).
#pragma once

#include "media/EntryData.h"

#include <cstdint>
#include <vector>

// The positions of `values` (each a field's stored bytes or null) in the comparator's order; values
// it holds equal keep their given order. A null comparator leaves the given order. Comparators
// without a key of their own (those that are not a total order) are used as they are.
std::vector<uint32_t> OrderFieldValues(EntryFieldComparator compare, const std::vector<const void*>& values);

// The rank of each of `values` in that order: values the comparator holds equal share a rank, and
// ranks count up from 0 without gaps. Without a comparator every value is equal.
std::vector<uint32_t> RankFieldValues(EntryFieldComparator compare, const std::vector<const void*>& values);
