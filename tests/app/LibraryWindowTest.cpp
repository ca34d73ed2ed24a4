// The library panel of the whole program at 1920x1080 as the DJ meets it with a folder of tagged MP3
// files (made with sox and lame): the library lists of the crate tree, the rows' tags and lengths,
// the browse columns, a crate made of a folder with the main list's columns, a crate made of a
// history session, double clicks on the rows' cells in every layout, and the tables' tooltips.
#include "LibraryPanelRig.h"

#include "gui/GUIListBox.h"
#include "gui/GUIPanel.h"
#include "gui/ToolTipManager.h"
#include "gui/library/GUIBrowsePanel.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISongReviewManager.h"
#include "gui/library/GUISongReviewRows.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SongDatabase.h"
#include "library/LibraryContainer.h"
#include "library/SmartCrate.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "media/AudioCD.h"
#include "media/SongInfo.h"
#include "metadata/BatchAnalyserManager.h"


namespace {

class LibraryWindow : public LibraryPanelRig {
protected:
    void SetUp() override {
        LibraryPanelRig::SetUp();
        if (!HasFatalFailure()) Resize(1920, 1080);
    }
    // Four songs of two artists, three albums, two genres and three tempi.
    const std::vector<TaggedSong> kSongs = {
        {"01 sunrise", "Sunrise", "Alpha", "Morning", "House", 120},
        {"02 noon", "Noon", "Alpha", "Morning", "House", 124},
        {"03 dusk", "Dusk", "Alpha", "Evening", "Techno", 128},
        {"04 night", "Night", "Bravo", "Late", "Techno", 128},
    };
    std::string MakeTaggedFolder() {
        const std::string folder = dir + "/Tagged";
        MakeTaggedMp3s(folder, kSongs);
        return folder;
    }
    CGUILibrarySelector* Tree() { return Panel()->GetLibrarySelector(); }
    CGUILibrarySelector::Row* RowNamed(std::u16string_view name) {
        for (int32_t i = 0; i < Tree()->GetRowCount(); ++i)
            if (Tree()->GetRow(i)->GetContainer()->GetName() == name) return Tree()->GetRow(i);
        return nullptr;
    }
    void ClickRow(CGUILibrarySelector::Row* row) {
        const CBigRect r = row->GetRect();
        ClickAt(r.left + row->GetIndent() + 40, (r.top + r.bottom) / 2);
        Settle();
    }
    CGUISongContainer* ShownTable() { return dynamic_cast<CGUISongContainer*>(Panel()->GetCurrentTable()); }
    // The centre of the cell of the field in the table's shown row; (0, 0) when the view shows none.
    static std::pair<int32_t, int32_t> CellCentre(CGUIEntryDataTable* table, size_t index, int32_t field) {
        const CBigRect view = table->GetViewRect();
        for (int32_t y = view.top; y < view.bottom; y += 2)
            for (int32_t x = view.left; x < view.right; x += 2) {
                if (table->IndexAtPoint(x, y) != static_cast<int32_t>(index)) continue;
                CBigRect cell;
                if (table->CellAtPoint(x, y, nullptr, nullptr, &cell) == field)
                    return {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
            }
        return {0, 0};
    }
    // Whether the title cell of every shown row of the table has a text drawn in it.
    static bool TitlesDrawn(CGUIEntryDataTable* table) {
        for (size_t row = 0; row < table->GetDisplayedRows().size(); ++row) {
            const auto [x, y] = CellCentre(table, row, kFieldTitle);
            const int32_t f = table->GetRowHeight();
            if (x == 0 || MarkedPixels(CBigRect(y - f / 2, y + f / 2, x - 40, x + 40)) < 20) return false;
        }
        return true;
    }
    void DoubleClickAt(int32_t x, int32_t y) {
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
        Mouse(WindowEventType::MouseDoubleClick, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
    }
    static std::vector<std::u16string> Sorted(std::vector<std::u16string> texts) {
        std::sort(texts.begin(), texts.end());
        return texts;
    }
};

// The crate tree starts with the three library lists. A folder of tagged MP3 files dropped on the
// main list gives rows that show the files' tags once the import ends, without the DJ touching the
// list, each with the length the file's first frame tells: the length a load then measures, for a
// file of a constant and one of a variable bit rate. "All Audio..." lists the songs, "All Videos..."
// none of them.
TEST_F(LibraryWindow, ADroppedFolderShowsItsTagsAndLengthsAndFillsTheAudioList) {
    ASSERT_GE(Tree()->GetRowCount(), 3);
    const std::u16string lists[] = {u"All...", u"All Audio...", u"All Videos..."};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Tree()->GetRow(i)->GetContainer()->GetName(), lists[i]);
        EXPECT_EQ(Tree()->GetRow(i)->GetContainer()->mKind, CLibraryContainer::kLibraryList);
    }
    const std::string folder = MakeTaggedFolder();
    ASSERT_NO_FATAL_FAILURE(MakeTaggedMp3s(folder, {{"05 late", "Late", "Bravo", "Late", "Techno", 0, 7.3}}, true));
    ASSERT_NO_FATAL_FAILURE(DropFolder(folder, kSongs.size() + 1));
    EXPECT_TRUE(TickUntil([this] { return TitlesDrawn(gMainLibraryTable); })) << "rows stay blank";
    EXPECT_EQ(Sorted(ShownTexts(gMainLibraryTable, kFieldArtist)),
              (std::vector<std::u16string>{u"Alpha", u"Alpha", u"Alpha", u"Bravo", u"Bravo"}));

