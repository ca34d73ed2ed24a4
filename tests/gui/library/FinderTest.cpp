// The library's file browser: the folder listing of its tree model (filter, natural order, hidden
// entries, names that are not UTF-8, selections) and the browser of columns over it (roots, clicks,
// keys, the folder a drag rests on, the file manager commands, refreshes, trees deeper than the
// column slots), on real folders made for each test and a clock the test sets.
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "gui/Canvas.h"
#include "gui/GUIPanel.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/FinderTree.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUIFinderElement.h"
#include "library/DriveContainer.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/Shell.h"
#include "platform/Threads.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Tests the finder's tree and its columns on real folders under a temporary home, which the
// fixture builds and removes around a test. The tree tests hand a CFinderTree a local folder node,
// and Select hangs the listed children under it. The browser tests create their folders first,
// call MakeFinder, then send clicks, keys, drags or bus messages and read the result back from a
// column's tree. Time moves only when a test adds to gClock, so a wait is tested by raising it and
// calling Run.
std::atomic<uint32_t> gClock{0};
// SetUp hands this over by address, so the time it returns has to live in a global that a test can
// move on.
uint32_t TestClock() { return gClock; }

constexpr uint32_t kKeyRight = 77;
constexpr uint32_t kKeyDown = 80;
constexpr uint32_t kCommandReveal = 262;
constexpr uint16_t kShift = 0x200;

// The file holds one byte and is no real audio, which is enough where only names are listed. The
// temporary stream closes at the end of the statement, so the file is complete on return.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::u16string U16(const fs::path& path) { return platform::FileNameFromUtf8(path.string()); }

// Follows the next links from the given node, so the caller passes the first of a chain. Null, as
// for an empty folder, gives an empty vector.
std::vector<std::u16string> Names(const CFinderNode* first) {
    std::vector<std::u16string> names;
    for (const CFinderNode* node = first; node; node = node->next) names.push_back(node->name);
    return names;
}

// Answers the browser's question whether only importable files show.
class FilterAnswer : public CMessageReceiver {
public:
    // Answers from construction to destruction, so the object has to be alive when the folder is
    // listed.
    explicit FilterAnswer(bool on) : mOn(on) { SubscribeInternalMessage(kQueuryFilterImport, this); }
    ~FilterAnswer() override { UnsubscribeInternalMessage(kQueuryFilterImport, this); }
    // The question carries the address of a byte, and the answer is written through it before the
    // call returns.
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        *reinterpret_cast<uint8_t*>(p) = mOn ? 1 : 0;
        return true;
    }

private:
    bool mOn;
};

class FinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts at the same time, whatever an earlier one added to the clock.
        gClock = 100000;
        platform::SetMillisecondClockForTesting(&TestClock);
        InitCanvas(CBigRect(0, 800, 0, 1200));
        InitLibraryTextMetrics();
        gKeyboardFocusManager = &focus;
        // The process id keeps two test processes apart; what an earlier process with the same id
        // left behind is removed first.
        root = fs::temp_directory_path() / ("finder-test-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Music");
        fs::create_directories(root / "Documents");
        platform::VolumeSources sources;
        // With the home moved here, "My Music" and "My Documents" list the folders made above and
        // not those of the user who runs the tests.
        sources.home = root.string();
        sources.configHome = (root / "config").string();
        platform::SetVolumeSources(sources);
    }
    void TearDown() override {
        // The panel holds a plain pointer to the finder, so it goes first. Both go before the
        // volume sources, the focus manager and the canvas are taken down. In the tree tests both
        // pointers are null and reset does nothing.
        outer.reset();
        finder.reset();
        platform::ResetVolumeSources();
        // Drops a runner set by a test: the one of the Ctrl+R test refers to a local of the test
        // body, which is gone by now.
        platform::SetCommandRunner({});
        gKeyboardFocusManager = nullptr;
        DiscardPostedMessages();
        FreeCanvas();
        platform::SetMillisecondClockForTesting(nullptr);
        fs::remove_all(root);
    }
    // The browser in a panel that scrolls it sideways, as the library panel holds it.
    void MakeFinder() {
        // The fixture owns both objects and the panel only points at the finder. To call this
        // twice in a test, reset outer and then finder first: the assignment here would otherwise
        // destroy the old finder while the old panel still points at it.
        finder = std::make_unique<CGUIFinder>();
        outer = std::make_unique<CGUIPanel>();
        outer->SetHorizontalScrollBar(true);
        outer->SetContent(finder.get());
        outer->SetBounds(10, 20, 1100, 400);
        outer->AttachToContainer(nullptr);
    }
    // The centre of a row of a column.
    void RowPoint(int32_t column, int32_t row, int32_t& x, int32_t& y) {
        // Reads the column's rectangle anew on each call, because columns can move. Row 0 is taken
        // to start at the column's top, so row 1 gives top + kRowHeight + kRowHeight / 2. The row
        // is not checked against the number of rows.
        const CBigRect r = finder->GetColumn(column)->GetRect();
        x = r.left + 30;
        y = r.top + row * CGUIFinderElement::kRowHeight + CGUIFinderElement::kRowHeight / 2;
    }
    void Click(int32_t column, int32_t row, uint16_t modifiers = 0) {
        int32_t x = 0, y = 0;
        RowPoint(column, row, x, y);
        // Press and release come at the same point with no move between them, so this is a click
        // and not a drag.
        finder->OnMouseDown(x, y, modifiers);
        finder->OnMouseUp(x, y, modifiers);
    }
    std::vector<std::u16string> ColumnNames(int32_t column) {
        // Reads the chain of nodes behind the column, not what is painted.
        CFinderTree& tree = finder->GetTree(column);
        return Names(tree.NodeAt(0));
    }

    CKeyboardFocusManager focus;
    fs::path root;
    std::unique_ptr<CGUIFinder> finder;
    std::unique_ptr<CGUIPanel> outer;
};

// --- The tree model --------------------------------------------------------------------------------

