// The library panel over the real library managers on a clock the test sets: its dividers and their
// minimums, the QX57 band and the album art, the modes, and the containers with the tables that
// outlive them, the delayed showing of a quick run of selections and the current table.
#include "../../library/LibraryScope.h"
#include "../../support/BusSpy.h"
#include "../../support/BareLayout.h"
#include "../../support/ChildProcess.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/Canvas.h"
#include "gui/GUIPanel.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISongContainer.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/EntryDataTable.h"
#include "library/LibraryContainer.h"
#include "media/AudioCD.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

// The time each test runs on. SetUp installs TestClock as the millisecond clock and sets it to
// 100000, and from then on time stands still until a test adds to gClock. Delays such as the 200
// ms showing or the 250 ms repeat are thus checked to the millisecond without sleeping. It is
// atomic so that another thread may read it while the test moves it.
std::atomic<uint32_t> gClock{0};
uint32_t TestClock() { return gClock; }

// The common ground of the panel tests: canvas, text metrics, focus manager and library scope are
// made here, but not the panel. A test makes its crates first where the panel should find them at
// its start, then calls MakePanel.
class LibraryPanelTest : public ::testing::Test {
protected:
    // The library lists at the top of the crate tree: "All...", "All Audio...", "All Videos...".
    static constexpr int32_t kLibraryLists = 3;
    void SetUp() override {
        gClock = 100000;
        platform::SetMillisecondClockForTesting(&TestClock);
        InitCanvas(CBigRect(0, 1100, 0, 1100));
        InitLibraryTextMetrics();
        gKeyboardFocusManager = &focus;
        scope = std::make_unique<LibraryScope>(LibraryScope::TestFolder());
        // A panel stores its dividers when it is destroyed, so the places left by an earlier panel
        // are cleared here. Otherwise a test would start from wherever the last drag ended.
        DeleteSettingValue(u"Library_Divider_Width");
        DeleteSettingValue(u"Library_Divider_Height");
    }
    // Takes things down in the reverse order of SetUp. The panel goes first, while the library,
    // the focus manager and the canvas it was built on still exist. Messages still posted are
    // dropped before the next test can receive them, and the test clock stays in place to the end.
    void TearDown() override {
        panel.reset();
        scope.reset();
        gKeyboardFocusManager = nullptr;
        DiscardPostedMessages();
        FreeCanvas();
        platform::SetMillisecondClockForTesting(nullptr);
    }
    // A test that calls this twice must call panel.reset() in between. The assignment builds the
    // new panel before it destroys the old one, so without the reset the two would overlap and the
    // old one would store its state after the new one was made.
    void MakePanel(int32_t width, int32_t height) {
        panel = std::make_unique<CGUILibraryContainer>();
        // As the layout manager does when it makes the panel.
        SubscribeInternalMessage(kLibraryChildSignal, panel.get());
        SubscribeInternalMessage(kRequestHeight, panel.get());
        panel->SetBounds(10, 20, width, height);
        panel->AttachToContainer(nullptr);
    }
    // A press on a divider's centre and a drag to the panel-relative point.
    void DragVertical(int32_t x) {
        // The rectangle is read anew for every drag, since the last one moved the divider. The
        // panel's left edge is at 10, so a panel-relative x of 300 is sent as 310. A failed ASSERT
        // ends this helper but not the test that called it.
        const CBigRect d = panel->GetVerticalDividerRect();
        ASSERT_FALSE(panel->OnMouseDown((d.left + d.right) / 2, (d.top + d.bottom) / 2, 0));
        panel->OnMouseDrag(10 + x, 100);
        panel->OnMouseUp(10 + x, 100, 0);
    }
    void DragHorizontal(int32_t y) {
        const CBigRect d = panel->GetHorizontalDividerRect();
        panel->OnMouseDown((d.left + d.right) / 2, (d.top + d.bottom) / 2, 0);
        // Makes sure the press took hold of the divider. With no panel open above the track list
        // the divider cannot be pressed, so a test has to open one before it calls this.
        ASSERT_EQ(panel->GetPressedPart(), CGUILibraryContainer::kPressedHorizontalDivider);
        panel->OnMouseDrag(600, 20 + y);
        panel->OnMouseUp(600, 20 + y, 0);
    }
    CGUILibrarySelector& Selector() { return *panel->GetLibrarySelector(); }
    // Gives an empty name when no row is selected, so that a comparison fails plainly instead of
    // following a null pointer.
    std::u16string SelectedName() {
        CLibraryContainer* container = Selector().GetSelectedContainer();
        return container ? container->GetName() : u"";
    }

    // gKeyboardFocusManager points at this member between SetUp and TearDown. It is declared
    // before the panel and so outlives it even if the panel were left to the fixture's destructor.
    CKeyboardFocusManager focus;
    std::unique_ptr<LibraryScope> scope;
    std::unique_ptr<CGUILibraryContainer> panel;
};

