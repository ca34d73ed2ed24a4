/*
 * Turns song rows into a list of distinct genres, artists, albums or rounded BPM values, narrows
 * rows to one chosen value, and lays out a song table's columns. Listing and filtering read a
 * row's text through the same helper and both ignore trailing blanks, so a listed value also
 * selects the rows folded into it. Both work on the caller's vector: listing reorders it,
 * filtering drops rows from it. The column code starts from a default set, and a numbered table
 * then lays a column list over it if its broadcast is answered.
 */
#include "library/SongEntryDataTable.h"

#include "core/MessageBus.h"
#include "library/FieldValueOrder.h"
#include "media/Entry.h"

#include <algorithm>

namespace {

constexpr std::u16string_view kAllValues = u"All...";
constexpr std::u16string_view kNoValue = u"???";

int32_t BrowseField(int32_t kind) {
    switch (kind) {
        case 0: return kFieldGenre;
        case 1: return kFieldArtist;
        case 2: return kFieldAlbum;
        default: return kFieldBpmRounded;
    }
}

// The row's value text as shown (case kept: "Alpha" and "alpha" are two values); null when it has
// none.
const char16_t* ValueText(int32_t kind, CEntry* row) {
    // A null row and an empty text both count as having no value; a text of blanks alone is still
    // returned, so callers test for that themselves.
    if (!row) return nullptr;
    const char16_t* text = row->GetFieldText(BrowseField(kind));
    return text && *text ? text : nullptr;
}

bool IsBlankUnit(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Whether the longer text is the shorter one followed by blanks only.
bool SameButTrailingBlanks(std::u16string_view a, std::u16string_view b) {
    const std::u16string_view& shorter = a.size() <= b.size() ? a : b;
    const std::u16string_view& longer = a.size() <= b.size() ? b : a;
    // "Rock" and "Rock  " match, "Rock" and "Rocks" do not, since the rest "s" is not blank.
    // Leading blanks still count.
    return longer.substr(0, shorter.size()) == shorter && IsBlankText(longer.substr(shorter.size()));
}

// Folds only A to Z, so accented letters must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool IsBlankText(std::u16string_view text) { return std::all_of(text.begin(), text.end(), IsBlankUnit); }

std::vector<std::u16string> BuildBrowseList(int32_t kind, std::vector<CEntry*>& rows) {
    std::vector<std::u16string> values{std::u16string(kAllValues)};
    const int32_t field = BrowseField(kind);
    if (kind == 3) {
        // Numeric, 0 and missing last; the value of each row is read once.
        auto number = [field](CEntry* row) -> uint32_t {
            const auto* value = row ? static_cast<const int32_t*>(row->GetFieldData(field)) : nullptr;
            return value ? static_cast<uint32_t>(*value) : 0;
        };
        std::stable_sort(rows.begin(), rows.end(), [&number](CEntry* a, CEntry* b) {
            const uint32_t x = number(a), y = number(b);
            // Two zeros compare as equal, which keeps this a valid strict ordering for the sort:
            // 0, 128, 95 becomes 95, 128, 0.
            if (x == 0 || y == 0) return x != 0 && y == 0;
            return x < y;
        });
    } else {
        std::vector<const void*> texts;
        texts.reserve(rows.size());
        for (CEntry* row : rows) texts.push_back(ValueText(kind, row));
        const std::vector<uint32_t> order = OrderFieldValues(CompareFieldText, texts);
        std::vector<CEntry*> sorted;
        sorted.reserve(rows.size());
        // The order holds indexes into the rows as they stood when the texts were gathered, so the
        // rows must not change in between.
        for (uint32_t at : order) sorted.push_back(rows[at]);
        rows.swap(sorted);
    }
    std::u16string previous;
    bool hasPrevious = false;
    for (CEntry* row : rows) {
        const char16_t* text = ValueText(kind, row);
        // Ending the walk here relies on the sort having put rows without a value last; one entry
        // then stands for all of them.
        if (!text) {
            values.emplace_back(kNoValue);
            break;
        }
        const std::u16string_view value(text);
        if (!hasPrevious) {
            if (IsBlankText(value)) continue;
            values.emplace_back(value);
        } else if (value != previous && !SameButTrailingBlanks(previous, value) && !IsBlankText(value)) {
            values.emplace_back(value);
        }
        previous = value;
        hasPrevious = true;
    }
    return values;
}

void FilterByBrowseValue(int32_t kind, const char16_t* value, std::vector<CEntry*>& rows) {
    if (rows.empty() || !value || EqualsNoCase(value, kAllValues)) return;
    std::vector<CEntry*> kept;
    kept.reserve(rows.size());
    const std::u16string_view selected(value);
    // An empty selection counts as blank too, and picks the rows without a value.
    if (selected == kNoValue || IsBlankText(selected)) {
        for (CEntry* row : rows) {
            const char16_t* text = ValueText(kind, row);
            if (!text || IsBlankText(text) || EqualsNoCase(text, kNoValue)) kept.push_back(row);
        }
    } else {
        std::u16string_view trimmed = selected;
        while (!trimmed.empty() && IsBlankUnit(trimmed.back())) trimmed.remove_suffix(1);
        for (CEntry* row : rows) {
            const char16_t* text = ValueText(kind, row);
            if (!text) continue;
            const std::u16string_view candidate(text);
            // The prefix test comes first because substr throws when its start lies past the end.
            // "Alpha " selects "Alpha" and "Alpha  ", but not "Alphabet" or "alpha".
            if (candidate.substr(0, trimmed.size()) == trimmed && IsBlankText(candidate.substr(trimmed.size())))
                kept.push_back(row);
        }
    }
    rows = std::move(kept);
}

CSongEntryDataTable::CSongEntryDataTable(bool numbered) : mNumbered(numbered) {
    AddDefaultColumns();
    if (!mNumbered) return;
    std::vector<ColumnDescriptor> columns;
    // The list is read as soon as the call returns, so a listener must fill it during the
    // broadcast.
    if (BroadcastMessage(kGetDefaultColumns, reinterpret_cast<intptr_t>(&columns), reinterpret_cast<intptr_t>(this)))
        ApplyColumnList(columns);
}

void CSongEntryDataTable::AddDefaultColumns() {
    AddColumn(kFieldStatus, 16, false);
    AddColumn(kFieldColour, 16, false);
    if (mNumbered) AddColumn(kFieldRowNumber, 16, false);
    if (mShowArt) AddColumn(kFieldArt, 50, false);
    AddColumn(kFieldTitle, 250, false);
    // ApplyColumnList uses this flag to find the fixed columns that listed ones are placed behind.
    for (int32_t id : {kFieldStatus, kFieldColour, kFieldRowNumber, kFieldArt}) SetUserColumn(id, false);
    SetUserColumn(kFieldTitle, true);
}

void CSongEntryDataTable::ResetColumns() {
    AddDefaultColumns();
    for (int32_t id : {kFieldArtist, kFieldAlbum, kFieldLength, kFieldComment}) AddColumn(id, 0, false);
}

void CSongEntryDataTable::ApplyColumnList(const std::vector<ColumnDescriptor>& columns) {
    int32_t anchor = 0;
    bool placed = false;
    int32_t sortField = kFieldTitle;
    for (const ColumnDescriptor& descriptor : columns) {
        if (descriptor.fieldId == 0) continue;
        if (HasColumn(descriptor.fieldId)) {
            if (!placed) {
                const std::vector<CEntryDataColumn*> all = GetColumns();
                for (CEntryDataColumn* column : all)
                    if (!column->mUserColumn) anchor = column->mFieldId;
                std::vector<CEntryDataColumn*> held = all;
                ReleaseColumns(held);
            }
            MoveColumnAfter(descriptor.fieldId, anchor);
        } else {
            AddColumn(descriptor.fieldId, 0, false);
        }
        placed = true;
        anchor = descriptor.fieldId;
        // With several entries marked as sorted the last one counts; with none, title stays the
        // sort column.
        if (descriptor.sorted) sortField = descriptor.fieldId;
    }
    // Runs after the loop, so the row number ends up behind colour wherever the list put it.
    if (HasColumn(kFieldRowNumber)) MoveColumnAfter(kFieldRowNumber, kFieldColour);
    SetSortColumn(sortField);
    TakeColumnSnapshot();
}