TEST_F(FinderTest, AFolderListsItsImportableFilesAndFoldersInNaturalOrder) {
    const fs::path folder = root / "list";
    fs::create_directories(folder / "Sub");
    // "10x" before "9x" would be character order, so the pair shows that digits compare as
    // numbers. The mixed case of a, B and C shows that case does not count, C.MP3 does the same
    // for the extension, and .x.mp3 is left out with the filter on or off.
    for (const char* name : {"B.mp3", "a.wav", "10x.ogg", "9x.ogg", "notes.txt", ".x.mp3", "C.MP3"}) Touch(folder / name);
    struct Case {
        bool filter;
        std::vector<std::u16string> names;
    } cases[] = {
        {true, {u"9x.ogg", u"10x.ogg", u"a.wav", u"B.mp3", u"C.MP3", u"Sub"}},
        {false, {u"9x.ogg", u"10x.ogg", u"a.wav", u"B.mp3", u"C.MP3", u"notes.txt", u"Sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // Has to exist before Select, which asks the question while it lists.
        FilterAnswer answer(c.filter);
        CFinderTree tree;
        CFinderNode node;
        node.kind = CFinderNode::kFolder;
        node.path = U16(folder);
        tree.Select(&node, true, true);
        EXPECT_EQ(Names(node.firstChild), c.names);
        EXPECT_EQ(node.firstChild->GetLastSibling()->kind, CFinderNode::kFolder);
        EXPECT_EQ(node.firstChild->kind, CFinderNode::kFile);
        EXPECT_EQ(node.firstChild->path, U16(folder / "9x.ogg"));
        // Makes the tree let go of the local node while both are alive; the node is declared later
        // and so is destroyed before the tree.
        tree.Select(nullptr, false, true);
    }
}

TEST_F(FinderTest, ADriveRootListsTheLibraryFolderButNoOtherHiddenEntry) {
    const fs::path drive = root / "drive";
    for (const char* name : {".Plovastrind", ".Trash-1000", "Music"}) fs::create_directories(drive / name);
    // Its extension could be imported, so only the leading dot keeps it out of both lists.
    Touch(drive / ".hidden.mp3");
    struct Case {
        int32_t kind;
        std::vector<std::u16string> names;
    } cases[] = {
        {CFinderNode::kDrive, {u".Plovastrind", u"Music"}},
        {CFinderNode::kFolder, {u"Music"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CFinderTree tree;
        CFinderNode node;
        node.kind = c.kind;
        // The closing slash is there for the plain folder too, which shows that a slash does not
        // turn a folder into a drive root.
        node.path = U16(drive) + u"/";
        tree.Select(&node, true, true);
        EXPECT_EQ(Names(node.firstChild), c.names);
        EXPECT_EQ(node.kind, c.kind);
        tree.Select(nullptr, false, true);
    }
}

TEST_F(FinderTest, ANameThatIsNotUtf8IsListedUnderItsOwnBytesAndReads) {
    const fs::path folder = root / "bytes";
    fs::create_directories(folder);
    // Neither byte is valid UTF-8 here: 0xE9 opens a three-byte sequence but a space follows, and
    // 0xFF does not occur in UTF-8 at all.
    const std::string bytes = "caf\xe9 \xff.wav";
    // Writes half a second of silence and needs sox on the path. The quotes keep the space in the
    // name from splitting it in the shell.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + (folder / bytes).string() + "' trim 0 0.5 2>/dev/null").c_str()), 0);
    CFinderTree tree;
    CFinderNode node;
    node.kind = CFinderNode::kFolder;
    node.path = U16(folder);
    tree.Select(&node, true, true);
    ASSERT_NE(node.firstChild, nullptr);
    // The UTF-16 form must turn back into exactly the bytes on the disk, or the file could be
    // listed but not opened.
    EXPECT_EQ(platform::FileNameToUtf8(node.firstChild->path), (folder / bytes).string());
    struct stat info {};
    EXPECT_TRUE(platform::StatPath(node.firstChild->path, info));
    // The song of the listed path reads as the sound it is.
    CSongInfo* song = CreateSongForPath(0, node.firstChild->path, false, false, false);
    ASSERT_NE(song, nullptr);
    // The test holds its own reference while it reads, and does not touch the song after Release.
    song->AddRef();
    song->ReadInfo();
    EXPECT_TRUE(song->HasPlayableStream());
    // 0.5 s at 44100 Hz is 22050 frames, or 500 ms.
    EXPECT_NEAR(song->GetLengthMs(), 500.0, 20.0);
    song->Release();
    tree.Select(nullptr, false, true);
}

TEST_F(FinderTest, SelectionTogglesKeepTheLastNodeAndRangesRunInChainOrder) {
    const fs::path folder = root / "sel";
    fs::create_directories(folder);
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3"}) Touch(folder / name);
    // One tree lists the folder and the other selects among its children, so changing the
    // selection leaves the list itself alone.
    CFinderTree lister;
    CFinderTree tree;
    CFinderNode parent;
    parent.kind = CFinderNode::kFolder;
    parent.path = U16(folder);
    lister.Select(&parent, true, true);
    CFinderNode* n[4] = {};
    CFinderNode* node = parent.firstChild;
    // Relies on the four files being listed, and in this order: n[0] is 1.mp3 and n[3] is 4.mp3.
    for (int i = 0; i < 4; ++i, node = node->next) n[i] = node;

    tree.Select(n[1], true, true);
    tree.ExtendSelection(n[1]);  // the only selected node stays
    EXPECT_TRUE(n[1]->selected);
    tree.ExtendSelection(n[2]);
    EXPECT_EQ(tree.GetSelection().size(), 2u);
    tree.ExtendSelection(n[1]);  // one of two goes
    EXPECT_FALSE(n[1]->selected);
    EXPECT_EQ(tree.GetCurrent(), n[2]);
    tree.ExtendSelection(n[3], n[0]);  // a range given from its far end
    EXPECT_EQ(tree.GetSelection().size(), 4u);
    EXPECT_EQ(tree.GetCurrent(), n[3]);
    // The index counts from 0 along the chain, so the last of four nodes has index 3.
    EXPECT_EQ(tree.GetCurrentIndex(), 3);
    EXPECT_EQ(tree.GetCount(), 4);

    // A node that goes takes itself out of the tree that selected it.
    parent.Reset();
    EXPECT_EQ(tree.GetCurrent(), nullptr);
    EXPECT_TRUE(tree.GetSelection().empty());
    // A folder emptied on the disk lists nothing.
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3"}) fs::remove(folder / name);
    // The node was reset above, so it gets its path again before it is listed.
    parent.path = U16(folder);
    lister.Select(&parent, true, true);
    EXPECT_EQ(parent.firstChild, nullptr);
    lister.Select(nullptr, false, true);
}

// --- The browser -----------------------------------------------------------------------------------

TEST_F(FinderTest, TheFirstColumnListsTheUsersFoldersThenTheDrives) {
    // Made before the finder, because column 1 lists the music folder as soon as the finder opens.
    Touch(root / "Music" / "song.mp3");
    MakeFinder();
    EXPECT_EQ(ColumnNames(0), (std::vector<std::u16string>{u"My Music", u"My Documents"}));
    // The first root is selected on opening, which gives the second column; the keyboard focus
    // stays on the first.
    EXPECT_EQ(finder->GetColumnCount(), 2);
    EXPECT_EQ(ColumnNames(1), std::vector<std::u16string>{u"song.mp3"});
    EXPECT_EQ(focus.GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey), finder->GetColumn(0));

    fs::create_directories(root / "stick");
    // The messages carry the address of this local, so it must live until the drive has been
    // removed again.
    CDriveContainer drive(7, U16(root / "stick") + u"/", u"stick");
    BroadcastMessage(kAddDrive, reinterpret_cast<intptr_t>(&drive), 0);
    EXPECT_EQ(ColumnNames(0), (std::vector<std::u16string>{u"My Music", u"My Documents", u"stick"}));
    // The roots gained a row, yet the current one is still the music folder.
    EXPECT_EQ(finder->GetTree(0).GetCurrent()->kind, CFinderNode::kMusic);
    BroadcastMessage(kRemoveDrive, reinterpret_cast<intptr_t>(&drive), 0);
    EXPECT_EQ(ColumnNames(0), (std::vector<std::u16string>{u"My Music", u"My Documents"}));
    EXPECT_EQ(finder->GetColumnCount(), 2);
}

TEST_F(FinderTest, ClicksAndKeysChooseRowsAndColumns) {
    fs::create_directories(root / "Music" / "Sub");
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3"}) Touch(root / "Music" / "Sub" / name);
    MakeFinder();
    Click(1, 0);  // Sub
    EXPECT_EQ(finder->GetColumnCount(), 3);
    Click(2, 1);  // 2.mp3: a file opens no column
    EXPECT_EQ(finder->GetColumnCount(), 3);
    EXPECT_EQ(finder->GetCurrentColumn(), 2);
    EXPECT_EQ(focus.GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey), finder->GetColumn(2));

    CGUIFinderElement* column = finder->GetColumn(2);
    // From row 1, two steps down with Shift select rows 1 to 3.
    column->OnKeyDown(kKeyDown, kShift, nullptr);
    column->OnKeyDown(kKeyDown, kShift, nullptr);
    EXPECT_EQ(finder->GetTree(2).GetSelection().size(), 3u);
    // A Shift click selects from the anchor row to the clicked row.
    Click(2, 0, kShift);
    const CFinderTree& tree = finder->GetTree(2);
    EXPECT_EQ(tree.GetSelection().size(), 4u);
    // Rows 0 to 3 are selected, and the current one is the last of them, not the clicked row 0.
    EXPECT_EQ(tree.GetCurrentIndex(), 3);

    // Left goes back to the folder's column, Right into it again.
    finder->OnKeyDown(75, 0, nullptr);
    EXPECT_EQ(finder->GetCurrentColumn(), 1);
    EXPECT_EQ(finder->GetTree(1).GetCurrent()->name, u"Sub");
    finder->OnKeyDown(kKeyRight, 0, nullptr);
    EXPECT_EQ(finder->GetCurrentColumn(), 2);
    // Coming back lists the folder with its first row current; the four selected rows are not
    // restored.
    EXPECT_EQ(finder->GetTree(2).GetCurrent()->name, u"1.mp3");
}

TEST_F(FinderTest, AFolderADragRestsOnOpensAfter750Ms) {
    fs::create_directories(root / "Music" / "A");
    fs::create_directories(root / "Music" / "B");
    Touch(root / "Music" / "B" / "b.mp3");
    MakeFinder();
    int32_t x = 0, y = 0;
    RowPoint(1, 0, x, y);
    finder->OnDragEnter(nullptr, x, y);
    gClock += 700;
    finder->Run();
    RowPoint(1, 1, x, y);  // on to B: the wait starts again
    finder->OnDragOver(nullptr, x, y);
    // 1400 ms have passed since the drag entered but only 700 on B, so nothing may open yet.
    gClock += 700;
    finder->Run();
    EXPECT_EQ(finder->GetColumnCount(), 2);
    // Now exactly 750 ms on B: the limit itself is enough.
    gClock += 50;
    finder->Run();
    EXPECT_EQ(finder->GetColumnCount(), 3);
    EXPECT_EQ(ColumnNames(2), std::vector<std::u16string>{u"b.mp3"});
    // Resting on, the folder is not listed again each tick.
    const CFinderNode* listed = finder->GetTree(2).GetCurrent();
    // Had the folder been listed again, its current node would have been replaced.
    gClock += 100;
    finder->Run();
    EXPECT_EQ(finder->GetTree(2).GetCurrent(), listed);
    finder->OnDragLeave(nullptr, x, y);
}

TEST_F(FinderTest, CtrlRShowsAFileOrAFolderInTheFileManager) {
    fs::create_directories(root / "Music" / "Sub");
    Touch(root / "Music" / "a.mp3");
    std::vector<std::vector<platform::ArgumentVector>> runs;
    // Records the commands in place of running them; returning true reports success.
    platform::SetCommandRunner([&](std::vector<platform::ArgumentVector> alternatives) {
        runs.push_back(std::move(alternatives));
        return true;
    });
    MakeFinder();
    const std::string music = (root / "Music").string();
    struct Case {
        int32_t row;
        std::vector<platform::ArgumentVector> expected;
    } cases[] = {
        {0, platform::RevealCommands(U16(root / "Music" / "a.mp3"))},
        {1, {{"xdg-open", music + "/Sub"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Each case counts only its own commands.
        runs.clear();
        Click(1, c.row);
        finder->GetColumn(1)->OnKeyDown(kCommandReveal, 0x1000, nullptr);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0], c.expected);
    }
}

TEST_F(FinderTest, ARefreshListsAFileAddedToTheCurrentFolder) {
    fs::create_directories(root / "Music" / "Sub");
    Touch(root / "Music" / "Sub" / "a.mp3");
    MakeFinder();
    Click(1, 0);
    EXPECT_EQ(ColumnNames(2), std::vector<std::u16string>{u"a.mp3"});
    // Column 2 was listed before this file existed, so only the refresh can bring it in.
    Touch(root / "Music" / "Sub" / "b.mp3");
    BroadcastMessage(kRefreshSelected, 0, 0);
    EXPECT_EQ(ColumnNames(2), (std::vector<std::u16string>{u"a.mp3", u"b.mp3"}));
    EXPECT_EQ(ColumnNames(0), (std::vector<std::u16string>{u"My Music", u"My Documents"}));
}

TEST_F(FinderTest, BrowsingDeeperThanTheColumnSlotsStopsAtTheLastColumn) {
    struct Case {
        const char* what;
        bool selfLink;
    } cases[] = {{"300 levels", false}, {"a folder linked into itself", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "Music");
        fs::create_directories(root / "Music");
        if (c.selfLink) {
            fs::create_directories(root / "Music" / "d");
            // The target is relative to the folder holding the link, so Music/d/d is Music/d again
            // and the path can go on without end.
            fs::create_directory_symlink(".", root / "Music" / "d" / "d");
        } else {
            fs::path deep = root / "Music";
            for (int i = 0; i < 300; ++i) deep /= "d";
            fs::create_directories(deep);
        }
        MakeFinder();
        // More presses than the 300 levels, so keys keep coming after the last column is reached.
        for (int i = 0; i < 400; ++i) finder->OnKeyDown(kKeyRight, 0, nullptr);
        EXPECT_LE(finder->GetColumnCount(), CGUIFinder::kColumnCount);
        if (!c.selfLink) {
            EXPECT_EQ(finder->GetCurrentColumn(), CGUIFinder::kColumnCount - 1);
            EXPECT_EQ(finder->GetColumnCount(), CGUIFinder::kColumnCount);
        }
        finder->Tick();
        // Panel before finder, and both gone before the next case removes the folders and calls
        // MakeFinder again.
        outer.reset();
        finder.reset();
    }
}

}  // namespace
