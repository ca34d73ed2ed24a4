// The rows of the library tables: the cells a song row draws (status icon, colour dot, bpm, text with
// its dividers and bands), the colours of missing and played songs, the cells of a tile, child rows
// shown into their table, and a row whose entry dies.
#include "../ColorManagerState.h"

#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/SkinImages.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUISongEntryData.h"
#include "library/EntryDataTable.h"
#include "library/SongEntryDataTable.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Checks library rows by drawing them on a small canvas and reading the pixels back, or by asking
// the row, the layout function or the table directly. The fixture sets known theme colours, and
// its helpers build a chain of song, entry and row that the tests alter and then draw. A cell's
// ink is judged by the number of colours in a rectangle, so the areas are chosen to leave out
// dividers and outlines. Rows refer to entries and entries to songs, so they are torn down in that
// order.
constexpr uint32_t kEven = 0x202020;
constexpr uint32_t kOdd = 0x282828;
constexpr uint32_t kDivider = 0x404040;
constexpr uint32_t kText = 0xE0E0E0;
constexpr uint32_t kSelected = 0x3050A0;

// A song that needs no file on disk: ReadOverview does nothing, so a call to it leaves the song as
// the test set it.
class RowSong : public CSongInfo {
public:
    explicit RowSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

class SongRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CBigRect takes top, bottom, left, right, so this canvas is 200 high and 400 wide. The
        // pixel checks must stay within that.
        InitCanvas(CBigRect(0, 200, 0, 400));
        InitLibraryTextMetrics();
        // These strings repeat the constants at the top of the file, which the pixel checks
        // compare against. Change a colour in both places or the checks fail.
        SetThemeColor(u"kRGBSongUnselectedBG", u"0x202020");
        SetThemeColor(u"kRGBSongUnselectedBGOdd", u"0x282828");
        SetThemeColor(u"kRGBTextDividingLine", u"0x404040");
        SetThemeColor(u"kRGBSongUnselectedText", u"0xE0E0E0");
        SetThemeColor(u"kRGBSongFocusSelectedBG", u"0x3050A0");
        // Drawing stays open for the whole test, so a test can draw and read pixels without
        // opening it itself. TearDown closes it before the canvas is freed.
        BeginDrawToTarget();
    }
    void TearDown() override {
        // Rows go first, while the entries they point to are still alive, then the entries, then
        // the songs those entries were built on.
        rows.clear();
        for (CEntry* entry : entries) entry->Release();
        for (CSongInfo* song : songs) song->Release();
        EndDrawToTarget();
        FreeCanvas();
    }

    // A song entry whose song has the title; the fixture keeps one reference of each.
    CSongEntry* MakeEntry(std::u16string title) {
        // The newest song and entry are the last in their vectors, which is how tests reach them
        // through songs.back() and entries.back() after a nested MakeRow(MakeEntry(...)). Making a
        // second entry in between would shift both.
        auto* song = new RowSong(u"/music/" + title + u".mp3");
        song->SetTitle(title);
        song->AddRef();
        songs.push_back(song);
        auto* entry = new CSongEntry(song);
        entry->AddRef();
        entries.push_back(entry);
        return entry;
    }
    CGUISongEntryData& MakeRow(CSongEntry* entry) {
        // The row gets no table, and the fixture owns it. Rows meant for a table are made with new
        // in their tests instead, because the table deletes them.
        rows.push_back(std::make_unique<CGUISongEntryData>(entry, nullptr));
        return *rows.back();
    }
    static uint32_t Pixel(int32_t x, int32_t y) { return CanvasPixel(x, y); }
    // The colours found in the rectangle (right and bottom exclusive).
    static std::set<uint32_t> ColoursIn(const CBigRect& r) {
        // A set of size 1 means a flat area of one colour. More than one colour means something
        // was drawn over the band.
        std::set<uint32_t> colours;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) colours.insert(Pixel(x, y));
        return colours;
    }

    ColorManagerState colours;
    std::vector<CSongInfo*> songs;
    std::vector<CEntry*> entries;
    std::vector<std::unique_ptr<CGUISongEntryData>> rows;
};