TEST_F(LibraryPanelTest, TheVerticalDividerKeepsNinetyPixelsLeftAndTheRightColumnsMinimum) {
    MakePanel(1000, 500);
    struct Case {
        int32_t to;
        bool band;
        int32_t expected;
    };
    // In a panel 1000 wide, a drag to 40 stops at 90, and a drag to 900 stops at 744, which leaves
    // 256 for the right column. With the band open that column needs 876, so the same drag ends at
    // 124. The drag to 500 lies between the limits and is taken as it is.
    for (const Case& c : {Case{40, false, 90}, Case{900, false, 744}, Case{500, false, 500}, Case{900, true, 124}}) {
        SCOPED_TRACE(c.to);
        panel->SetQX57PanelOpen(c.band);
        DragVertical(c.to);
        EXPECT_EQ(panel->GetDividerX(), c.expected);
        const CBigRect d = panel->GetVerticalDividerRect();
        // The divider is 8 pixels wide and centred on its x. For 744 it runs from 750 to 758 in
        // canvas coordinates, as the panel starts at 10.
        EXPECT_EQ(d.left, 10 + c.expected - 4);
        EXPECT_EQ(d.right, 10 + c.expected + 4);
        // The crate tree ends at the divider and the track list starts after it.
        EXPECT_EQ(panel->GetSelectorPanel()->GetRect().right, d.left);
        EXPECT_EQ(panel->GetTrackListPanel()->GetRect().left, d.right);
    }
}

TEST_F(LibraryPanelTest, TheHorizontalDividerKeepsEachOpenPanelsMinimumHeight) {
    MakePanel(1000, 500);
    struct Case {
        const char* mode;
        int32_t top;
    };
    for (const Case& c : {Case{"files", 79}, Case{"history", 98}, Case{"prepare", 74}}) {
        SCOPED_TRACE(c.mode);
        const std::string mode = c.mode;
        // All three setters run for each case, so closing a panel that is not open must leave the
        // open one alone. In the "files" case the two closing calls come after files has been
        // opened.
        panel->SetFilesPanelOpen(mode == "files");
        panel->SetHistoryPanelOpen(mode == "history");
        panel->SetPreparePanelOpen(mode == "prepare");
        DragHorizontal(10);
        EXPECT_EQ(panel->GetDividerY(), c.top);
        DragHorizontal(490);
        // The lower limit is the same in the three modes: 500 - 394 leaves 106 pixels under the
        // divider's centre for the track list. The upper limit depends on which panel is open.
        EXPECT_EQ(panel->GetDividerY(), 394);
        // The track list sits below the divider.
        EXPECT_EQ(panel->GetTrackListPanel()->GetRect().top, panel->GetHorizontalDividerRect().bottom);
    }
    // With nothing open the track list fills the right column and the divider takes no press.
    panel->CloseOpenPanel();
    EXPECT_FALSE(panel->IsUpperPanelOpen());
    // 20 is the top of the whole panel, so no room is kept for a divider or an upper panel.
    EXPECT_EQ(panel->GetTrackListPanel()->GetRect().top, 20);
    const CBigRect d = panel->GetHorizontalDividerRect();
    panel->OnMouseDown((d.left + d.right) / 2, (d.top + d.bottom) / 2, 0);
    EXPECT_NE(panel->GetPressedPart(), CGUILibraryContainer::kPressedHorizontalDivider);
}

TEST_F(LibraryPanelTest, TheBandPinsTheDividerAndClosingItRestoresTheUsersPlace) {
    MakePanel(1200, 600);
    panel->SetFilesPanelOpen(true);
    DragHorizontal(300);
    // Opening the band closes the files panel and holds the divider at 238. The user's 300 must be
    // kept apart from that pinned value, or closing the band would have nothing to go back to.
    panel->SetQX57PanelOpen(true);
    EXPECT_FALSE(panel->IsFilesOpen());
    EXPECT_EQ(panel->GetDividerY(), 238);
    panel->SetQX57PanelOpen(false);
    EXPECT_EQ(panel->GetDividerY(), 300);
    // A place dragged to while the band is closed comes back too.
    panel->SetHistoryPanelOpen(true);
    // The second round uses a different place, 260, to show that the band remembers the latest
    // drag and not the first one it saw.
    DragHorizontal(260);
    panel->SetQX57PanelOpen(true);
    EXPECT_EQ(panel->GetDividerY(), 238);
    panel->SetQX57PanelOpen(false);
    EXPECT_EQ(panel->GetDividerY(), 260);
}

TEST_F(LibraryPanelTest, AlbumArtIsSqueezedOutOfAPanelShorterThan236Pixels) {
    // The two heights sit on either side of the limit. At 236 the art takes 136 pixels from the
    // bottom and leaves the tree 100, ending at 120. At 235 the art gives way and the tree reaches
    // the panel's bottom at 255, although the art is still switched on.
    for (int32_t height : {235, 236}) {
        SCOPED_TRACE(height);
        MakePanel(1000, height);
        panel->SetAlbumArtShown(true);
        const bool squeezed = height < 236;
        EXPECT_EQ(panel->IsAlbumArtSqueezed(), squeezed);
        const int32_t treeBottom = panel->GetSelectorPanel()->GetRect().bottom;
        EXPECT_EQ(treeBottom, squeezed ? 20 + height : 20 + height - 136);
        panel.reset();
    }
}

