#include "gui/library/EntryRowSort.h"

#include "gui/library/GUIEntryData.h"
#include "library/NaturalText.h"
#include "media/Entry.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

const void* KeyOf(CEntry* entry, int32_t fieldId) {
    if (GetEntryFieldType(fieldId) == kEntryTypeWideText) return entry->GetSortKey(fieldId);
    return entry->GetFieldData(fieldId);
}

}  // namespace

const std::vector<int32_t>& GetSortTieBreakChain(int32_t fieldId) {
    static const std::vector<int32_t> location{kFieldFileName, kFieldArtist, kFieldAlbum, kFieldTrackNumber, kFieldTitle};
    static const std::vector<int32_t> none;
    static const std::vector<int32_t> title{kFieldArtist, kFieldAlbum, kFieldTrackNumber, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> artist{kFieldAlbum, kFieldTrackNumber, kFieldTitle, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> album{kFieldTrackNumber, kFieldTitle, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> track{kFieldTitle, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> other{kFieldArtist,   kFieldAlbum,    kFieldTrackNumber,
                                            kFieldTitle,    kFieldLocation, kFieldFileName};
    switch (fieldId) {
        case kFieldLocation: return location;
        case kFieldFileName:
        case kFieldSongUniqueId: return none;
        case kFieldTitle: return title;
        case kFieldArtist: return artist;
        case kFieldAlbum: return album;
        case kFieldTrackNumber: return track;
        default: return other;
    }
}

void CEntryRowRanks::Clear() {
    mChangeCount = 0;
    mRows.clear();
    mEntries.clear();
    mSlots.clear();
    mRanks.clear();
}

namespace {

// One row with its entry, the key of the field being ordered, that key's rank (equal keys, equal
// ranks) and the row's index in the kept rank lists.
struct SortItem {
    CGUIEntryData* row;
    CEntry* entry;
    const void* key;
    uint32_t rank;
    uint32_t slot;
};

// Runs of this many rows or more rank a text field's distinct keys first: a column holds few
// distinct titles or artists against many rows, so the natural text order runs over those alone
// and the rows then order by integers.
constexpr size_t kRankedRunSize = 64;

// Ranks the items' text keys: equal keys, and keys the natural text order holds equal, share a
// rank; an absent key ranks after every text. The distinct texts are copied side by side first, so
// that their sort reads one block of memory rather than every row's own.
void RankTextKeys(SortItem* first, SortItem* last) {
    std::unordered_map<std::u16string_view, uint32_t> distinct;
    std::u16string pool;
    std::vector<size_t> offsets;
    // Each item holds the index of its distinct text in its rank until the ranks are known, so that
    // every key is looked up once.
    for (SortItem* item = first; item != last; ++item) {
        const auto* text = static_cast<const char16_t*>(item->key);
        if (!text) continue;
        const std::u16string_view view(text);
        const auto [it, added] = distinct.emplace(view, static_cast<uint32_t>(offsets.size()));
        item->rank = it->second;
        if (!added) continue;
        offsets.push_back(pool.size());
        pool.append(view);
        pool.push_back(u'\0');
    }
    auto textOf = [&pool, &offsets](uint32_t index) { return pool.data() + offsets[index]; };
    std::vector<uint32_t> order(offsets.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&textOf](uint32_t a, uint32_t b) { return CompareNaturalText(textOf(a), textOf(b)) < 0; });
    std::vector<uint32_t> rankOf(order.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && CompareNaturalText(textOf(order[i - 1]), textOf(order[i])) != 0) ++rank;
        rankOf[order[i]] = rank;
    }
    const auto absent = static_cast<uint32_t>(order.size());
    for (SortItem* item = first; item != last; ++item) {
        const auto* text = static_cast<const char16_t*>(item->key);
        item->rank = text ? rankOf[item->rank] : absent;
    }
}

// Ranks the items' keys by the field's comparator.
void RankKeys(SortItem* first, SortItem* last, EntryFieldComparator compare) {
    if (compare == CompareFieldText) return RankTextKeys(first, last);
    std::vector<SortItem*> order;
    order.reserve(static_cast<size_t>(last - first));
    for (SortItem* item = first; item != last; ++item) order.push_back(item);
    std::sort(order.begin(), order.end(),
              [compare](const SortItem* a, const SortItem* b) { return compare(a->key, b->key) < 0; });
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && compare(order[i - 1]->key, order[i]->key) != 0) ++rank;
        order[i]->rank = rank;
    }
}

}  // namespace