    for (const char* file : {"/01 sunrise.mp3", "/05 late.mp3"}) {
        CSongInfo* song = FindOrCreateSongByPath(platform::FileNameFromUtf8(folder + file), false, false);
        ASSERT_NE(song, nullptr);
        const std::u16string imported = song->CopyFieldText(kFieldLength);
        EXPECT_FALSE(imported.empty()) << file;
        LoadByDrop(u"Deck A", 0, folder + file);
        EXPECT_EQ(song->CopyFieldText(kFieldLength), imported) << file << ": the load measured another length";
    }

    ClickRow(RowNamed(u"All Audio..."));
    ASSERT_TRUE(TickUntil([this] { return ShownTable() && ShownTable()->GetDisplayedRows().size() == kSongs.size() + 1; }))
        << "\"All Audio...\" does not list the songs";
    ClickRow(RowNamed(u"All Videos..."));
    ASSERT_NE(ShownTable(), nullptr);
    EXPECT_TRUE(ShownTable()->GetDisplayedRows().empty());
}

// A folder dropped on the "All Audio..." list goes into the library, which the list then shows; no
// crate of the list's name is made.
TEST_F(LibraryWindow, AFolderDroppedOnTheAudioListGoesIntoTheLibraryAndMakesNoCrate) {
    ClickRow(RowNamed(u"All Audio..."));
    CGUISongContainer* audio = ShownTable();
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(audio, gMainLibraryTable);
    DropOnDeck(u"Main Library", MakeTaggedFolder());
    ASSERT_TRUE(TickUntil([] { return gDatabaseManager->GetSongDatabase()->GetCount() == 4; })) << "the library did not take the songs";
    EXPECT_TRUE(TickUntil([audio] { return audio->GetDisplayedRows().size() == 4; })) << "the list does not show them";
    EXPECT_EQ(gCrateManager->FindCrateByName(u"All Audio..."), nullptr);
}

// With the browse button on, the four browse columns list the genres, artists, albums and tempi of
// the shown list. Choosing an artist narrows the list to that artist's rows and the albums and tempi
// to theirs; then an album narrows it further; "All..." lets every row back, and so does closing
// the columns with another mode.
TEST_F(LibraryWindow, TheBrowseColumnsListTheShownListsValuesAndNarrowIt) {
    ASSERT_NO_FATAL_FAILURE(DropFolder(MakeTaggedFolder(), kSongs.size()));
    ClickOn(u"Browse Button");
    Settle();
    ASSERT_TRUE(Panel()->IsBrowsePanelOpen());
    CGUIBrowsePanel* browse = Panel()->GetBrowsePanel();
    ASSERT_TRUE(browse->IsVisible());
    EXPECT_GT(browse->GetRect().bottom - browse->GetRect().top, 90);
    EXPECT_LE(browse->GetRect().bottom, gMainLibraryTable->GetViewRect().top);
    using Texts = std::vector<std::u16string>;
    ASSERT_TRUE(TickUntil([browse] { return browse->GetValues(3).size() == 4; })) << "the lists did not follow the rows";
    EXPECT_EQ(browse->GetValues(0), (Texts{u"All...", u"House", u"Techno"}));
    EXPECT_EQ(browse->GetValues(1), (Texts{u"All...", u"Alpha", u"Bravo"}));
    EXPECT_EQ(browse->GetValues(2), (Texts{u"All...", u"Evening", u"Late", u"Morning"}));
    EXPECT_EQ(browse->GetValues(3), (Texts{u"All...", u"120", u"124", u"128"}));

    // A click on a value's row of its column.
    const auto choose = [&](int32_t column, std::u16string_view value) {
        const Texts values = browse->GetValues(column);
        const auto at = std::find(values.begin(), values.end(), value);
        ASSERT_NE(at, values.end()) << "no row " << std::string(value.begin(), value.end());
        CGUIListBox& list = browse->GetListBox(column);
        const int32_t index = static_cast<int32_t>(at - values.begin());
        ClickAt(list.GetRect().left + 20, list.GetRect().top + index * list.mRowHeight + list.mRowHeight / 2);
        Settle();
    };
    ASSERT_NO_FATAL_FAILURE(choose(1, u"Alpha"));
    EXPECT_EQ(browse->GetChosen(1), u"Alpha");
    EXPECT_EQ(Sorted(ShownTitles()), (Texts{u"Dusk", u"Noon", u"Sunrise"}));
    EXPECT_EQ(browse->GetValues(2), (Texts{u"All...", u"Evening", u"Morning"}));
    EXPECT_EQ(browse->GetValues(3), (Texts{u"All...", u"120", u"124", u"128"}));
    ASSERT_NO_FATAL_FAILURE(choose(2, u"Morning"));
    EXPECT_EQ(Sorted(ShownTitles()), (Texts{u"Noon", u"Sunrise"}));
    EXPECT_EQ(browse->GetValues(3), (Texts{u"All...", u"120", u"124"}));
    ASSERT_NO_FATAL_FAILURE(choose(1, u"All..."));
    EXPECT_EQ(Sorted(ShownTitles()), (Texts{u"Noon", u"Sunrise"})) << "the album chosen still narrows the list";
    ASSERT_NO_FATAL_FAILURE(choose(2, u"All..."));
    EXPECT_EQ(ShownTitles().size(), kSongs.size());

    ASSERT_NO_FATAL_FAILURE(choose(0, u"Techno"));
    EXPECT_EQ(Sorted(ShownTitles()), (Texts{u"Dusk", u"Night"}));
    ClickOn(u"Files Button");
    Settle();
    EXPECT_FALSE(Panel()->IsBrowsePanelOpen());
    EXPECT_FALSE(browse->IsVisible());
    EXPECT_EQ(ShownTitles().size(), kSongs.size()) << "the closed columns still narrow the list";
}

// A folder dropped on the crate tree below its rows makes a crate of the folder's name holding its
// songs; its list has the "#" column and the main list's columns. Its rows show the songs' tags once
// they are read, and show them again, without the DJ touching the list, when they are read anew
// from a file whose tags changed.
TEST_F(LibraryWindow, AFolderDroppedOnTheCrateTreeMakesACrateWithTheMainListsColumns) {
    const std::string folder = MakeTaggedFolder();
    const std::vector<int32_t> mainColumns = UserColumns(gMainLibraryTable);
    EXPECT_EQ(mainColumns, (std::vector<int32_t>{kFieldTitle, kFieldArtist, kFieldAlbum, kFieldLength, kFieldComment}));
    const CBigRect tree = Panel()->GetSelectorPanel()->GetRect();
    window.PushFileDrop({platform::FileNameFromUtf8(folder)}, (tree.left + tree.right) / 2, tree.bottom - 40);
    WindowEvent drop;
    ASSERT_TRUE(window.WaitEvent(drop));
    Frame().Dispatch(drop);
    ASSERT_TRUE(TickUntil([this] { return RowNamed(u"Tagged") != nullptr; })) << "no crate row for the folder";
    ClickRow(RowNamed(u"Tagged"));
    CGUISongContainer* crate = ShownTable();
    ASSERT_NE(crate, nullptr);
    ASSERT_EQ(crate->GetKind(), CGUISongContainer::kKindCrate);
    ASSERT_TRUE(TickUntil([crate] { return crate->GetDisplayedRows().size() == 4; })) << "the crate did not fill";
    EXPECT_EQ(UserColumns(crate), mainColumns);
    EXPECT_TRUE(crate->GetModel()->HasColumn(kFieldRowNumber));
    ASSERT_TRUE(TickUntil([crate] { return TitlesDrawn(crate); })) << "the crate's rows stay blank";

    // "Dusk" gets a new title in its file, as short as it (the column keeps its width); the library
    // reads its tags again in the background.
    const std::vector<std::u16string> titles = ShownTexts(crate, kFieldTitle);
    const size_t row = static_cast<size_t>(std::find(titles.begin(), titles.end(), u"Dusk") - titles.begin());
    ASSERT_LT(row, titles.size());
    CSongInfo* song = crate->GetSongAt(static_cast<int32_t>(row));
    ASSERT_NO_FATAL_FAILURE(MakeTaggedMp3s(folder, {{"03 dusk", "Dune", "Alpha", "Evening", "Techno", 128}}));
    Settle();
    const auto [x, y] = CellCentre(crate, row, kFieldTitle);
    const int32_t f = crate->GetRowHeight();
    const CBigRect cell(y - f / 2, y + f / 2, x - 40, x + 40);
    const uint64_t before = PixelsIn(cell);
    QueueTagRead(song);
    ASSERT_TRUE(TickUntil([song] { return song->CopyFieldText(kFieldTitle) == u"Dune"; }));
    EXPECT_TRUE(TickUntil([&] { return PixelsIn(cell) != before; })) << "the list still shows the old title";
}

// A session of the play history dragged from the history panel onto the "Add Crate Button" becomes
// a crate of the session's name that holds the songs it played.
TEST_F(LibraryWindow, AHistorySessionDroppedOnTheAddCrateButtonBecomesACrate) {
    const std::string folder = MakeTaggedFolder();
    ASSERT_NO_FATAL_FAILURE(DropFolder(folder, kSongs.size()));
    const std::string played = folder + "/02 noon.mp3";
    LoadByDrop(u"Deck A", 0, played);
    ClickOn(u"Play A");
    ASSERT_TRUE(TickUntil([] {
        CSongReviewSession* live = gSongReviewManager->GetNewestSession();
        return live && live->CountEntries() == 1;
    })) << "the played song did not reach the history";
    CSongReviewSession* session = gSongReviewManager->GetNewestSession();
    // The crate takes the tracks played however briefly.
    gSongReviewManager->mHideUnplayed = false;

    ClickOn(u"Recently Played Button");
    Settle();
    CGUISongReviewManager* history = Panel()->GetHistoryPanel();
    const CGUIEntryData* row = history->RowOf(session);
    ASSERT_NE(row, nullptr);
    const auto& shown = history->GetDisplayedRows();
    const auto at = std::find(shown.begin(), shown.end(), row);
    ASSERT_NE(at, shown.end()) << "the session's row is not shown";
    const auto [x, y] = RowCentre(static_cast<size_t>(at - shown.begin()), history);
    ASSERT_GT(x, 0);
    ClickAt(x, y);
    Settle();
    const CBigRect button = RectOf(u"Add Crate Button");
    DragFromTo(x, y, (button.left + button.right) / 2, (button.top + button.bottom) / 2);
    std::u16string name;
    ASSERT_TRUE(session->MakeFileSafeName(name));
    ASSERT_TRUE(TickUntil([&name] { return gCrateManager->FindCrateByName(name) != nullptr; })) << "no crate of the session";
    std::set<std::u16string> paths;
    for (CSongInfo* song : SongsOf(gCrateManager->FindCrateByName(name))) paths.insert(song->GetPath());
    EXPECT_EQ(paths, std::set<std::u16string>{platform::FileNameFromUtf8(played)});
    EXPECT_NE(RowNamed(name), nullptr);
}

// A double click on a row's cell opens the in-place edit of the cell's field where the field may be
// edited, in each layout: the list, the list with art, both tile layouts and the list tiles; the
// length, the status icons and the colour dot open none.
TEST_F(LibraryWindow, ADoubleClickEditsTheFieldOfTheCellInEveryLayout) {
    ASSERT_NO_FATAL_FAILURE(DropFolder(MakeTaggedFolder(), kSongs.size()));
    Settle();
    struct Case {
        int32_t message;
        int32_t mode;
    };
    const Case layouts[] = {{kLibraryLayoutMode_Classic, 0},
                            {kLibraryLayoutMode_Classic_With_Art, 4},
                            {kLibraryLayoutMode_List, 1},
                            {kLibraryLayoutMode_List_Grid, 2},
                            {kLibraryLayoutMode_Grid, 3}};
    struct Field {
        int32_t field;
        bool edits;
    };
    const Field fields[] = {{kFieldTitle, true},   {kFieldArtist, true}, {kFieldAlbum, true},
                            {kFieldLength, false}, {kFieldStatus, false}, {kFieldColour, false}};
    for (const Case& layout : layouts) {
        BroadcastMessage(layout.message, 0, 0);
        Settle();
        ASSERT_EQ(gMainLibraryTable->GetLayoutMode(), layout.mode);
        for (const Field& f : fields) {
            const auto [x, y] = CellCentre(gMainLibraryTable, 1, f.field);
            ASSERT_GT(x, 0) << "mode " << layout.mode << ": no cell of field " << f.field;
            DoubleClickAt(x, y);
            Tick();
            EXPECT_EQ(gMainLibraryTable->IsEditing(), f.edits) << "mode " << layout.mode << ", field " << f.field;
            if (f.edits && gMainLibraryTable->IsEditing()) {
                EXPECT_EQ(gMainLibraryTable->GetEditField(), f.field) << "mode " << layout.mode;
                EXPECT_EQ(gMainLibraryTable->RowAtPoint(x, y), gMainLibraryTable->GetDisplayedRows()[1]);
            }
            gMainLibraryTable->EndEdit(false, false);
            Tick();
        }
    }
}

// On the settings screen's library page, "Run" analyses a song not analysed yet and keeps the BPM
// its tags know, while "Run All" analyses every song again and computes even a known BPM anew: a
// click track at 120 beats a minute tagged 100 keeps 100 after Run and gets about 120 after Run All.
TEST_F(LibraryWindow, RunAllComputesKnownTempiAgainAndRunKeepsThem) {
    const std::string folder = dir + "/Clicks";
    ASSERT_TRUE(testfiles::Run("mkdir -p '" + folder + "'"));
    const std::string wav = folder + "/click.wav";
    ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.03 sine 1000 gain -6 pad 0 0.47 repeat 39"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 --tt Clicks --ta Metronome --tv TBPM=100 '" + wav + "' '" + folder + "/clicks.mp3'"));
    ASSERT_TRUE(testfiles::Run("rm '" + wav + "'"));
    ASSERT_NO_FATAL_FAILURE(DropFolder(folder, 1));
    CSongInfo* song = gMainLibraryTable->GetSongAt(0);
    ASSERT_TRUE(TickUntil([song] { return song->mTempo.load() > 0.0; }));
    ASSERT_DOUBLE_EQ(song->mTempo.load(), 100.0);

    OpenSetupTab(u"Library Setup Button");
    const auto analyse = [&](std::u16string_view button) {
        ClickOn(button);
        ASSERT_TRUE(gBatchAnalyserManager->IsRunning());
        ASSERT_TRUE(TickUntil([song] { return song->mOverviewComplete.load() && !gBatchAnalyserManager->IsRunning(); }, 60000))
            << "the analysis did not end";
    };
    ASSERT_NO_FATAL_FAILURE(analyse(u"Batch Analyser Run Button"));
    EXPECT_DOUBLE_EQ(song->mTempo.load(), 100.0) << "Run computed a tempo the tags knew";
    ASSERT_NO_FATAL_FAILURE(analyse(u"Batch Analyser Run All Button"));
    EXPECT_NEAR(song->mTempo.load(), 120.0, 1.0) << "Run All kept the tempo the tags knew";
}