// The expected values match taking 0x66 from each channel and stopping at 0. For 0x33CC33, red and
// blue would fall below zero and become 00, while green goes from CC to 66, giving 0x006600. A
// subtraction on the whole number would borrow across channels, which the 0x33CC33 and 0xFF0001
// cases would show.
TEST_F(SongRowTest, TheColourDotLowersEachChannelOnItsOwn) {
    struct Case {
        uint32_t track;
        uint32_t dot;
    } cases[] = {{0xFFFFFF, 0x999999}, {0x33CC33, 0x006600}, {0x000000, 0x000000}, {0x66FF00, 0x009900},
                 {0xFF0001, 0x990000}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetColourDotColour(c.track), c.dot) << std::hex << c.track;
        CGUISongEntryData& row = MakeRow(MakeEntry(u"dot"));
        const int32_t colour = int32_t(c.track);
        // Set after the row was made, so the drawing has to use the song's present colour and not
        // one taken when the row was built.
        songs.back()->SetTrackColour(colour);
        const uint32_t band = kEven;
        row.DrawCell(kFieldColour, 10, 20, 20, 18, &band, kText, true, false, true, false);
        // The disc's centre is the cell's x + 9, the row's middle.
        EXPECT_EQ(Pixel(10 + 1 + 8, 20 + 9), c.dot) << std::hex << c.track;
        // Two pixels into the cell the band still shows, so the disc does not fill the cell's
        // width.
        EXPECT_EQ(Pixel(10 + 1 + 1, 20 + 9), kEven);
        // The cell covers x 10 to 29, so x 31 must still hold the canvas's untouched 0.
        EXPECT_EQ(Pixel(31, 29), 0u) << "nothing drawn past the cell";
    }
}

// The cases combine flags to fix the order of precedence: unsupported beats everything, being from
// iTunes picks the iTunes version of the corrupt and missing icons, and corrupt beats read-only.
TEST_F(SongRowTest, TheStatusIconIsTheFirstProblemThatHolds) {
    struct Case {
        const char* what;
        bool iTunes, corrupt, missing, readOnly, unsupported, video;
        const char16_t* image;
    } cases[] = {
        {"plain", false, false, false, false, false, false, nullptr},
        {"corrupt from iTunes", true, true, false, false, false, false, u"iTunesCorrupt.png"},
        {"missing from iTunes", true, false, true, false, false, false, u"iTunesMissing.png"},
        {"from iTunes", true, false, false, false, false, false, u"iTunesIcon.png"},
        {"corrupt and read-only", false, true, false, true, false, false, u"iCorrupt.png"},
        {"read-only", false, false, false, true, false, false, u"iLocked.png"},
        {"video", false, false, false, false, false, true, u"iVideo.png"},
        {"unsupported and everything", true, true, true, true, true, true, u"iunsupported.png"},
    };
    for (const Case& c : cases) {
        CGUISongEntryData& row = MakeRow(MakeEntry(u"status"));
        RowSong* song = static_cast<RowSong*>(songs.back());
        song->SetFromITunes(c.iTunes);
        if (c.corrupt) song->SetCorrupt(true, u"Corrupt file: test");
        song->SetMissing(c.missing);
        song->SetReadOnly(c.readOnly);
        if (c.unsupported) song->SetUnsupported(true, u"Unsupported file: test", nullptr);
        song->SetVideoFile(c.video);
        const char16_t* image = GetSongStatusImageName(song);
        // A null name means no icon. It is turned into an empty string on both sides, because a
        // u16string cannot be built from a null pointer.
        EXPECT_EQ(image ? std::u16string(image) : u"", c.image ? std::u16string(c.image) : u"") << c.what;
        if (c.image) {
            // The name alone is not enough: the image must be found both by the skin lookup and
            // among the embedded images under its Daylight_ name.
            EXPECT_NE(FindSkinImage(c.image, u""), nullptr) << c.what;
            EXPECT_NE(FindEmbeddedImage(u"Daylight_" + std::u16string(c.image)), nullptr) << c.what;
        }

        // The icon sits on the row's band inside the cell; a song without one leaves the band bare.
        const uint32_t band = kEven;
        row.DrawCell(kFieldStatus, 0, 40, 20, 18, &band, kText, true, false, true, false);
        // The same area as the cell just drawn: x 0 to 19 and y 40 to 57, with the rectangle's
        // vertical bounds given first.
        const std::set<uint32_t> inCell = ColoursIn(CBigRect(40, 58, 0, 20));
        EXPECT_EQ(inCell.size() > 1, c.image != nullptr) << c.what;
        EXPECT_TRUE(inCell.count(kEven)) << c.what;
    }
}

TEST_F(SongRowTest, ABpmOfZeroIsAnEmptyCellAndOtherValuesDrawText) {
    for (int32_t bpm : {0, 128}) {
        CGUISongEntryData& row = MakeRow(MakeEntry(u"tempo"));
        entries.back()->SetFieldData(kFieldBpmRounded, &bpm, false);
        const uint32_t band = kEven;
        row.DrawCell(kFieldBpmRounded, 100, 60, 60, 18, &band, kText, true, false, true, true);
        // Starts at x 101 because the divider takes x 100. With it included, the empty cell would
        // also have two colours.
        std::set<uint32_t> inCell = ColoursIn(CBigRect(60, 78, 101, 160));
        EXPECT_EQ(inCell.size() > 1, bpm != 0) << bpm;
        EXPECT_EQ(Pixel(100, 65), kDivider) << "the divider left of the cell";
    }
}