void SortEntryRows(std::vector<CGUIEntryData*>& rows, int32_t fieldId, bool reverse, CEntryRowRanks* ranks) {
    const std::vector<int32_t>& chain = GetSortTieBreakChain(fieldId);
    std::vector<int32_t> fields{fieldId};
    fields.insert(fields.end(), chain.begin(), chain.end());

    // Read before any key: a change made meanwhile leaves the ranks kept here stale, and the next
    // sort sees its count.
    const uint64_t changeCount = CEntry::GetChangeCount();
    bool keep = ranks && ranks->mChangeCount == changeCount && ranks->mRows == rows;

    // Rows without an entry (whose entry died) go last in their order, so that the sort never sees
    // a row equal to all others.
    std::vector<SortItem> items;
    items.reserve(rows.size());
    std::vector<CGUIEntryData*> detached;
    std::vector<CEntry*> entries(rows.size());
    for (size_t at = 0; at < rows.size(); ++at) {
        CGUIEntryData* row = rows[at];
        CEntry* entry = row ? row->GetEntry() : nullptr;
        entries[at] = entry;
        if (keep && ranks->mEntries[at] != entry) keep = false;
        if (entry)
            items.push_back({row, entry, nullptr, 0, keep ? ranks->mSlots[at] : static_cast<uint32_t>(items.size())});
        else
            detached.push_back(row);
    }
    if (ranks && !keep) {
        ranks->Clear();
        ranks->mChangeCount = changeCount;
        for (size_t i = 0; i < items.size(); ++i) items[i].slot = static_cast<uint32_t>(i);
    }

    // The order by the sort field and then by each tie-break is the order by the sort field whose
    // runs of equal rows are each ordered by the next field, and so on: a field's keys are read only
    // for rows that every earlier field left tied. Each pass is stable, so rows equal in every field
    // keep their order, in either direction.
    std::vector<std::pair<size_t, size_t>> runs;
    if (items.size() > 1) runs.emplace_back(0, items.size());
    for (int32_t field : fields) {
        if (runs.empty()) break;
        const EntryFieldComparator compare = GetEntryFieldComparator(field);
        if (!compare) continue;
        const std::vector<uint32_t>* kept = nullptr;
        if (ranks) {
            const auto found = ranks->mRanks.find(field);
            if (found != ranks->mRanks.end()) kept = &found->second;
        }
        size_t tied = 0;
        for (const auto& [begin, end] : runs) tied += end - begin;
        if (ranks && !kept && tied * 2 >= items.size()) {
            // Most rows need this field: it is ranked over all of them once and kept.
            for (SortItem& item : items) item.key = KeyOf(item.entry, field);
            RankKeys(items.data(), items.data() + items.size(), compare);
            std::vector<uint32_t>& list = ranks->mRanks[field];
            list.resize(items.size());
            for (const SortItem& item : items) list[item.slot] = item.rank;
            kept = &list;
        }
        std::vector<std::pair<size_t, size_t>> stillTied;
        for (const auto& [begin, end] : runs) {
            SortItem* first = items.data() + begin;
            SortItem* last = items.data() + end;
            bool ranked = kept != nullptr;
            if (kept) {
                for (SortItem* item = first; item != last; ++item) item->rank = (*kept)[item->slot];
            } else {
                for (SortItem* item = first; item != last; ++item) item->key = KeyOf(item->entry, field);
                if (compare == CompareFieldText && end - begin >= kRankedRunSize) {
                    RankTextKeys(first, last);
                    ranked = true;
                }
            }
            if (ranked) {
                std::stable_sort(first, last, [reverse](const SortItem& a, const SortItem& b) {
                    return reverse ? a.rank > b.rank : a.rank < b.rank;
                });
            } else {
                std::stable_sort(first, last, [compare, reverse](const SortItem& a, const SortItem& b) {
                    const int result = compare(a.key, b.key);
                    return reverse ? result > 0 : result < 0;
                });
            }
            auto equal = [&](const SortItem& a, const SortItem& b) {
                return ranked ? a.rank == b.rank : compare(a.key, b.key) == 0;
            };
            for (size_t at = begin; at < end;) {
                size_t next = at + 1;
                while (next < end && equal(items[at], items[next])) ++next;
                if (next - at > 1) stillTied.emplace_back(at, next);
                at = next;
            }
        }
        runs = std::move(stillTied);
    }
    size_t at = 0;
    for (const SortItem& item : items) rows[at++] = item.row;
    for (CGUIEntryData* row : detached) rows[at++] = row;
    if (!ranks) return;
    ranks->mRows = rows;
    ranks->mEntries.assign(rows.size(), nullptr);
    ranks->mSlots.assign(rows.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        ranks->mEntries[i] = items[i].entry;
        ranks->mSlots[i] = items[i].slot;
    }
}