// With the help on, resting on an audio CD's list shows the "CD track list" tooltip, and on the
// Track Stack's list the "Prepare area" one.
TEST_F(LibraryWindow, TheCDListAndTheTrackStackShowTheirTooltips) {
    ASSERT_NE(gToolTipManager, nullptr);
    CAudioCD disc("memory-cd-tooltips");
    BroadcastMessage(kAddAudioCD, reinterpret_cast<intptr_t>(&disc));
    ClickRow(RowNamed(u"Audio CD"));
    gToolTipManager->SetToolTipsEnabled(true);
    const auto tipAt = [](const CBigRect& r) {
        if (!gToolTipManager->ShowToolTip((r.left + r.right) / 2, (r.top + r.bottom) / 2)) return static_cast<CToolTipInfo*>(nullptr);
        const CGUIElement* shown = gToolTipManager->GetShownElement();
        return shown ? shown->mToolTip : nullptr;
    };
    CGUIEntryDataTable* cd = Panel()->GetCurrentTable();
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(tipAt(cd->GetViewRect()), gToolTipManager->FindToolTip(u"CD track list"));
    ClickOn(u"Prepare Button");
    Settle();
    ASSERT_TRUE(Panel()->IsPreparePanelOpen());
    EXPECT_EQ(tipAt(Panel()->GetPrepareTable()->GetViewRect()), gToolTipManager->FindToolTip(u"Prepare area"));
    gToolTipManager->SetToolTipsEnabled(false);
    BroadcastMessage(kRemoveAudioCD, reinterpret_cast<intptr_t>(&disc));
}

}  // namespace
