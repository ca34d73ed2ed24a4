// CGUISongContainer: the track list of the library panel, the table of the songs of one song list
// (a drive's library database, a crate or the Track Stack, an iTunes playlist or an audio CD). It is
// the library table specialised for songs: it owns its table model, keeps its rows in step with the
// song list's added and removed entries (and its reset) at the next update, narrows the rows by the
// search box's words, finds typed text and jumps to a letter, and answers what the decks and the
// controllers ask of it: the current, next and previous song, loads onto a deck or a sample slot, the
// copy of its songs to the Track Stack. Its colour column opens a picker of 21 colours.
//
// List kinds: 0 a drive's library database, 1 a numbered list whose songs are never deleted (an
// iTunes playlist, an audio CD), 2 a crate or the Track Stack.
//
// GUI thread only. The song list is changed by drive threads and importers; every walk of its
// entries or of the rows happens between Lock and Unlock (the model's lock, then the list's).
#pragma once

#include "gui/library/EntryJobWorker.h"
#include "gui/library/GUIEntryDataTable.h"
#include "library/SongEntryDataTable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The leading digits of the text, then a point and at most two digits.
std::u16string NormalizeNumberText(std::u16string_view text);
// The BPM times the factor, the factor doubled while the result is at most 15 and halved while it
// is 600 or more, "%.2f"; false for a song without a BPM.
bool ScaledBpmText(double bpm, double multiplier, std::u16string& text);

class CArrayContainerList;
class CGUIColorPicker;
class CRecordItem;
class CSongInfo;

class CGUIDragonDrop;
class CGUIEditBox;
class CSongList;

// Adds the songs, each held by the caller with a reference that is released here, to the Track
// Stack, which then saves itself; false when none was added (or there is no Track Stack).
bool AddHeldSongsToTrackStack(const std::vector<CSongInfo*>& songs);

namespace songcontainer_detail {
// Holds the model so that it is made before the table element that shows it and outlives it.
struct ModelHolder {
    explicit ModelHolder(bool numbered) : mSongModel(std::make_unique<CSongEntryDataTable>(numbered)) {}
    std::unique_ptr<CSongEntryDataTable> mSongModel;
};
}  // namespace songcontainer_detail

class CGUISongContainer : private songcontainer_detail::ModelHolder, public CGUIEntryDataTable {
public:
    enum Kind : int32_t { kKindDatabase = 0, kKindNumbered = 1, kKindCrate = 2 };
    static constexpr int32_t kPickerRows = 7;
    // The picker's colours, row by row, three to a row.
    static const std::array<uint32_t, 21> kPalette;
    static constexpr uint32_t kTrackTipMs = 1000;

    explicit CGUISongContainer(int32_t kind = kKindDatabase);
    ~CGUISongContainer() override;

    int32_t GetKind() const { return mKind; }
    CSongEntryDataTable* GetSongModel() const { return mSongModel.get(); }

    // The list whose songs the rows show (null: none); its entries arrive at the next update. A
    // database list showing the library database becomes the main track list.
    void SetSongList(CSongList* list);
    CSongList* GetSongList() const { return mSongList; }
    // The model's lock, then the song list's; false (the model still locked) without a list.
    bool Lock();
    void Unlock();

    // --- Following the list ---------------------------------------------------------------------------
    // The list's changes, the sort, the search and then the table's own pending work.
    void Update() override;
    // The table's tick, then a column dragged past the view's edge scrolls the view after it.
    void Tick() override;
    // Takes the list's reset, added and removed entries into the rows.
    void PullListChanges();
    // The row of the entry goes away (unselected, deleted) and lets go of the entry; nothing when there
    // is none.
    void RemoveRowOfEntry(CEntry* entry);
    // All rows shown again, then narrowed by the search at the same update.
    void RefreshDisplayedRows() override;