TEST_F(LibraryPanelTest, DividersAreStoredAtTheEndAndReadBackByTheNextPanel) {
    MakePanel(1000, 500);
    DragVertical(300);
    panel->SetPreparePanelOpen(true);
    DragHorizontal(150);
    // Destroying the panel is what stores the dividers. SetUp cleared both settings, so the 300
    // and 150 read below can come from nowhere but this panel.
    panel.reset();
    MakePanel(1000, 500);
    EXPECT_EQ(panel->GetDividerX(), 300);
    EXPECT_EQ(panel->GetDividerY(), 150);
}

TEST_F(LibraryPanelTest, EachModeClosesTheOthersAndTheCycleGoesFilesClosedHistoryClosed) {
    MakePanel(1000, 500);
    BusSpy spy({kFilesPanelAboutToOpenOrClose, kHistoryPanelAboutToOpenOrClose, kPreparePanelAboutToOpenOrClose});
    panel->SetFilesPanelOpen(true);
    panel->SetPreparePanelOpen(true);
    EXPECT_FALSE(panel->IsFilesOpen());
    EXPECT_TRUE(panel->IsPrepareOpen());
    // Opening the track stack closed the files panel, and that closing was announced once, with 0
    // for closed.
    EXPECT_EQ(spy.Count(kFilesPanelAboutToOpenOrClose, 0), 1);
    panel->CycleLibraryArea();  // prepare → history
    EXPECT_TRUE(panel->IsHistoryOpen());
    EXPECT_FALSE(panel->IsPrepareOpen());
    panel->CycleLibraryArea();  // history → closed
    EXPECT_FALSE(panel->IsUpperPanelOpen());
    // Closed is passed through twice in a full cycle, so the panel has to know what it closed:
    // after history the next step is files.
    panel->CycleLibraryArea();  // → files
    EXPECT_TRUE(panel->IsFilesOpen());
    panel->CycleLibraryArea();  // files → closed
    EXPECT_FALSE(panel->IsUpperPanelOpen());
    // Opening the open one again says nothing.
    const size_t said = spy.Entries().size();
    // The last step of the cycle already closed the files panel, so this call changes nothing. A
    // setter given the state it already has must send no message, which the unchanged number of
    // entries shows.
    panel->SetFilesPanelOpen(false);
    EXPECT_EQ(spy.Entries().size(), said);
}

TEST_F(LibraryPanelTest, ARebuildKeepsEachCratesTableAndDropsOnlyTheTablesOfGoneCrates) {
    CCrate* one = gCrateManager->FindOrCreateCrate(u"one");
    CCrate* two = gCrateManager->FindOrCreateCrate(u"two");
    MakePanel(1000, 500);
    // Drops what was posted while the crates and the panel were made, so that the row counts below
    // come from the panel's own build and from the calls of this test.
    DiscardPostedMessages();
    ASSERT_EQ(Selector().GetRowCount(), kLibraryLists + 2);
    EXPECT_EQ(Selector().GetRow(0)->GetContainer()->GetName(), u"All...");
    EXPECT_EQ(Selector().GetRow(0)->GetTable(), panel->GetMainLibraryTable());
    CGUIEntryDataTable* audio = Selector().GetRow(1)->GetTable();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(panel->GetMainLibraryTable(), gMainLibraryTable);
    // The pointer is kept to compare after the rebuild. Equal addresses show that the table itself
    // was carried over, and with it whatever state it holds, instead of a fresh one being made for
    // the same crate.
    CGUISongContainer* oneTable = panel->FindCrateTable(one);
    ASSERT_NE(oneTable, nullptr);
    gCrateManager->DeleteCrate(two);
    panel->BuildLibraryContainers();
    ASSERT_EQ(Selector().GetRowCount(), kLibraryLists + 1);
    EXPECT_EQ(panel->FindCrateTable(one), oneTable);
    // The built-in lists are no crates of the crate list, and keep their tables too.
    EXPECT_EQ(Selector().GetRow(1)->GetTable(), audio);
    EXPECT_EQ(panel->FindCrateTable(two), nullptr);
}

