// The library table's work over the 100 000 songs of a library the program made from tagged MP3
// files (LibraryFolder.h), once they are loaded: ordering the track list's rows
// by one column in that field's comparator's order (goal at most 50 ms), filtering them by a browse value
// (goal at most 10 ms), and narrowing the rows that match the search text by one more typed letter
// against the songs' cached lower-case keys (goal at most 10 ms).
#include "LibraryFolder.h"
#include "library/FieldValueOrder.h"
#include "library/SongDatabase.h"
#include "library/SongEntryDataTable.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace benchlibrary;

// The loaded library's rows, one entry per song in the order the songs came, for the whole run.
struct Rows {
    Rows() {
        static Library library;
        songs = LoadLibrarySongs(library);
        entries.assign(songs.begin(), songs.end());
    }
    std::vector<CSongEntry*> songs;
    std::vector<CEntry*> entries;
};

const Rows& TheRows() {
    static const Rows rows;
    return rows;
}

// The rows in the column's order: each row's value taken once, then ordered as a stable sort by the
// field's comparator orders them, as a click on the column's title orders the list.
void BM_SortRowsByColumn(benchmark::State& state) {
    const int32_t id = static_cast<int32_t>(state.range(0));
    const EntryFieldComparator compare = GetEntryFieldComparator(id);
    if (!compare) return state.SkipWithError("the column does not order");
    const Rows& rows = TheRows();
    std::vector<const void*> values(rows.entries.size());
    std::vector<CEntry*> sorted(rows.entries.size());
    for (auto _ : state) {
        for (size_t i = 0; i < rows.entries.size(); ++i) values[i] = rows.entries[i]->GetFieldData(id);
        const std::vector<uint32_t> order = OrderFieldValues(compare, values);
        for (size_t i = 0; i < order.size(); ++i) sorted[i] = rows.entries[order[i]];
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetLabel(ColumnName(id));
}

// The same order by a plain stable sort that calls the comparator in every comparison, for scale.
void BM_SortRowsByComparatorCalls(benchmark::State& state) {
    const int32_t id = static_cast<int32_t>(state.range(0));
    const EntryFieldComparator compare = GetEntryFieldComparator(id);
    if (!compare) return state.SkipWithError("the column does not order");
    const Rows& rows = TheRows();
    std::vector<std::pair<const void*, CEntry*>> keyed(rows.entries.size());
    for (auto _ : state) {
        for (size_t i = 0; i < rows.entries.size(); ++i) keyed[i] = {rows.entries[i]->GetFieldData(id), rows.entries[i]};
        std::stable_sort(keyed.begin(), keyed.end(),
                         [compare](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
        benchmark::DoNotOptimize(keyed.data());
    }
    state.SetLabel(ColumnName(id));
}

// The track lists' default columns that order, and the other columns a DJ sorts by.
void Columns(benchmark::internal::Benchmark* bench) {
    for (int32_t id : {kFieldStatus, kFieldColour, kFieldRowNumber, kFieldArt, kFieldTitle, kFieldArtist, kFieldAlbum,
                       kFieldLength, kFieldComment, kFieldBpm, kFieldKey, kFieldDateAdded, kFieldTrackNumber})
        bench->Arg(id);
}
BENCHMARK(BM_SortRowsByColumn)->Apply(Columns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortRowsByComparatorCalls)->Apply(Columns)->Unit(benchmark::kMillisecond);

// The rows of one artist chosen in the browse column.
void BM_FilterRowsByBrowseValue(benchmark::State& state) {
    const Rows& rows = TheRows();
    std::vector<CEntry*> kept;
    for (auto _ : state) {
        state.PauseTiming();
        kept = rows.entries;
        state.ResumeTiming();
        FilterByBrowseValue(1, ArtistName(250).c_str(), kept);
        benchmark::DoNotOptimize(kept.data());
    }
    if (kept.size() != static_cast<size_t>(kSongs / 2000)) state.SkipWithError("the filter kept the wrong rows");
}
BENCHMARK(BM_FilterRowsByBrowseValue)->Unit(benchmark::kMillisecond);

// Whether any of the searched columns' lower-case keys holds the text.
bool Matches(CEntry* entry, std::u16string_view text) {
    bool found = false;
    for (int32_t id : {kFieldTitle, kFieldArtist, kFieldAlbum}) {
        entry->ReadSortKey(id, false, [&found, text](const char16_t* key, bool) {
            found = key && std::u16string_view(key).find(text) != std::u16string_view::npos;
        });
        if (found) return true;
    }
    return false;
}

// The rows that matched "danc" narrowed to those that match "dance", as the next typed letter
// narrows the track list.
void BM_NarrowSearchByOneLetter(benchmark::State& state) {
    const Rows& rows = TheRows();
    std::vector<CEntry*> matched;
    for (CEntry* entry : rows.entries)
        if (Matches(entry, u"danc")) matched.push_back(entry);
    std::vector<CEntry*> narrowed;
    for (auto _ : state) {
        narrowed.clear();
        for (CEntry* entry : matched)
            if (Matches(entry, u"dance")) narrowed.push_back(entry);
        benchmark::DoNotOptimize(narrowed.data());
    }
    state.counters["rows"] = static_cast<double>(matched.size());
    state.counters["kept"] = static_cast<double>(narrowed.size());
}
BENCHMARK(BM_NarrowSearchByOneLetter)->Unit(benchmark::kMillisecond);

}  // namespace