    // --- Search ---------------------------------------------------------------------------------------
    void SetSearchBox(CGUIEditBox* box) { mSearchBox = box; }
    void SetSearchField(int32_t fieldId, bool searched);
    // Filename, title, artist, album, genre, comment, label, remixer, grouping, composer, video
    // track, year and key, in this order.
    void SetSearchFields(bool fileName, bool title, bool artist, bool album, bool genre, bool comment, bool label,
                         bool remixer, bool grouping, bool composer, bool videoTrack, bool year, bool key);
    // Narrows the shown rows to those holding every word of the search box (each in any searched
    // field); true when the shown rows changed. Typing more tests only the rows shown.
    bool ApplySearchText();
    // Whether the search index of rows that arrived is being made off the GUI thread.
    bool IsMakingSearchIndex() const;

    // --- Browse columns (GUIBrowsePanel) --------------------------------------------------------------
    static constexpr int32_t kBrowseKinds = 4;
    // The values chosen in the library's browse columns, by browse kind (genre, artist, album, bpm;
    // "All..." or empty lets every row through): the shown rows are those that have each chosen
    // value (FilterByBrowseValue), narrowed further by the search, from the next update on.
    void SetBrowseValues(const std::array<std::u16string, kBrowseKinds>& values);
    bool HasBrowseValues() const;
    // Counts the changes of the rows: added, removed, made again.
    uint64_t GetRowsGeneration() const { return mRowsGeneration; }

    // --- Finding --------------------------------------------------------------------------------------
    // Whether the entry's key text of the field starts with the typed text (case ignored).
    static bool MatchesTypedText(CEntry* entry, const char16_t* text, size_t length, int32_t fieldId);
    // The first shown row whose sorted field starts with the text becomes the only selection.
    bool FindTypedText(const char16_t* text);
    // Jumps to the first row whose sorted field starts at or past the text's first character.
    bool JumpToText(const char16_t* text);
    bool SelectSong(CSongInfo* song);
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;

    // --- Songs for the decks --------------------------------------------------------------------------
    // The song of a shown row, or null; the table keeps its reference.
    CSongInfo* GetSongAt(int32_t index);
    CSongInfo* GetCurrentSongInfo();
    // The song after the song's row; null after the last row or for an empty list; the first row's
    // song for a song not shown.
    CSongInfo* GetNextSong(CSongInfo* song);
    // The song before the song's row; null before the first; the last row's for a song not shown.
    CSongInfo* GetPreviousSong(CSongInfo* song);
    void LoadSelectedToDeck(int32_t deck);
    void LoadSelectedToSamplePlayer(int32_t slot);
    // Copies the selected (or all shown) songs to the Track Stack; whether any was added.
    bool AddToTrackStack(bool selectedOnly);
    // The number of shown rows.
    int32_t GetShownRowCount();
    void SetSortReversed(bool reversed);
    void RemoveSongFromList(CSongInfo* song);
    bool IsTrackStack() const;