TEST_F(LibraryPanelTest, ACrateShownByTwoContainersGoesFromBoth) {
    CCrate* one = gCrateManager->FindOrCreateCrate(u"one");
    MakePanel(1000, 500);
    DiscardPostedMessages();
    // This container is given no crate of its own; it is tied to crate "one" through the table it
    // shares. It lives on the test's stack and dies before TearDown destroys the panel, so the
    // removal below must also make the panel let go of it.
    CLibraryContainer second;
    second.mKind = CLibraryContainer::kCrate;
    second.SetName(u"one again");
    panel->AddLibraryContainer(&second, panel->FindCrateTable(one));
    ASSERT_EQ(Selector().GetRowCount(), kLibraryLists + 2);
    BusSpy spy({kRemoveLibraryContainer});
    BroadcastMessage(kRemoveCrate, reinterpret_cast<intptr_t>(one), 0);
    ASSERT_EQ(Selector().GetRowCount(), kLibraryLists);
    EXPECT_EQ(Selector().GetRow(0)->GetContainer()->GetName(), u"All...");
    // The removal is announced with the container's address, once, so that others holding the
    // container can drop it.
    EXPECT_EQ(spy.Count(kRemoveLibraryContainer, reinterpret_cast<intptr_t>(&second)), 1);
    EXPECT_EQ(panel->FindCrateTable(one), nullptr);
}

TEST_F(LibraryPanelTest, QuickSelectionsShowOnlyTheLast200MsAfterTheLastMove) {
    gCrateManager->FindOrCreateCrate(u"one");
    gCrateManager->FindOrCreateCrate(u"two");
    MakePanel(1000, 500);
    DiscardPostedMessages();
    // Starts from the last built-in list, row 2, and shows it without waiting. The two key presses
    // then go to rows 3 and 4, the crates "one" and "two".
    Selector().SelectRow(Selector().GetRow(kLibraryLists - 1), false);
    panel->ShowSelectedContainer();
    CGUIElement* first = panel->GetTrackListPanel()->GetContent();
    ASSERT_NE(first, nullptr);
    Selector().OnKeyDown(0x50, 0, nullptr);  // Down
    gClock += 100;
    Selector().OnKeyDown(0x50, 0, nullptr);
    EXPECT_EQ(SelectedName(), u"two");
    // 250 ms have passed since the first key but 150 since the second. The old table is still
    // shown, so the second key started the wait again. The next 51 ms make it 201 and the pause is
    // over.
    gClock += 150;
    panel->Run();
    EXPECT_EQ(panel->GetTrackListPanel()->GetContent(), first);
    gClock += 51;
    panel->Run();
    EXPECT_EQ(panel->GetTrackListPanel()->GetContent(), Selector().GetSelectedTable());
    EXPECT_NE(Selector().GetSelectedTable(), first);
    // A click shows its row at once.
    const CBigRect view = Selector().GetViewRect();
    // The press goes through the panel and two pixels into the view, which is the first row.
    // Neither the clock nor Run is needed before its table appears.
    panel->OnMouseDown(view.left + 20, view.top + 2, 0);
    EXPECT_EQ(SelectedName(), u"All...");
    EXPECT_EQ(panel->GetTrackListPanel()->GetContent(), panel->GetMainLibraryTable());
}

// The crate tree's rows: a click or Up and Down move the selection within the rows, each move told
// with kLibraryChildSignal (1 for a key's move, which the panel shows after a pause).
TEST_F(LibraryPanelTest, TheCrateTreeSelectsByClickAndKeysAndSaysSo) {
    gCrateManager->FindOrCreateCrate(u"one");
    MakePanel(1000, 500);
    DiscardPostedMessages();
    BusSpy spy({kLibraryChildSignal});
    CGUILibrarySelector& tree = Selector();
    // The selection does not wrap round. A key that cannot move it sends no signal, so the panel
    // has no delayed showing to start.
    tree.OnKeyDown(0x48, 0, nullptr);  // Up on the first row
    EXPECT_EQ(tree.GetSelectedRowIndex(), 0);
    EXPECT_EQ(spy.Count(kLibraryChildSignal), 0);
    tree.OnKeyDown(0x50, 0, nullptr);
    EXPECT_EQ(tree.GetSelectedRowIndex(), 1);
    EXPECT_EQ(spy.LastP(kLibraryChildSignal), 1);
    // A selection made by a call is signalled with 0, as a click is, and so is shown at once; a
    // key's move carries 1.
    tree.SelectRow(tree.GetRow(kLibraryLists - 1), false);
    EXPECT_EQ(spy.Count(kLibraryChildSignal), 2);
    EXPECT_EQ(spy.LastP(kLibraryChildSignal), 0);
    tree.OnKeyDown(0x50, 0, nullptr);
    EXPECT_EQ(tree.GetSelectedRowIndex(), kLibraryLists);
    tree.OnKeyDown(0x50, 0, nullptr);  // Down on the last row
    // The count is still 3: the move to row 3 was the third signal, and the key on the last row
    // added none.
    EXPECT_EQ(spy.Count(kLibraryChildSignal), 3);
    const CBigRect view = tree.GetViewRect();
    ASSERT_TRUE(tree.OnMouseDown(view.left + 10, view.top + tree.RowHeight() / 2, 0));
    EXPECT_EQ(tree.GetSelectedRowIndex(), 0);
    EXPECT_EQ(spy.Count(kLibraryChildSignal), 4);
    EXPECT_EQ(spy.LastP(kLibraryChildSignal), 0);
}

