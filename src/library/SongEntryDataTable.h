// CSongEntryDataTable: the table model of every track list of songs - its default columns (status,
// colour, "#" when the list is numbered, the large art column while it is shown, then the title)
// and the column set the browser supplies for numbered lists. Beside it, the browse value lists of
// the library panel's browse columns: the distinct values of one field over the rows of a track list
// ("All..." first, "???" last when a row has none), and the filter of the rows by a chosen value.
//
// Browse kinds: 0 music style (field 9), 1 artist (7), 2 album (8) by their texts as shown, in the
// natural text order (so "Alpha" and "alpha" are two values, capitals first); 3 BPM (field 15) by
// its display text, in numeric order with 0 and missing values last.
//
// Threads: the GUI thread.
#pragma once

#include "library/EntryDataTable.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntry;

// A column of a column set the browser hands to a numbered list: the field, whether it is a fixed
// leading column, whether the rows are sorted by it.
struct ColumnDescriptor {
    int32_t fieldId = 0;
    bool fixed = false;
    bool sorted = false;
};

class CSongEntryDataTable : public CEntryDataTable {
public:
    // Adds the default columns; a numbered list then asks the browser for its column set
    // (kGetDefaultColumns (list of ColumnDescriptor, table)) and applies what it answers.
    explicit CSongEntryDataTable(bool numbered);

    void AddDefaultColumns() override;
    // The defaults, then artist, album, length and comment.
    void ResetColumns() override;
    void SetShowArt(bool show) { mShowArt = show; }
    bool GetShowArt() const { return mShowArt; }
    bool IsNumbered() const { return mNumbered; }
    // Places the columns of the set after the fixed leading columns in its order (adding those the
    // table lacks), "#" after the colour column, and sorts by the set's sorted column (else the
    // title).
    void ApplyColumnList(const std::vector<ColumnDescriptor>& columns);

private:
    const bool mNumbered;
    bool mShowArt = false;
};

// The value list of a browse column over the rows (which are sorted in place by the kind's order).
std::vector<std::u16string> BuildBrowseList(int32_t kind, std::vector<CEntry*>& rows);
// Keeps the rows whose value is the selected one ("All..." or none keeps every row; "???" or a blank
// value keeps the rows without one); a value matches with trailing blanks on either side ignored.
void FilterByBrowseValue(int32_t kind, const char16_t* value, std::vector<CEntry*>& rows);
// Empty, or only spaces, tabs, line feeds and carriage returns.
bool IsBlankText(std::u16string_view text);