    // --- Tips and colours -----------------------------------------------------------------------------
    // The status text of the song under the mouse point (status or colour column), for a second.
    void ShowTrackTip();
    // The text ShowTrackTip shows for the song, empty for none.
    static std::u16string TrackTipText(CSongInfo* song);
    CGUIColorPicker* GetColourPicker() const { return mColourPicker.get(); }
    // A press on a colour cell selects its row and opens the picker at the cell.
    virtual bool OnColourColumnClick(int32_t x, int32_t y, uint16_t modifiers);
    // A press on a status cell selects its row and does nothing else.
    virtual bool OnStatusColumnClick(int32_t x, int32_t y);
    // The picker's colour becomes every selected song's (asking first when several are selected).
    virtual void ApplyColourToSelection(bool commit, bool confirm);
    // A press on a colour or status cell (below the header), taken by the cell.
    bool OnCellPress(int32_t x, int32_t y, uint16_t modifiers);
    void ScrollToIndex(int32_t index);

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // --- Columns (GUISongContainerColumns.cpp) --------------------------------------------------------
    // The library database's list of the main drive: it answers kGetDefaultColumns and owns the
    // column set the crate lists share. One at a time (the last to become it); it leaves with its
    // destruction.
    void BecomeMainTrackList();
    void LeaveMainTrackList();
    static CGUISongContainer* GetMainTrackList();
    // With the "Custom Crate Columns Button" pressed the list keeps its own columns, otherwise it
    // shares the main list's (the Track Stack keeps what it has).
    void ApplyColumnMode();
    // The columns of the list's last snapshot, sorted as then.
    void UseOwnColumns();
    // The main list's columns and sort ("#" in the list's own direction when the main list has no
    // sort column).
    void UseSharedColumns();
    void CopySharedWidths();
    // A crate's list takes the crate's own columns and sort (view-state items) as its own columns,
    // then shows what its column mode says; nothing for none.
    void TakeOwnView(const std::vector<CRecordItem>& view);
    // After a change of the columns: a list with its own columns (and the main list) keeps a
    // snapshot and saves it; a change in a list sharing the set becomes the main list's and reaches
    // every other crate list.
    void PropagateColumns();
    void SnapshotColumns();
    void MarkColumnsChanged() override { mColumnsChanged = true; }
    // Nothing before the list's first selection; a list sharing the set takes the main list's widths.
    void UpdateColumnWidths() override;
    bool KeepsOwnColumns() const { return mOwnColumns; }
    // The list with art (mode 4) has the art column after the fixed columns; other modes have none.
    void SetLayoutMode(int32_t mode) override;

    // --- Keys and edits (GUISongContainerInput.cpp) ---------------------------------------------------
    // Delete and Backspace delete, Ctrl+R shows the current song's file, Ctrl+O opens it, Ctrl+P
    // copies the selection to the Track Stack; other keys browse as in any table.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    // Delete in a crate asks for Ctrl, Ctrl removes from the crate (a smart crate keeps its songs),
    // Alt (or Ctrl in the library list) removes from the library, Ctrl+Shift moves the files to the
    // trash; in the Track Stack Delete alone removes. Nothing from a numbered list, nothing while the
    // library is protected (except in the Track Stack).
    void DeleteSelectedSongs(uint16_t modifiers);
    bool IsEditableField(int32_t fieldId) override;
    // Writes the edited text into every selected song, confirmed first for several songs and for
    // any BPM; a song with a locked grid keeps its BPM.
    void EndEdit(bool commit, bool confirm) override;
    void AskEditConfirmation(bool pending) override;
    // The song joins the tag writer's queue; a song on a deck is announced as changed.
    void QueueTagWriteAndNotify(CSongInfo* song);