TEST_F(LibraryPanelTest, AnInsertedDiscHasARowUntilItGoes) {
    gCrateManager->FindOrCreateCrate(u"one");
    MakePanel(1000, 500);
    DiscardPostedMessages();
    {
        // The messages carry the disc's address, so the disc must be removed from the panel before
        // this block ends and destroys it.
        CAudioCD disc("/dev/velmar-test-cd");
        BroadcastMessage(kAddAudioCD, reinterpret_cast<intptr_t>(&disc));
        // Discs sit under the library lists, above the crates.
        ASSERT_EQ(Selector().GetRowCount(), kLibraryLists + 2);
        EXPECT_EQ(Selector().GetRow(kLibraryLists)->GetContainer()->GetName(), u"Audio CD");
        EXPECT_EQ(Selector().GetRow(kLibraryLists)->GetContainer()->mKind, CLibraryContainer::kAudioCD);
        // A rebuild of the tree keeps it.
        panel->BuildLibraryContainers();
        EXPECT_EQ(Selector().GetRowCount(), kLibraryLists + 2);
        Selector().SelectRow(Selector().GetRow(kLibraryLists), false);
        // No Run comes between the selection and this check, so selecting the disc's row this way
        // shows its table immediately.
        EXPECT_EQ(panel->GetTrackListPanel()->GetContent(), Selector().GetSelectedTable());
        BroadcastMessage(kRemoveAudioCD, reinterpret_cast<intptr_t>(&disc));
        EXPECT_EQ(Selector().GetRowCount(), kLibraryLists + 1);
        // The disc removed was the one on show. Its table goes with it, and the track list must
        // have moved to another one instead of being left empty.
        EXPECT_NE(panel->GetTrackListPanel()->GetContent(), nullptr);
    }
    DiscardPostedMessages();
}

TEST_F(LibraryPanelTest, TheTrackStacksTableIsCurrentOnlyWhileFocused) {
    MakePanel(1000, 500);
    panel->ShowSelectedContainer();
    CGUIEntryDataTable* shown = Selector().GetSelectedTable();
    ASSERT_NE(shown, nullptr);
    // Nothing has been given the focus yet, and the selected row's table already counts as the
    // current one. The track stack's table takes its place while it has the focus and gives it
    // back afterwards.
    EXPECT_EQ(panel->GetCurrentTable(), shown);
    panel->SetPreparePanelOpen(true);
    panel->FocusPreparePanel();
    EXPECT_EQ(panel->GetCurrentTable(), panel->GetPrepareTable());
    EXPECT_EQ(panel->GetFocusedTable(), panel->GetPrepareTable());
    panel->FocusTrackList();
    EXPECT_TRUE(IsKeyboardFocusElement(shown));
    EXPECT_EQ(panel->GetCurrentTable(), shown);
    EXPECT_EQ(panel->GetFocusedTable(), shown);
}

TEST_F(LibraryPanelTest, ACrateAnnouncedWhileTheCrateManagerIsBusyJoinsAtTheNextRun) {
    MakePanel(1000, 500);
    CCrate* late = gCrateManager->FindOrCreateCrate(u"late");
    // Throws away what was posted when the crate was made. The panel therefore does not know of it
    // yet, and the test can choose the moment of the announcement.
    DiscardPostedMessages();
    ASSERT_EQ(Selector().GetRowCount(), kLibraryLists);
    // Another thread holds the crate manager while the announcement arrives.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        gCrateManager->LockCrates();
        held = true;
        while (!release) std::this_thread::yield();
        gCrateManager->UnlockCrates();
    });
    while (!held) std::this_thread::yield();
    // The lock is not released until this call has returned. A panel that waited for the crate
    // manager here would hang the test, so it has to put the crate off and return.
    BroadcastMessage(kAddedCrate, reinterpret_cast<intptr_t>(late), 0);
    EXPECT_EQ(Selector().GetRowCount(), kLibraryLists);
    release = true;
    holder.join();
    // The panel must ask for a Run by itself, since no further message will remind it of the crate
    // it put off.
    EXPECT_GT(panel->GetUrgency(gClock + 20), 0.0f);
    panel->Run();
    ASSERT_EQ(Selector().GetRowCount(), kLibraryLists + 1);
    EXPECT_EQ(Selector().GetRow(kLibraryLists)->GetContainer()->GetName(), u"late");
    // A second announcement of the same crate adds no second row.
    BroadcastMessage(kAddedCrate, reinterpret_cast<intptr_t>(late), 0);
    EXPECT_EQ(Selector().GetRowCount(), kLibraryLists + 1);
}

// --- The view state file ---------------------------------------------------------------------------

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What a saved view has to bring back. An automatic width is recorded as 0, so two states stay
// equal when the tables merely laid such a column out differently.
struct ColumnState {
    std::vector<std::pair<int32_t, int32_t>> columns;  // field, width when manual (else 0)
    int32_t sort = 0;
    bool reversed = false;
    bool operator==(const ColumnState&) const = default;
};