TEST_F(SongRowTest, RowsDrawTheirBandsDividersAndTextInEachCell) {
    CSongEntryDataTable model(false);
    model.RemoveAllColumns();
    model.AddColumn(kFieldTitle, 120, true);
    model.AddColumn(kFieldArtist, 80, true);
    std::vector<CEntryDataColumn*> columns = model.GetColumns();
    CSongEntry* first = MakeEntry(u"Tanz der Vampire");
    CSongEntry* second = MakeEntry(u"Zweite");
    CGUISongEntryData& even = MakeRow(first);
    CGUISongEntryData& odd = MakeRow(second);
    // The tile is 18 high and has no width, yet the band must reach x 199: the row's extent comes
    // from its columns, 120 + 80 = 200. The second column, and so the divider, starts at x 120.
    const CBigRect tile(0, 18, 0, 0);
    SelectFont(kLibraryTextFont);
    even.DrawRow(0, 0, tile, columns, true, false);
    odd.DrawRow(0, 18, tile, columns, true, true);
    EXPECT_EQ(Pixel(199, 2), kEven);
    EXPECT_EQ(Pixel(199, 20), kOdd);
    EXPECT_EQ(Pixel(120, 5), kDivider);
    EXPECT_EQ(Pixel(120, 23), kDivider);
    EXPECT_TRUE(ColoursIn(CBigRect(0, 18, 4, 116)).size() > 1) << "the title left ink";
    EXPECT_EQ(ColoursIn(CBigRect(0, 18, 121, 200)), std::set<uint32_t>{kEven}) << "no artist, no ink";

    // The selection colour replaces the odd band; the same row is drawn again at the same place.
    odd.SetSelected(true);
    odd.DrawRow(0, 18, tile, columns, true, true);
    EXPECT_EQ(Pixel(199, 20), kSelected);
    // Each list taken with GetColumns is handed back through ReleaseColumns once the drawing is
    // done.
    CEntryDataTable::ReleaseColumns(columns);
}

TEST_F(SongRowTest, TitlesInAnyScriptDrawRealGlyphsInTheirCells) {
    CSongEntryDataTable model(false);
    model.RemoveAllColumns();
    model.AddColumn(kFieldTitle, 200, true);
    model.AddColumn(kFieldArtist, 100, true);
    std::vector<CEntryDataColumn*> columns = model.GetColumns();
    // The emoji lies outside the 16-bit range, so it takes two char16_t units that must be read as
    // one character to find its glyph.
    const std::u16string titles[] = {u"\u0623\u063A\u0646\u064A\u0629 \u0627\u0644\u0644\u064A\u0644",  // Arabic
                                     u"\u591C\u665A\u7684\u6B4C",                                      // Chinese
                                     u"\u3088\u308B\u306E\u3046\u305F",                               // Japanese
                                     u"\uBC24\uC758 \uB178\uB798",                                     // Korean
                                     u"Night \U0001F3B6"};                                         // an emoji
    const CBigRect tile(0, 18, 0, 0);
    int32_t y = 0;
    for (const std::u16string& title : titles) {
        CGUISongEntryData& row = MakeRow(MakeEntry(title));
        // Selected on each pass, so that the glyph count does not depend on the font the previous
        // drawing left behind.
        SelectFont(kLibraryTextFont);
        // Checked apart from the ink, since a placeholder box for a missing glyph would also count
        // as ink.
        EXPECT_EQ(CountMissingGlyphs(title.c_str()), 0) << "title " << y / 20;
        row.DrawRow(0, y, tile, columns, true, false);
        EXPECT_GT(ColoursIn(CBigRect(y, y + 18, 4, 196)).size(), 1u) << "ink of title " << y / 20;
        // The artist cell starts at x 200 with its divider, so a flat band from 201 on shows that
        // the title stayed in its own column.
        EXPECT_EQ(ColoursIn(CBigRect(y, y + 18, 201, 300)), std::set<uint32_t>{kEven}) << "title " << y / 20;
        // Rows are 18 high but placed 20 apart, which is why y / 20 gives the title's index in the
        // messages.
        y += 20;
    }
    CEntryDataTable::ReleaseColumns(columns);
}