    // A press remembers its point (a drag starts 8 pixels away from it) after the cells had it.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // Past the press's slop the selected songs are dragged, this list as their source.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // The insertion mark shows while this crate's own rows are dragged over it in its own order.
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Rows of this crate sorted by "#" move after the row under the point in their dragged order
    // (the last moved selected, the crate saved); other rows of this list are ignored; songs from
    // elsewhere join a crate (a playlist file is read into it, a file is found or added in the
    // library first).
    void DropTableRows(CGUIDragonDrop* drop, int32_t x, int32_t y);
    // Files from another program: audio files join the list, folders are scanned (into the crate),
    // playlists read into the crate, an image becomes the cover of the selection under the point.
    void DropFiles(CGUIDragonDrop* drop, int32_t x, int32_t y);
    // Every song of each dropped crate's list joins this list.
    void DropCrates(CGUIDragonDrop* drop);
    // The song of every entry of each dropped history session joins this list (found or added in the
    // library first).
    void DropHistory(CGUIDragonDrop* drop);
    // Only a crate that is not a smart crate takes songs; whether the song was added.
    bool AddSongToShownCrate(CSongInfo* song);
    // A PNG or JPEG file (by its first bytes) becomes the cover of every selected song: written into
    // each file by the song writer. Unless all is set, the row under the point must be selected.
    // Anything else is not an image and changes nothing.
    void SetArtForSelection(const std::u16string& imagePath, int32_t x, int32_t y, bool all);

private:
    // Filters the rows into the shown rows by the words of the text: all rows, or only the shown
    // ones when narrowing.
    void FilterRows(bool narrowing, const std::u16string& text);
    // Keeps the shown rows that have the chosen browse values.
    void FilterByBrowseValues();
    class Row;
    // The key texts of every row's searched fields: each text the rows hold once in the index, however
    // many rows (and fields) hold it, each row naming its texts in the order of its fields. A letter
    // typed reads each text once, then maps the texts holding the word to the rows: the artists,
    // albums, genres and labels of a real library repeat over many rows. A row keeps its slot while
    // the order of the rows changes; new rows, and rows whose entries changed a searched field, get
    // new slots at the end (their texts added, each again); the index is made anew when the searched
    // fields change, when the changes are not all known or are many, and when slots let go of
    // outnumber the rows.
    struct SearchIndex {
        // The texts (in the bytes AppendSearchBytes writes), each followed by a line feed, and where
        // each starts (one more than the texts).
        std::string text;
        std::vector<uint32_t> textStarts;
        // The classes of the bytes of each text (ByteClassBit): a word is searched for only in the
        // texts that hold every class of its bytes.
        std::vector<uint32_t> textClasses;
        // The texts of each slot, where each slot's start in them (one more than the slots), and the
        // classes of the bytes of each slot's texts (ByteClassBit).
        std::vector<uint32_t> texts;
        std::vector<uint32_t> starts;
        std::vector<uint32_t> classes;
        size_t SlotCount() const { return starts.empty() ? 0 : starts.size() - 1; }
    };
    void UpdateSearchIndex();
    // Gives the rows slots with their texts: at the end of the index, or in an index made anew (each
    // row's texts read again with `readAll`, else the texts of the other rows taken from the old index).
    void MakeSearchTexts(const std::vector<Row*>& toMake, bool readAll);
    // The search index of many new rows is made on the table's worker (SearchIndexJob): the frame they arrive
    // in reads none of their fields. Installed by a later update while the rows are the same and
    // the searched fields too (the changes of the entries since are then taken as any others); a
    // search typed before then waits for it. False (nothing started) when few rows need their texts.
    class SearchIndexMaker;
    class SearchIndexJob;
    using SearchIndexWorker = CEntryJobWorker<SearchIndexJob>;
    bool StartSearchIndexJob();
    // Installs the job's index once it is made (waiting for it with `wait`), or drops it when the rows
    // or the searched fields changed since it started.
    void InstallSearchIndexJob(bool wait);
    // The texts of the index that hold the word (which holds no line feed), marked a bit each (a
    // bit a text is small enough to be taken from memory the program holds already, where a list of
    // the texts would take new memory of the machine at many letters), and how many they are.
    struct WordTexts {
        std::string word;
        std::vector<uint64_t> texts;
        size_t count = 0;
    };
    const WordTexts& TextsHoldingWord(const std::string& word);
    // The index's texts changed: what was found in them no longer holds.
    void ForgetIndexSearches();
    void ForgetFilteredRows();
    // The rows of mIndexedRows whose slots are marked (a bit each), in their order, become the shown
    // rows: the slots found are walked in the order of the index, and each row put at its place.
    void ShowRowsOfSlots(const std::vector<uint64_t>& slots);
    // Marks in mShownPlaces the places in mIndexedRows of the rows of the slots marked; answers how many.
    size_t PlaceSlots(const std::vector<uint64_t>& slots);
    // Whether the shown rows are still those the last filter left (the rows of mFiltered, in order).
    bool ShowsFilteredRows();
    // Takes mIndexedRows' slots from the rows (with `jobSlots`, the slots the index job handed last
    // gave them become theirs first), read in one pass: where each slot's row is.
    void PlaceIndexedRows(bool jobSlots);
    // The first shown row that matches becomes the only selection, scrolled to; false for none.
    bool SelectFirstRow(const std::function<bool(CGUIEntryData*)>& matches);
    // Every row goes, unselected, with the reference it held of its entry.
    void DeleteAllRows();
    // The rows of the logged entries that have none (the log's references become the rows'), made in
    // one pass into one block of memory and appended together, the references taken in one go; an
    // entry that has a row already (or got one earlier in the log) lets go of both of the log's. Into
    // an empty table no entry is looked up in the index of rows.
    void AddLoggedRows(CArrayContainerList& added);
    bool IsReorderDrop(CGUIDragonDrop* drop) const;
    void AnswerDefaultColumns(std::vector<ColumnDescriptor>& out);
    // The song of the row step rows from the song's row.
    CSongInfo* NeighbourSong(CSongInfo* song, int32_t step);
    // The current row's song with a reference for the caller, or null.
    CSongInfo* TakeCurrentSong();