ColumnState StateOf(CEntryDataTable* model) {
    ColumnState state;
    std::vector<CEntryDataColumn*> columns = model->GetColumns();
    for (const CEntryDataColumn* column : columns)
        state.columns.emplace_back(column->mFieldId, column->mManualWidth ? column->mWidth : 0);
    // The columns are handed back here, so everything needed from them is copied into the state
    // first.
    CEntryDataTable::ReleaseColumns(columns);
    state.sort = model->GetSortColumn();
    state.reversed = model->IsSortReversed();
    return state;
}

std::string Golden() { return ReadBytes(std::string(VELMAR_TEST_DATA_DIR) + "/window.pref"); }

class LibraryViewStateTest : public LibraryPanelTest {
protected:
    std::string PrefsPath() { return platform::FileNameToUtf8(CGUILibraryContainer::GetWindowPrefsPath()); }
    // The main list sorted by its BPM column descending, with a manual title width of 120.
    void ArrangeMainList() {
        CEntryDataTable* model = panel->GetMainLibraryTable()->GetModel();
        // Starts again from the default columns, whatever the panel read from a file. The result
        // must stay the same on every call, because the golden file is compared with it byte for
        // byte; a change here needs a new golden file.
        model->RemoveAllColumns();
        model->AddDefaultColumns();
        model->SetColumnWidth(kFieldTitle, 120, true);
        model->AddColumn(kFieldBpmRounded, 0, false);
        model->SetSortColumn(kFieldBpmRounded);
        // Toggling flips the direction instead of setting it, so it is done just when the sort is
        // not yet descending.
        if (!model->IsSortReversed()) model->ToggleSortDirection();
    }
};

TEST_F(LibraryViewStateTest, ASavedStateMatchesTheGoldenFileAndReadsBackTheSame) {
    MakePanel(1000, 500);
    ArrangeMainList();
    const ColumnState saved = StateOf(panel->GetMainLibraryTable()->GetModel());
    const ColumnState stack = StateOf(panel->GetPrepareTable()->GetModel());
    ASSERT_TRUE(panel->SaveWindowPrefs());
    // Fixes the format itself, not just the round trip: a writer and a reader changed together
    // would still agree with each other but not with this file.
    EXPECT_EQ(ReadBytes(PrefsPath()), Golden());
    panel.reset();
    MakePanel(1000, 500);
    EXPECT_EQ(StateOf(panel->GetMainLibraryTable()->GetModel()), saved);
    EXPECT_EQ(StateOf(panel->GetPrepareTable()->GetModel()), stack);
}

TEST_F(LibraryViewStateTest, ABadFileGivesTheDefaultColumns) {
    MakePanel(1000, 500);
    const ColumnState defaults = StateOf(panel->GetMainLibraryTable()->GetModel());
    const std::string golden = Golden();
    // The same kind of records in one-byte characters. It names a sort and a width, so a reader
    // that took it would not end with the default columns.
    std::string utf8 = "[begin record]\n[name]All...\n[rsort]bpm\n[song]120\n[end record]\n";
    const struct {
        const char* name;
        std::string bytes;
        bool present;
    } cases[] = {
        {"missing", "", false},
        {"truncated", golden.substr(0, golden.find(std::string("\0]", 2), 60)), true},
        {"odd length", golden + std::string(1, '\0'), true},
        {"not UTF-16", utf8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old panel goes before the file is touched. Anything it stores on its way out is then
        // replaced by the bytes of this case.
        panel.reset();
        std::filesystem::remove(PrefsPath());
        if (c.present) WriteBytes(PrefsPath(), c.bytes);
        MakePanel(1000, 500);
        EXPECT_EQ(StateOf(panel->GetMainLibraryTable()->GetModel()), defaults);
    }
    // The golden file itself is read.
    panel.reset();
    WriteBytes(PrefsPath(), golden);
    MakePanel(1000, 500);
    // Without this check a reader that refused every file would pass all four cases above.
    EXPECT_NE(StateOf(panel->GetMainLibraryTable()->GetModel()), defaults);
}

TEST_F(LibraryViewStateTest, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
    MakePanel(1000, 500);
    ASSERT_TRUE(panel->SaveWindowPrefs());
    const std::string before = ReadBytes(PrefsPath());
    ArrangeMainList();
    // The child below saves the arranged list, which the golden file describes, so these are the
    // bytes of a finished new save.
    const std::string after = Golden();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The child has its own copy of the panel and saves without end, so it never returns into
        // the rest of the test. The parent does not save during the rounds.
        const pid_t child = testprocess::Fork([this] {
            for (;;) panel->SaveWindowPrefs();
        });
        ASSERT_GT(child, 0);
        // Moves the kill through the save, from 500 microseconds in round 0 to 7150 in round 19,
        // to hit different points of the writing.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + round * 350));
        ::kill(child, SIGKILL);
        // The child must be gone before the file is read, or it might still be writing it.
        testprocess::Wait(child);
        const std::string now = ReadBytes(PrefsPath());
        // Both contents are allowed in every round, since a kill may come before the first save is
        // finished. EXPECT_TRUE with the size keeps a failure from printing two binary files.
        EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
    }
}