TEST_F(SongRowTest, MissingAndPlayedSongsHaveTheirOwnTextColours) {
    SetThemeColor(u"kRGBMissingText", u"0xFF0000");
    SetThemeColor(u"kRGBRecentlyPlayedText", u"0x00FF00");
    SetThemeColor(u"kRGBRecentlyPlayedSelectedText", u"0x00AA00");
    SetThemeColor(u"kRGBSongFocusSelectedText", u"0xFFFFFF");
    CGUISongEntryData& row = MakeRow(MakeEntry(u"colours"));
    CSongInfo* song = songs.back();
    row.SetSelected(true);
    EXPECT_EQ(row.GetTextColor(true), 0xFFFFFFu);
    song->mPlayed = true;
    EXPECT_EQ(row.GetTextColor(true), 0x00AA00u);
    row.SetSelected(false);
    EXPECT_EQ(row.GetTextColor(true), 0x00FF00u);
    // The song is still marked as played and the row is selected again, so all three conditions
    // compete and the missing colour must win.
    song->SetMissing(true);
    row.SetSelected(true);
    EXPECT_EQ(row.GetTextColor(true), 0xFF0000u) << "missing wins, selected or not";
}

TEST_F(SongRowTest, ATileHasAnArtistCellOnlyWhenItsTitleAreaHoldsTwoLines) {
    // Areas are built from the font size, so "one line" and "two lines" hold whatever size the
    // metrics chose.
    const int32_t f = gLibraryText.fontSize;
    CEntryDataColumn title(kFieldTitle), artist(kFieldArtist), album(kFieldAlbum), status(kFieldStatus);
    status.mUserColumn = false;
    status.mWidth = 20;
    EntryTileLayout layout;
    layout.iconArea = CBigRect(4, 60, 4, 24);
    layout.fieldsArea = CBigRect(50, 120, 100, 300);
    layout.tile = CBigRect(0, 130, 0, 310);
    // Filled by each successful call and reused; it is read only after a call that is expected to
    // return true.
    CBigRect cell;
    layout.titleArea = CBigRect(4, 4 + f, 100, 300);
    EXPECT_TRUE(GetEntryCellRect(title, 2, 0, 0, layout, cell));
    EXPECT_EQ(cell.bottom, 4 + f);
    EXPECT_FALSE(GetEntryCellRect(artist, 2, 0, 0, layout, cell));
    layout.titleArea = CBigRect(4, 4 + 2 * f, 100, 300);
    EXPECT_TRUE(GetEntryCellRect(artist, 3, 0, 0, layout, cell));
    EXPECT_EQ(cell.top, 4 + f);
    // Other fields go in the fields area: its top is 50, and this cell lies two text lines down,
    // at 50 + 2f.
    EXPECT_TRUE(GetEntryCellRect(album, 2, 2, 0, layout, cell));
    EXPECT_EQ(cell.top, 50 + 2 * f);
    // A non-user column goes in the icon area: it starts at x 4 and is 20 wide, so it ends at 24.
    EXPECT_TRUE(GetEntryCellRect(status, 3, 0, 0, layout, cell));
    EXPECT_EQ(cell.top, 4 + f);
    EXPECT_EQ(cell.right, 24);
    EXPECT_FALSE(GetEntryCellRect(title, 5, 0, 0, layout, cell));
    // With 0 as the second argument the cell starts at the x passed in, 30, and not at the fields
    // area's left of 100. Its width of 2 is that of a column whose width the test never set.
    EXPECT_TRUE(GetEntryCellRect(album, 0, 0, 30, layout, cell));
    EXPECT_EQ(cell.left, 30);
    EXPECT_EQ(cell.right, 32);
}

