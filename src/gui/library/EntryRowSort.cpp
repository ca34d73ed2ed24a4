#include "gui/library/EntryRowSort.h"

#include "gui/library/GUIEntryData.h"
#include "media/Entry.h"

#include <algorithm>

namespace {

// The most keys a row is compared by: the sort field and the longest chain of tie-breaks.
constexpr size_t kMostKeys = 7;

// One row with its entry and the keys of the sort field and of its tie-breaks, looked up once before
// the sort rather than at every comparison.
struct SortItem {
    CGUIEntryData* row;
    bool hasEntry;
    const void* keys[kMostKeys];
};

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

void SortEntryRows(std::vector<CGUIEntryData*>& rows, int32_t fieldId, bool reverse) {
    const std::vector<int32_t>& chain = GetSortTieBreakChain(fieldId);
    const size_t keyCount = 1 + chain.size();
    EntryFieldComparator compare[kMostKeys] = {};
    int32_t fields[kMostKeys] = {fieldId};
    for (size_t i = 0; i < chain.size(); ++i) fields[i + 1] = chain[i];
    for (size_t i = 0; i < keyCount; ++i) compare[i] = GetEntryFieldComparator(fields[i]);

    std::vector<SortItem> items;
    items.reserve(rows.size());
    for (CGUIEntryData* row : rows) {
        CEntry* entry = row ? row->GetEntry() : nullptr;
        SortItem item{row, entry != nullptr, {}};
        for (size_t i = 0; entry && i < keyCount; ++i) item.keys[i] = compare[i] ? KeyOf(entry, fields[i]) : nullptr;
        items.push_back(item);
    }
    // A strict order in every case: rows without an entry (whose entry died) go last, so that the
    // sort never sees a row equal to all others.
    auto before = [&](const SortItem& a, const SortItem& b) {
        if (!a.hasEntry || !b.hasEntry) return a.hasEntry && !b.hasEntry;
        int result = 0;
        for (size_t i = 0; result == 0 && i < keyCount; ++i)
            if (compare[i]) result = compare[i](a.keys[i], b.keys[i]);
        return reverse ? result > 0 : result < 0;
    };
    std::stable_sort(items.begin(), items.end(), before);
    for (size_t i = 0; i < items.size(); ++i) rows[i] = items[i].row;
}