// --- Text size and navigation ----------------------------------------------------------------------

class LibraryNavigationTest : public LibraryPanelTest {
protected:
    // The posted messages of the ids delivered now.
    static int Delivered(BusSpy& spy, int32_t id) {
        DispatchPostedMessages();
        return spy.Count(id);
    }
};

TEST_F(LibraryNavigationTest, AStoredTextSizeIsHeldTo17Through37) {
    MakePanel(1000, 500);
    // 50 is held to 37 and 10 to 17, while 24 passes. The order matters: 24 comes last and is the
    // size the panel stores when it goes.
    for (const auto& [stored, size] : {std::pair{50u, 37}, std::pair{10u, 17}, std::pair{24u, 24}}) {
        SCOPED_TRACE(stored);
        WriteSettingDword(u"Library_Font_Size", stored);
        BroadcastMessage(kLoadPreferences);
        EXPECT_EQ(gLibraryText.fontSize, size);
        EXPECT_EQ(gLibraryText.rowHeight, size + 1);
    }
    // The size in force is stored when the panel goes.
    panel.reset();
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(u"Library_Font_Size", stored));
    EXPECT_EQ(stored, 24u);
    // gLibraryText is global and outlives the test, so the size is set back for the tests that
    // follow.
    SetLibraryFontSize(17);
}

TEST_F(LibraryNavigationTest, ChoosingALayoutModeTwiceTellsTheTablesTwice) {
    MakePanel(1000, 500);
    BusSpy spy({kChangedLibraryLayoutMode});
    BroadcastMessage(kLibraryLayoutMode_Grid);
    // Choosing the mode already in force is still passed on, and the two posted messages are not
    // merged into one.
    BroadcastMessage(kLibraryLayoutMode_Grid);
    EXPECT_EQ(Delivered(spy, kChangedLibraryLayoutMode), 2);
    EXPECT_EQ(spy.LastP(kChangedLibraryLayoutMode), 3);
    // The answer is written through the address passed in. Starting at -1 shows that somebody
    // filled it in.
    int32_t mode = -1;
    EXPECT_TRUE(BroadcastMessage(kGetLibraryLayoutMode, reinterpret_cast<intptr_t>(&mode)));
    EXPECT_EQ(mode, 3);
}

TEST_F(LibraryNavigationTest, EncoderStepsCloseTogetherMoveFurther) {
    // The step multiplier belongs to the window's controller mode: a layout manager is needed.
    CGUILayoutManager layout(CBigRect(0, 700, 0, 1024), kBareLayout);
    CGUILibraryContainer* library = layout.GetLibraryPanel();
    BusSpy spy({kScrollFocusedContainer});
    struct Case {
        uint32_t gap;
        intptr_t steps;
    };
    // The gap is the time since the previous step, as the clock is moved on and not set: 10 ms
    // gives 4 rows, 20 gives 3, and 40 or more gives 1. The first case comes after a long pause
    // and moves a single row.
    for (const Case& c : {Case{1000, 1}, Case{10, 4}, Case{20, 3}, Case{40, 1}, Case{45, 1}}) {
        SCOPED_TRACE(c.gap);
        gClock += c.gap;
        library->OnMidiRelative(0, 1, 0, 0);
        DispatchPostedMessages();
        EXPECT_EQ(spy.LastP(kScrollFocusedContainer), c.steps);
    }
    gClock += 10;
    library->OnMidiRelative(1, 1, 0, 0);
    DispatchPostedMessages();
    // The other direction is sped up in the same way and told as a negative number of rows.
    EXPECT_EQ(spy.LastP(kScrollFocusedContainer), -4);
    DiscardPostedMessages();
}

TEST_F(LibraryNavigationTest, AHeldControlStepsAtOnceThenAfter250MsAboutEvery25Ms) {
    MakePanel(1000, 500);
    BusSpy spy({kMidi_Library_Down, kMidi_Library_Up});
    panel->SetNavigationRepeat(false, false);
    EXPECT_EQ(Delivered(spy, kMidi_Library_Down), 1);
    EXPECT_EQ(panel->GetUrgency(gClock), 10.0f);
    struct Step {
        uint32_t at;  // ms after the press
        int total;
    };
    const uint32_t start = gClock;
    // Times count from the press. The first repeat comes once more than 250 ms have passed, at
    // 251. The next ones count from the last repeat: 270 is 19 ms later and too early, 277 is 26
    // ms later and steps, 300 is 23 ms after that and waits, 303 steps.
    for (const Step& s : {Step{100, 1}, Step{250, 1}, Step{251, 2}, Step{270, 2}, Step{277, 3}, Step{300, 3}, Step{303, 4}}) {
        SCOPED_TRACE(s.at);
        gClock = start + s.at;
        panel->Run();
        EXPECT_EQ(Delivered(spy, kMidi_Library_Down), s.total);
    }
    // Letting go of the other direction's control does not stop it; its own does.
    panel->SetNavigationRepeat(true, true);
    EXPECT_TRUE(panel->IsRepeatActive());
    panel->SetNavigationRepeat(false, true);
    EXPECT_FALSE(panel->IsRepeatActive());
    gClock += 1000;
    panel->Run();
    EXPECT_EQ(Delivered(spy, kMidi_Library_Down), 4);
    EXPECT_EQ(spy.Count(kMidi_Library_Up), 0);
}