TEST_F(SongRowTest, ATileDrawsTitleLabelledFieldsAndOutline) {
    const int32_t f = gLibraryText.fontSize;
    CSongEntryDataTable model(false);
    model.RemoveAllColumns();
    model.AddColumn(kFieldStatus, 20, true);
    model.SetUserColumn(kFieldStatus, false);
    model.AddColumn(kFieldTitle, 100, true);
    model.AddColumn(kFieldAlbum, 100, true);
    std::vector<CEntryDataColumn*> columns = model.GetColumns();
    CGUISongEntryData& row = MakeRow(MakeEntry(u"Kachel"));
    entries.back()->SetFieldText(kFieldAlbum, u"Platte", false);
    EntryTileLayout layout;
    layout.iconArea = CBigRect(0, 2 * f, 2, 22);
    layout.art = CBigRect(0, 80, 24, 104);
    layout.titleArea = CBigRect(4, 4 + 2 * f, 108, 300);
    layout.fieldsArea = CBigRect(4 + 2 * f, 80, 108, 300);
    layout.tile = CBigRect(0, 90, 0, 310);
    // The layout is relative to the tile's origin, here 10, 10. The right edge is therefore 10 +
    // 310 - 1 = 319 and the bottom edge 10 + 90 - 1 = 99.
    row.DrawWideTile(10, 10, columns, true, layout);
    EXPECT_EQ(Pixel(10, 50), kDivider) << "left edge";
    EXPECT_EQ(Pixel(319, 50), kDivider) << "right edge";
    EXPECT_EQ(Pixel(200, 99), kDivider) << "bottom edge";
    // The art area starts at 10 + 24 = 34, and the square's line is expected 4 pixels inside it.
    EXPECT_EQ(Pixel(38, 50), kDivider) << "the art square's left side";
    EXPECT_TRUE(ColoursIn(CBigRect(14, 14 + f, 118, 310)).size() > 1) << "the title";
    EXPECT_TRUE(ColoursIn(CBigRect(14 + 2 * f, 14 + 3 * f, 118, 310)).size() > 1) << "the album with its label";
    CEntryDataTable::ReleaseColumns(columns);
}

TEST_F(SongRowTest, ChildrenAreShownIntoTheTableAfterTheirRowAndHiddenAgain) {
    // A local of the test, so it and its rows are gone before TearDown releases the entries.
    CGUIEntryDataTable table(nullptr);
    auto* parent = new CGUITreeEntryData(MakeEntry(u"parent"), &table);
    auto* child1 = new CGUITreeEntryData(MakeEntry(u"one"), &table);
    auto* child2 = new CGUITreeEntryData(MakeEntry(u"two"), &table);
    auto* grandchild = new CGUITreeEntryData(MakeEntry(u"grand"), &table);
    auto* after = new CGUITreeEntryData(MakeEntry(u"after"), &table);
    table.AppendRow(parent);
    table.AppendRow(after);
    child1->AddChild(grandchild);
    EXPECT_EQ(grandchild->GetParentRow(), child1);
    EXPECT_EQ(table.GetRowCount(), 2) << "a row not in the table keeps its new child out of it";
    // Adding child1 brings its whole branch: two rows become four, because the grandchild added
    // earlier comes along. No call expands the parent, so a new row starts out expanded.
    parent->AddChild(child1);
    EXPECT_EQ(table.GetRowCount(), 4) << "an expanded row in the table shows a new child at once";
    parent->AddChild(child2);
    EXPECT_EQ(parent->CountDescendants(), 3);
    // child2 comes after the grandchild: a new child goes below all the descendants of the sibling
    // before it.
    const std::vector<CGUIEntryData*> shown{parent, child1, grandchild, child2, after};
    EXPECT_EQ(table.GetAllRows(), shown);
    EXPECT_FALSE(table.InsertRowAfter(child2, parent)) << "one row per entry";

    // Hiding takes the rows out of the table without deleting them, since the same pointers are
    // shown again below. Both calls return child2, the last row they moved.
    EXPECT_EQ(parent->HideChildren(), child2);
    EXPECT_EQ(table.GetAllRows(), (std::vector<CGUIEntryData*>{parent, after}));
    EXPECT_EQ(parent->ShowChildren(), child2);
    EXPECT_EQ(table.GetAllRows(), shown);
    // The table deletes its rows; the children are among them.
}

TEST_F(SongRowTest, AnEntryThatDiesLeavesItsRowAndTheTablesIndex) {
    CGUIEntryDataTable table(nullptr);
    // Not made through the fixture, so the test releases it itself. That one Release ends it even
    // though a row points to it: the row does not keep its entry alive.
    auto* entry = new CEntry;
    auto* row = new CGUIEntryData(entry, &table);
    table.AppendRow(row);
    EXPECT_TRUE(table.HasRowForEntry(entry));
    entry->Release();
    EXPECT_EQ(row->GetEntry(), nullptr);
    // The entry is gone by now, so its old address may be compared but not followed.
    EXPECT_EQ(row->GetDetachedEntry(), entry);
    EXPECT_EQ(row->GetCellContentWidth(kFieldTitle), 0);
    // The new entry may be given the dead one's address. If the table still had that address in
    // its index, it would refuse this row as a duplicate.
    auto* other = new CEntry;
    auto* newRow = new CGUIEntryData(other, &table);
    EXPECT_TRUE(table.AppendRow(newRow));
    EXPECT_TRUE(table.HasRowForEntry(other));
    // This entry too dies while its row is still in the table, so the table is destroyed holding
    // rows without entries.
    other->Release();
}

}  // namespace