    const int32_t mKind;
    CSongList* mSongList = nullptr;
    std::unique_ptr<CGUIColorPicker> mColourPicker;
    CGUIEditBox* mSearchBox = nullptr;  // not owned
    std::optional<std::u16string> mSearchText;
    // The search box's text as it was when mSearchText was made from it: the same text again makes
    // the same search text, so a frame at rest neither copies nor lowers it.
    std::u16string mSearchBoxText;
    std::array<bool, kEntryFieldCount> mSearchIn{};
    uint64_t mSearchGeneration = 1;
    // The search index, the generation of the searched fields it was made for, its build (a row keeps
    // the build its slot is in), and the changes of the entries (all, and of each searched field) its
    // texts have seen.
    SearchIndex mIndex;
    uint64_t mIndexGeneration = 0;
    uint64_t mIndexBuild = 1;
    uint64_t mIndexStamp = 0;
    std::array<CEntry::FieldChangeMark, kEntryFieldCount> mIndexMarks{};
    // All rows as the index last saw them, the place among them of each slot's row (kNoPlace for a
    // slot no row holds), and how many slots have a row.
    static constexpr uint32_t kNoPlace = UINT32_MAX;
    std::vector<CGUIEntryData*> mIndexedRows;
    std::vector<uint32_t> mIndexedPlaces;
    size_t mPlacedSlots = 0;
    // The places a filter found, a bit each (room kept between letters).
    std::vector<uint64_t> mShownPlaces;
    // The slots in the index of the shown rows as the last filter left them, marked a bit each, and
    // how many rows it showed (none when the slots moved since, or when no word was typed). The rows
    // themselves are not copied: they are those of the slots in the order of mIndexedRows.
    std::vector<uint64_t> mFiltered;
    size_t mFilteredCount = 0;
    // Whether the last filter tested every row that may match its text.
    bool mFilteredWhole = false;
    // The text of the last filter: the next letter added to its last word is searched for only in the
    // rows it found.
    std::u16string mFilteredText;
    // The words searched for last in the index's texts, oldest first, until its texts change: a word
    // typed on is searched for only in the texts that held the shorter word.
    std::vector<WordTexts> mWordTexts;
    // The rows that matched the last texts searched for in every row that may match (their slots
    // marked a bit each), oldest first, until the index's texts change.
    struct PastSearch {
        std::u16string text;
        std::vector<uint64_t> slots;
    };
    std::vector<PastSearch> mPastSearches;
    bool mSearchDirty = false;
    std::unique_ptr<SearchIndexWorker> mIndexWorker;
    std::array<std::u16string, kBrowseKinds> mBrowseValues;
    uint64_t mRowsGeneration = 0;
    bool mRowsAdded = false;
    bool mRefreshAfterPull = false;
    bool mInitialSelection = false;
    bool mAcceptsDrops = true;
    bool mColourConfirmPending = false;
    bool mOwnColumns = false;
    bool mColumnsChanged = true;
    int32_t mPressX = 0;
    int32_t mPressY = 0;
};