TEST_F(LibraryNavigationTest, BackFromTheTrackStackFocusesTheCrateTree) {
    MakePanel(1000, 500);
    panel->ShowSelectedContainer();
    panel->SetPreparePanelOpen(true);
    panel->FocusPreparePanel();
    ASSERT_TRUE(panel->IsPrepareFocused());
    BroadcastMessage(kLibraryBack);
    EXPECT_TRUE(IsKeyboardFocusElement(panel->GetLibrarySelector()));
    // Forward from the crate tree with nothing open goes to the track list, and back again.
    panel->CloseOpenPanel();
    BroadcastMessage(kFocusOnLibrarySelector);
    BroadcastMessage(kLibraryForward);
    // Forward goes to the table of the selected row, which ShowSelectedContainer put into the
    // track list at the start.
    EXPECT_TRUE(IsKeyboardFocusElement(panel->GetLibrarySelector()->GetSelectedTable()));
    BroadcastMessage(kLibraryBack);
    EXPECT_TRUE(IsKeyboardFocusElement(panel->GetLibrarySelector()));
}

TEST_F(LibraryNavigationTest, ScrollingStopsAtTheEndsOfTheCrateTree) {
    gCrateManager->FindOrCreateCrate(u"one");
    MakePanel(1000, 500);
    DiscardPostedMessages();
    BusSpy spy({kMidi_Library_Scroll_Stop});
    panel->FocusLibrarySelector();
    BroadcastMessage(kScrollFocusedContainer, -1);
    EXPECT_EQ(Delivered(spy, kMidi_Library_Scroll_Stop), 1);
    EXPECT_EQ(Selector().GetSelectedRowIndex(), 0);
    // From row 0 this lands exactly on the last row, the one crate. Reaching the end is not a
    // stop: the total of 2 below leaves room for just the two moves that went nowhere.
    BroadcastMessage(kScrollFocusedContainer, kLibraryLists);
    EXPECT_EQ(Selector().GetSelectedRowIndex(), kLibraryLists);
    BroadcastMessage(kScrollFocusedContainer, 1);
    EXPECT_EQ(Delivered(spy, kMidi_Library_Scroll_Stop), 2);
    DiscardPostedMessages();
}

// The answer to a browse request may come back as a new request; it is not passed on again.
TEST_F(LibraryNavigationTest, ABrowseRequestAnsweredWithAnotherRequestEnds) {
    MakePanel(1000, 500);
    // Subscribes for its own lifetime. It stands on the test's stack, so its destructor has to
    // take it off the bus before its memory goes.
    class Echo : public CMessageReceiver {
    public:
        Echo() { SubscribeInternalMessage(kOpenBrowsePanel, this); }
        ~Echo() override { UnsubscribeInternalMessage(kOpenBrowsePanel, this); }
        bool OnMessage(int32_t, intptr_t, intptr_t) override {
            // The limit of 100 makes a failure end with a wrong count instead of an endless
            // recursion.
            if (++count < 100) BroadcastMessage(kFocusOnBrowsePanel);
            return true;
        }
        int count = 0;
    } echo;
    BroadcastMessage(kFocusOnBrowsePanel);
    EXPECT_EQ(echo.count, 1);
    BroadcastMessage(kFocusOnBrowsePanel);
    // The second request gets through, so the block holds while a request is being answered and is
    // lifted afterwards.
    EXPECT_EQ(echo.count, 2);
}

// Files mode answered with a new request for the file browser's focus ends as well.
TEST_F(LibraryNavigationTest, AnImportFocusRequestAnsweredWithAnotherRequestEnds) {
    MakePanel(1000, 500);
    class Echo : public CMessageReceiver {
    public:
        Echo() { SubscribeInternalMessage(kFinderMode, this); }
        ~Echo() override { UnsubscribeInternalMessage(kFinderMode, this); }
        bool OnMessage(int32_t, intptr_t, intptr_t) override {
            // Asks again from inside the answer. The panel is still handling the first request at
            // that moment and must not announce files mode a second time, so the count stays at 1.
            if (++count < 100) BroadcastMessage(kFocusOnImportPanel);
            return true;
        }
        int count = 0;
    } echo;
    BroadcastMessage(kFocusOnImportPanel);
    EXPECT_EQ(echo.count, 1);
}

}  // namespace
