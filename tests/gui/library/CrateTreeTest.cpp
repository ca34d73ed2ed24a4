// The crate tree of the library panel over the real crate manager: selection moves that skip rows
// under collapsed crates, the coalesced rebuild of the crate order, crate drags and their refusals,
// drops of tracks and files on rows, a disc row's eject, the MIDI scroll through a learned control,
// collapsing, the inline rename and rows copied from their bitmaps; the smart crate editor and its
// rule rows: loading a crate's rules, the ways to close with and without saving, the new crate's
// name, the value checks of the bpm, year and date boxes, and a crate that goes while the editor is
// open.
#include "../../library/LibraryScope.h"
#include "../../support/BareLayout.h"
#include "../../support/BusSpy.h"
#include "../ColorManagerState.h"
#include "../../controllers/MIDIRig.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/StatusBar.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/GUIButton.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIEditBox.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISmartCrateEditPopup.h"
#include "gui/library/GUISmartCrateRule.h"
#include "gui/library/GUISongContainer.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/LibraryContainer.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateRule.h"
#include "media/AudioCD.h"
#include "media/SongInfo.h"
#include "platform/AudioCd.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Key codes as the tree's OnKeyDown takes them. The editor tests further down pass theirs as bare
// numbers, 1 for escape and 28 for enter.
constexpr uint32_t kUp = 0x48;
constexpr uint32_t kDown = 0x50;
constexpr uint32_t kPageUp = 0x49;
constexpr uint32_t kPageDown = 0x51;

// Builds the globals the library panel works over and leaves the panel itself to MakePanel, so
// that a test can first make the crates its tree is to open with. The helpers find rows and crates
// by name each time, because an add, a move or a rename can change which row stands where.
class CrateTreeTest : public ::testing::Test {
protected:
    // The order matters: the canvas and the text metrics come before any GUI element, and the
    // layout manager before the status element that is registered with it. The status bar manager
    // comes last, once the element whose text StatusText reads is in place.
    void SetUp() override {
        InitCanvas(CBigRect(0, 1100, 0, 1100));
        InitLibraryTextMetrics();
        gKeyboardFocusManager = &focus;
        scope = std::make_unique<LibraryScope>(LibraryScope::TestFolder());
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), kBareLayout);
        status = new CGUIProgressBarWithText(u"Task Status Bar");
        gLayoutManager->RegisterElement(status);
        gStatusBarManager = new CStatusBarManager();
    }
    void TearDown() override {
        // The panel goes first, while the crate manager, the layout manager and the focus manager
        // it was built over still exist.
        panel.reset();
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        // Unregistered before it is deleted, so that the layout manager is not left holding a
        // pointer to a dead element when its own turn comes.
        gLayoutManager->UnregisterElement(status);
        delete status;
        delete gLayoutManager;
        gLayoutManager = nullptr;
        scope.reset();
        // The focus manager is a member of the fixture and dies with it, so the global pointer
        // must not outlive this test.
        gKeyboardFocusManager = nullptr;
        // Messages still queued may carry pointers to rows and crates that are gone by now;
        // dispatched in a later test they would reach its objects.
        DiscardPostedMessages();
        FreeCanvas();
    }
    // Call this after making the crates the tree should start with. Building and attaching the
    // panel can post messages of their own, so the queue is emptied at the end and a spy set up
    // afterwards counts only what the test causes.
    void MakePanel() {
        panel = std::make_unique<CGUILibraryContainer>();
        SubscribeInternalMessage(kLibraryChildSignal, panel.get());
        panel->SetBounds(10, 20, 1000, 500);
        panel->AttachToContainer(nullptr);
        DiscardPostedMessages();
    }
    CGUILibrarySelector& Tree() { return *panel->GetLibrarySelector(); }
    // Gives the first match from the top, or null when there is none. Rows hidden under a
    // collapsed crate are found too, which is how the tests can ask such a row whether it is
    // hidden.
    CGUILibrarySelectorElement* RowNamed(std::u16string_view name) {
        for (int32_t i = 0; i < Tree().GetRowCount(); ++i)
            if (Tree().GetRow(i)->GetContainer()->GetName() == name) return Tree().GetRow(i);
        return nullptr;
    }
    // With no selection the answer is a text no crate here bears, so a failed comparison prints
    // something readable and no null pointer is followed.
    std::u16string Selected() {
        CLibraryContainer* container = Tree().GetSelectedContainer();
        return container ? container->GetName() : u"(none)";
    }
    // The library lists at the top of the tree, then the crates named.
    static std::vector<std::u16string> Lists(std::initializer_list<const char16_t*> crates) {
        std::vector<std::u16string> names{u"All...", u"All Audio...", u"All Videos..."};
        names.insert(names.end(), crates.begin(), crates.end());
        return names;
    }
    std::vector<std::u16string> RowNames() {
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < Tree().GetRowCount(); ++i) names.push_back(Tree().GetRow(i)->GetContainer()->GetName());
        return names;
    }
    // The middle of the row in the tree's content, at the indent level given.
    std::pair<int32_t, int32_t> PointOf(CGUILibrarySelectorElement* row, int32_t level = 0) {
        // A level is 26 pixels wide: level 0 gives left + 30, level 1 left + 56 and level 3 left +
        // 108. For a drop, x says how deep the crate should land and y says on which row.
        const CBigRect r = row->GetRect();
        return {r.left + level * 26 + 30, (r.top + r.bottom) / 2};
    }
    // The text is read from the element, not from the manager, so the manager has to run first to
    // bring the latest message there.
    std::u16string StatusText() {
        gStatusBarManager->Run();
        return status->GetText();
    }
    // Takes the full name, with %% between a crate and its sub-crate, and gives null when no crate
    // has it. The tests use that null to show that a crate was not made.
    CCrate* Crate(std::u16string_view name) { return gCrateManager->FindCrateByName(name); }
    // A short real WAV file made with sox in the test's folder.
    static std::u16string MakeWav(const char* name) {
        const std::filesystem::path folder = LibraryScope::TestFolder();
        std::filesystem::create_directories(folder);
        const std::string path = (folder / name).string();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a string. The sox program has to be on the path, and its own
        // messages are dropped, so a failure shows only as an exit code other than 0.
        EXPECT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + path + "' trim 0 0.1 2>/dev/null").c_str()), 0);
        // Each char is widened to one char16_t, so the folder and the name have to be plain ASCII.
        return std::u16string(path.begin(), path.end());
    }

    CKeyboardFocusManager focus;
    std::unique_ptr<LibraryScope> scope;
    // Owned by the fixture, although the layout manager knows it too: TearDown unregisters and
    // deletes it.
    CGUIProgressBarWithText* status = nullptr;
    std::unique_ptr<CGUILibraryContainer> panel;
};

TEST_F(CrateTreeTest, SelectionMovesSkipRowsUnderCollapsedCratesAndStopAtTheEnds) {
    // One call makes three crates, because %% separates the levels: A, B under A, and C under B.
    // Each gets a row of its own.
    gCrateManager->FindOrCreateCrate(u"A%%B%%C");
    gCrateManager->FindOrCreateCrate(u"D");
    MakePanel();
    ASSERT_EQ(RowNames(), Lists({u"A", u"B", u"C", u"D"}));
    RowNamed(u"A")->SetCollapsed(true);
    EXPECT_TRUE(RowNamed(u"B")->IsHidden());
    EXPECT_TRUE(RowNamed(u"C")->IsHidden());
    // Five rows: the three library lists, A and D. B is hidden by A, and C with it, although C's
    // own parent was not collapsed.
    EXPECT_EQ(Tree().CountVisibleRows(), 5);

    struct Step {
        const char16_t* from;
        uint32_t key;
        const char16_t* to;
    };
    // With A collapsed, Down from A must jump over B and C to D. D and "All..." are the two ends,
    // where a further step stays put; a page is longer than the five visible rows, so it goes from
    // one end straight to the other.
    for (const Step& step : {Step{u"A", kDown, u"D"}, Step{u"D", kDown, u"D"}, Step{u"D", kUp, u"A"}, Step{u"All...", kPageDown, u"D"},
                             Step{u"D", kPageUp, u"All..."}, Step{u"All...", kUp, u"All..."}}) {
        SCOPED_TRACE(step.key);
        Tree().SelectRow(RowNamed(step.from), false);
        Tree().OnKeyDown(step.key, 0, nullptr);
        EXPECT_EQ(Selected(), step.to);
    }
    // Down on the last visible row keeps it and says nothing more.
    Tree().SelectRow(RowNamed(u"D"), false);
    // Set up after SelectRow, whose own signal would otherwise be counted.
    BusSpy spy({kLibraryChildSignal});
    Tree().OnKeyDown(kDown, 0, nullptr);
    Tree().OnKeyDown(kDown, 0, nullptr);
    Tree().OnKeyDown(kDown, 0, nullptr);
    EXPECT_EQ(Selected(), u"D");
    EXPECT_EQ(spy.Count(kLibraryChildSignal), 0);
}

TEST_F(CrateTreeTest, ABurstOfCrateChangesRebuildsTheOrderOnceOnTheNextTick) {
    gCrateManager->FindOrCreateCrate(u"one");
    gCrateManager->FindOrCreateCrate(u"two");
    MakePanel();
    ASSERT_EQ(RowNames(), Lists({u"one", u"two"}));
    // The crates change places in the manager at once, but the tree's rows keep the old order
    // until a rebuild.
    gCrateManager->MoveCrateAfter(Crate(u"one"), Crate(u"two"));
    for (int i = 0; i < 10; ++i) BroadcastMessage(kChangedCrates, 0, 0);
    // The first tick after the burst still shows the old order, with the ten requests counted. The
    // tick 16 ms later brings the rows up to date and sets the count back to 0, so ten changes do
    // not cost ten rebuilds.
    Tree().RunTick(1000);
    EXPECT_EQ(RowNames(), Lists({u"one", u"two"}));
    EXPECT_EQ(Tree().GetRebuildCount(), 10);
    Tree().RunTick(1016);
    EXPECT_EQ(RowNames(), Lists({u"two", u"one"}));
    EXPECT_EQ(Tree().GetRebuildCount(), 0);
}

TEST_F(CrateTreeTest, RemovingTheSelectedRowNeverKeepsItAsTheSelection) {
    gCrateManager->FindOrCreateCrate(u"one");
    gCrateManager->FindOrCreateCrate(u"two");
    MakePanel();
    // The selection moves to the visible row above.
    Tree().SelectRow(RowNamed(u"two"), false);
    // The message carries the crate's pointer, and the row goes during the broadcast itself: the
    // selection is checked without a tick in between.
    BroadcastMessage(kRemoveCrate, reinterpret_cast<intptr_t>(Crate(u"two")), 0);
    EXPECT_EQ(Selected(), u"one");
    // From the first visible row it moves to the next one, and with no row left there is none.
    CGUILibrarySelector tree(gCrateManager);
    // These containers live on the stack and die before the tree, which is declared above them.
    // Both are therefore removed from it before the test ends.
    CLibraryContainer first, second;
    first.mKind = second.mKind = CLibraryContainer::kCrate;
    first.SetName(u"first");
    second.SetName(u"second");
    tree.AddLibraryContainer(&first, nullptr);
    tree.AddLibraryContainer(&second, nullptr);
    // The first container added to an empty tree becomes the selection without any SelectRow.
    ASSERT_EQ(tree.GetSelectedContainer(), &first);
    tree.RemoveLibraryContainer(&first);
    EXPECT_EQ(tree.GetSelectedContainer(), &second);
    tree.RemoveLibraryContainer(&second);
    EXPECT_EQ(tree.GetSelectedRow(), nullptr);
}

TEST_F(CrateTreeTest, CrateDragsMoveCratesUnderCratesButNeverASmartCrateOrACrateOntoItself) {
    gCrateManager->FindOrCreateCrate(u"A");
    gCrateManager->FindOrCreateCrate(u"B");
    gCrateManager->FindOrCreateSmartCrate(u"S");
    MakePanel();
    // Plays a whole drag: select the row, carry it over the target, drop it. The payload is
    // reference counted, so it is let go with Release and not with delete, after the drop has
    // given its answer.
    auto drag = [&](const char16_t* dragged, const char16_t* over, int32_t level) {
        Tree().SelectRow(RowNamed(dragged), false);
        auto* payload = new CGUIDragonDrop(&Tree());
        payload->mKind = CGUIDragonDrop::kLibraryLists;
        payload->AddEntry(RowNamed(dragged)->GetContainer());
        // Below the middle of the row: the probe half a row up lands on it.
        auto [x, y] = PointOf(RowNamed(over), level);
        y += Tree().RowHeight() / 2;
        Tree().OnDragOver(payload, x, y);
        const bool accepted = Tree().Drop(payload, x, y);
        payload->Release();
        return accepted;
    };
    // A smart crate dropped deep onto a crate stays at the top level.
    drag(u"S", u"A", 3);
    EXPECT_EQ(Crate(u"S")->GetParent(), nullptr);
    // A crate dropped one level in under another becomes its sub-crate.
    EXPECT_TRUE(drag(u"B", u"A", 1));
    // The full name follows the place in the tree: the crate made as "B" is now found as "A%%B".
    ASSERT_NE(Crate(u"A%%B"), nullptr);
    EXPECT_EQ(Crate(u"A%%B")->GetParent(), Crate(u"A"));
    // A crate onto itself is refused with its text.
    EXPECT_FALSE(RowNamed(u"A")->CanMoveUnder(RowNamed(u"A")));
    // The question itself puts the reason on the status bar; no drag or drop is needed for it.
    EXPECT_EQ(StatusText(), u"You can't drop a crate onto itself");
}

TEST_F(CrateTreeTest, OutsideFilesOnAnEmptyCrateAnnounceTheNewOrderOnce) {
    gCrateManager->FindOrCreateCrate(u"empty");
    MakePanel();
    // Real audio files, made before the spy is set up, so that nothing done to prepare them is
    // counted.
    const std::vector<std::u16string> paths = {MakeWav("one.wav"), MakeWav("two.wav")};
    auto* payload = new CGUIDragonDrop(nullptr);
    payload->mKind = CGUIDragonDrop::kFiles;
    for (const std::u16string& path : paths) payload->AddFile(DragonDropFile::kAudio, path);
    BusSpy spy({kReorderedCrates});
    auto [x, y] = PointOf(RowNamed(u"empty"));
    EXPECT_TRUE(Tree().Drop(payload, x, y));
    payload->Release();
    // The announcement may wait in the queue, so it is dispatched before counting. Two files in
    // one drop must give one message, not one for each file.
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kReorderedCrates), 1);
    EXPECT_EQ(Crate(u"empty")->GetCount(), 2);
}

// A press on a disc row's eject button opens its drive; when the drive cannot eject, the status bar
// says why.
TEST_F(CrateTreeTest, TheEjectButtonOfADiscRowOpensItsDriveOrSaysWhyNot) {
    CAudioCDManager manager;
    // The global points at a local object, so it is set back to null at the end of the test,
    // before the manager is destroyed.
    gAudioCDManager = &manager;
    MakePanel();
    // The disc is put in under its drive name before a CAudioCD is made for that name, so there is
    // something to read when the row appears.
    platform::InsertMemoryDisc("memory-cd-tree", std::make_shared<platform::MemoryDisc>());
    RegisterAudioCD(new CAudioCD("memory-cd-tree"));
    CGUILibrarySelectorElement* row = RowNamed(u"Audio CD");
    ASSERT_NE(row, nullptr);
    // The eject button is found from the right edge of the view, not from the end of the row's
    // name: four pixels in is on it.
    const int32_t x = Tree().GetViewRect().right - 4;
    const int32_t y = (row->GetRect().top + row->GetRect().bottom) / 2;
    EXPECT_TRUE(Tree().OnMouseDown(x, y, 0));
    // Asks the platform for the discs, not the tree, so this shows that the drive was really
    // opened and not only that the press was taken.
    const std::vector<std::string> discs = platform::ListAudioCdDiscs();
    EXPECT_EQ(std::count(discs.begin(), discs.end(), "memory-cd-tree"), 0) << "the disc was not ejected";
    EXPECT_EQ(StatusText().find(u"Error"), std::u16string::npos);

    // The disc is out: the drive, no real device, cannot eject again.
    Tree().OnMouseDown(x, y, 0);
    // The last part is the system's own text for a missing file: with the memory disc gone, the
    // name is tried as a device, and there is none.
    EXPECT_EQ(StatusText(), u"Error: Can't open the CD drive memory-cd-tree: No such file or directory");
    UnregisterAudioCD("memory-cd-tree");
    gAudioCDManager = nullptr;
}

TEST_F(CrateTreeTest, TracksDroppedOnTheITunesRowGainTheFlagAndLoseItOnALibraryRow) {
    MakePanel();
    CCrate list(u"iTunes");
    CGUISongContainer table(CGUISongContainer::kKindNumbered);
    table.SetSongList(&list);
    CLibraryContainer itunes;
    itunes.mKind = CLibraryContainer::kITunesLibrary;
    itunes.SetName(u"iTunes");
    panel->AddLibraryContainer(&itunes, &table);
    // iTunes rows take their place at the next layout.
    BroadcastMessage(kUpdateLibrarySelectorRowDimensions, 0, 0);
    // The file has to exist on disk before the song is made from its path. The same song is used
    // for both drops, so the second starts from the flag the first has set.
    CSongInfo* song = FindOrCreateSongByPath(MakeWav("song.wav"), false, false);
    ASSERT_NE(song, nullptr);
    auto dropOn = [&](const char16_t* name) {
        auto* payload = new CGUIDragonDrop(nullptr);
        payload->mKind = CGUIDragonDrop::kLibraryTracks;
        payload->AddTrack(song, song->GetPath(), nullptr, nullptr);
        auto [x, y] = PointOf(RowNamed(name));
        Tree().Drop(payload, x, y);
        payload->Release();
    };
    dropOn(u"iTunes");
    EXPECT_TRUE(song->IsFromITunes());
    dropOn(u"All...");
    EXPECT_FALSE(song->IsFromITunes());
    // The container and its table are locals, while the panel lives on until TearDown. The row
    // must go first, or the tree would keep pointers to dead objects.
    Tree().RemoveLibraryContainer(&itunes);
}

TEST_F(CrateTreeTest, TheMidiScrollRestsInTheMiddleAndRunsAtUpTo150RowsASecond) {
    // Nine crates under the three library lists make twelve rows, 0 to 11. Row 8 therefore has
    // room on both sides, and a move of three rows does not run into an end.
    for (int i = 0; i < 9; ++i) gCrateManager->FindOrCreateCrate(u"crate " + std::u16string(1, char16_t(u'a' + i)));
    MakePanel();
    Tree().SelectRow(Tree().GetRow(8), false);
    Tree().OnMidiScrollValue(0.5f);
    EXPECT_EQ(Tree().GetScrollSpeed(), 0);
    Tree().RunTick(1000);
    // Two seconds pass at speed 0 and the selection stays. This tick also sets the time the next
    // one counts from, so the tick at 3020 covers 20 ms and not the whole wait.
    Tree().RunTick(3000);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 8);
    // The bottom of the control's range is full speed towards the top of the list, a negative
    // speed. From row 8, 0.02 s at 150 rows a second is three rows, which ends on row 5.
    Tree().OnMidiScrollValue(0.0f);
    EXPECT_EQ(Tree().GetScrollSpeed(), -150);
    Tree().RunTick(3020);  // 20 ms at 150 rows a second: three rows
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 5);
    Tree().OnMidiScrollValue(1.0f);
    EXPECT_EQ(Tree().GetScrollSpeed(), 150);
}

TEST_F(CrateTreeTest, TheTreeIsALearnTargetAndALearnedControlChangeMovesItsSelection) {
    for (int i = 0; i < 9; ++i) gCrateManager->FindOrCreateCrate(u"crate " + std::u16string(1, char16_t(u'a' + i)));
    // Set up before the panel is made, because the messages of interest are sent while the tree is
    // being built.
    BusSpy spy({kRegisterGUIMIDIAssignableControl, kDeregisterGUIMIDIAssignableControl});
    MakePanel();
    // The messages carry the address of this base part, which in an object with several bases can
    // differ from the address of the object itself. The cast gives the pointer to compare with.
    auto* control = static_cast<CGUIMIDIAssignableControl*>(&Tree());
    const auto self = reinterpret_cast<intptr_t>(control);
    // The container part leaves the learn manager's list; the tree itself stays on it.
    std::vector<int32_t> own;
    for (const BusSpy::Entry& e : spy.Entries())
        if (e.p == self) own.push_back(e.id);
    ASSERT_FALSE(own.empty());
    // The tree may be registered and taken off again while it is built, so only the last message
    // about it tells whether it ended up on the list.
    EXPECT_EQ(own.back(), kRegisterGUIMIDIAssignableControl);
    EXPECT_TRUE(control->mMidiAssignable);
    auto [x, y] = PointOf(RowNamed(u"crate c"));
    CGUIMIDIAssignableControl* found = nullptr;
    EXPECT_TRUE(control->MidiControlAt(x, y, found, false));
    EXPECT_EQ(found, control) << "the tree, not a row, is learned";

    midirig::TestClock clock;
    CMIDIInputManager midi(1, u"Test Pad");
    midi.StartLearning(control, 0);
    midirig::Feed(midi, {0x90, 60, 127});  // a note and a pitch bend cannot be learned for the tree
    midirig::Feed(midi, {0xE0, 0, 0});
    midirig::Feed(midi, {0xB0, 20, 64});
    // Learning does not end with the message itself: time has to pass and Run has to be called
    // before the control is settled.
    clock.Advance(60);
    midi.Run();
    ASSERT_FALSE(midi.IsLearning());
    // 11 is the upper half of the status byte 0xB0, a control change. The note (0x90) and the
    // pitch bend (0xE0) fed before it were passed over.
    EXPECT_EQ(midi.DescribeControlMapping(control, 0).status, 11);

    Tree().SelectRow(Tree().GetRow(8), false);
    const uint32_t start = clock.Now();
    // Gives the tree a starting time, so that the next tick measures 20 ms and moves three rows,
    // from 8 to 5.
    Tree().RunTick(start);
    midirig::Feed(midi, {0xB0, 20, 0});  // all the way down: 150 rows a second up
    Tree().RunTick(start + 20);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 5);
    // A 7-bit value runs from 0 to 127 and has no exact middle (63.5), so 64 has to count as rest.
    // At full speed the 980 ms to the next tick would be 147 rows.
    midirig::Feed(midi, {0xB0, 20, 64});  // the middle rests
    Tree().RunTick(start + 1000);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 5);
    // Taken as a value, 127 would be full speed down and the next tick would leave row 5.
    midirig::Feed(midi, {0x90, 20, 127});  // a note on the same number is no value for the tree
    Tree().RunTick(start + 2000);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 5);
}

// The tree's view on the canvas, drawn.
std::vector<uint32_t> DrawnTree(CGUILibrarySelector& tree) {
    // The pixels are read after the drawing has ended, row by row over the view, so two results
    // can be compared as whole vectors.
    BeginDrawToTarget();
    tree.Draw();
    EndDrawToTarget();
    const CBigRect view = tree.GetViewRect();
    std::vector<uint32_t> pixels;
    for (int32_t y = view.top; y < view.bottom; ++y)
        for (int32_t x = view.left; x < view.right; ++x) pixels.push_back(CanvasPixel(x, y));
    return pixels;
}

TEST_F(CrateTreeTest, RowsCopiedFromTheirBitmapsShowWhatRowsDrawnAnewShow) {
    ColorManagerState colours;
    gCrateManager->FindOrCreateCrate(u"A%%B");
    gCrateManager->FindOrCreateCrate(u"Crate with a longer name");
    gCrateManager->FindOrCreateCrate(u"D");
    MakePanel();
    Tree().SelectRow(RowNamed(u"A"), false);
    const std::vector<uint32_t> before = DrawnTree(Tree());
    EXPECT_EQ(DrawnTree(Tree()), before) << "drawn again from the bitmaps";
    // What the rows are told of (focus, selection, a mark) and a colour of the profile that no row is
    // told of.
    auto change = [&] {
        Tree().SetFocused(true);
        Tree().SelectRow(RowNamed(u"D"), false);
        RowNamed(u"B")->SetMarked(true);
    };
    change();
    // No row hears of this change, so a bitmap kept from the first drawing would still show the
    // old colour. It comes before the next drawing, together with the other changes, so any stale
    // row makes the two pictures below differ.
    SetThemeColor(u"kRGBUnselectedBGOdd", u"0x203040");
    const std::vector<uint32_t> changed = DrawnTree(Tree());
    EXPECT_NE(changed, before);
    EXPECT_EQ(DrawnTree(Tree()), changed);
    // The old panel has to be gone before the new one is made: assigning over it would build the
    // second while the first was still listening to messages.
    panel.reset();
    MakePanel();
    // The theme colour is still set; only the focus, the selection and the mark belonged to the
    // old tree and have to be made again.
    change();
    EXPECT_EQ(DrawnTree(Tree()), changed) << "the same rows drawn by a tree that never drew before";
}

TEST_F(CrateTreeTest, CollapsingAlwaysAnnouncesAndOnlyListsWithSubListsCollapse) {
    gCrateManager->FindOrCreateCrate(u"lonely");
    gCrateManager->FindOrCreateCrate(u"A%%B%%C");
    MakePanel();
    // No sub-crates: stays expanded, yet the change is broadcast and posted for the drives.
    BusSpy spy({kLibrarySelectorElementExpanded, kLibrarySelectorElementCollapsed, kWriteCrateCollapsedStates});
    RowNamed(u"lonely")->SetCollapsed(true);
    EXPECT_FALSE(RowNamed(u"lonely")->IsCollapsed());
    // The same messages go out twice, at once as broadcasts and again from the queue. Hence 2 and
    // 1 here, and 4 and 2 after the dispatch. They say "expanded" because that is the state the
    // row stayed in.
    EXPECT_EQ(spy.Count(kLibrarySelectorElementExpanded), 2);
    EXPECT_EQ(spy.Count(kWriteCrateCollapsedStates), 1);
    EXPECT_EQ(spy.Count(kLibrarySelectorElementCollapsed), 0);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kLibrarySelectorElementExpanded), 4);
    EXPECT_EQ(spy.Count(kWriteCrateCollapsedStates), 2);
    // Expanding a crate leaves the rows under a collapsed sub-crate hidden.
    RowNamed(u"B")->SetCollapsed(true);
    RowNamed(u"A")->SetCollapsed(true);
    EXPECT_TRUE(RowNamed(u"B")->IsHidden());
    // B remembers that it was collapsed while its parent was closed, so opening A shows B but not
    // C.
    RowNamed(u"A")->SetCollapsed(false);
    EXPECT_FALSE(RowNamed(u"B")->IsHidden());
    EXPECT_TRUE(RowNamed(u"C")->IsHidden());
}

TEST_F(CrateTreeTest, TheITunesCollapsedSettingIsWrittenOnlyOnAChange) {
    MakePanel();
    CCrate library(u"iTunes library"), playlist(u"iTunes library%%list");
    playlist.SetParent(&library);
    CGUISongContainer libraryTable(CGUISongContainer::kKindNumbered), playlistTable(CGUISongContainer::kKindNumbered);
    libraryTable.SetSongList(&library);
    playlistTable.SetSongList(&playlist);
    CLibraryContainer libraryRow, playlistRow;
    libraryRow.mKind = CLibraryContainer::kITunesLibrary;
    libraryRow.SetName(u"iTunes");
    playlistRow.mKind = CLibraryContainer::kITunesPlaylist;
    playlistRow.SetName(u"list");
    panel->AddLibraryContainer(&libraryRow, &libraryTable);
    panel->AddLibraryContainer(&playlistRow, &playlistTable);
    CGUILibrarySelectorElement* row = RowNamed(u"iTunes");
    // Gives -1 when the setting is missing, which tells "not written" apart from a written 0.
    auto written = [] {
        uint32_t value = 99;
        return ReadSettingDword(u"Library_iTunes_Collapsed", value) ? int(value) : -1;
    };
    // Each step that must not write starts without the value, so that any write would show. Here
    // the row is already expanded, so expanding it is no change.
    DeleteSettingValue(u"Library_iTunes_Collapsed");
    row->SetCollapsed(false);
    EXPECT_EQ(written(), -1);
    row->SetCollapsed(true);
    EXPECT_EQ(written(), 1);
    // Only the stored value is deleted; the row itself is still collapsed. Collapsing it again
    // must therefore write nothing.
    DeleteSettingValue(u"Library_iTunes_Collapsed");
    row->SetCollapsed(true);
    EXPECT_EQ(written(), -1);
    row->SetCollapsed(false);
    EXPECT_EQ(written(), 0);
    // The rows' containers, tables and crates are all locals, so their rows leave the panel before
    // the test ends, the playlist before the library above it.
    Tree().RemoveLibraryContainer(&playlistRow);
    Tree().RemoveLibraryContainer(&libraryRow);
    // Takes the playlist from its parent, so that neither local crate refers to the other when
    // they are destroyed.
    playlist.SetParent(nullptr);
}

TEST_F(CrateTreeTest, RenamesRefuseSiblingNamesEmptyNamesAndTheSubCrateSeparator) {
    gCrateManager->FindOrCreateCrate(u"one");
    gCrateManager->FindOrCreateCrate(u"two");
    MakePanel();
    CGUILibrarySelectorElement* row = RowNamed(u"one");
    Tree().SelectRow(row, false);
    // Typed slashes and colons change nothing.
    row->OnDoubleClick(row->GetRect().left + 60, row->GetRect().top + 2, 0);
    ASSERT_TRUE(row->IsRenaming());
    // The caret goes behind the last letter, so a character that was let through would show as
    // "one/" and would not replace a selection.
    row->GetRenameBox()->SetSelection(3, 3);
    for (char16_t c : {u'/', u':'}) row->OnChar(c, 0, nullptr);
    EXPECT_EQ(row->GetRenameBox()->Text(), u"one");
    struct Case {
        const char16_t* typed;
        const char16_t* status;
    };
    for (const Case& c : {Case{u"two", u"A crate with this name already exists"}, Case{u"a%%b", nullptr}, Case{u"", nullptr}}) {
        row->BeginRename();
        // SetText goes round the filter for typed characters, so these names reach the check made
        // when the rename ends.
        row->GetRenameBox()->SetText(c.typed);
        row->EndRename(true);
        EXPECT_EQ(row->GetContainer()->GetName(), u"one");
        EXPECT_NE(Crate(u"one"), nullptr);
        if (c.status) {
            EXPECT_EQ(StatusText(), c.status);
        }
    }
    // Taken as a path, "a%%b" would have made a crate "a" with a sub-crate "b".
    EXPECT_EQ(Crate(u"a"), nullptr);
    // A good name is taken.
    row->BeginRename();
    row->GetRenameBox()->SetText(u"three");
    row->EndRename(true);
    EXPECT_EQ(row->GetContainer()->GetName(), u"three");
    EXPECT_NE(Crate(u"three"), nullptr);
}

// Adds the rule editor to the crate manager of the base fixture. The editor opens on a broadcast
// of kSmartCratePopup, with the crate's pointer, or with 0 for a new crate, so it has to exist
// before a test sends that message.
class SmartCrateEditorTest : public CrateTreeTest {
protected:
    void SetUp() override {
        CrateTreeTest::SetUp();
        editor = std::make_unique<CGUISmartCrateEditPopup>();
    }
    void TearDown() override {
        // Before the base takes down the canvas, the crates and the focus manager, in the reverse
        // order of SetUp.
        editor.reset();
        CrateTreeTest::TearDown();
    }
    CSmartCrate* MakeCrate(std::u16string_view name) {
        // Null when the name belongs to a crate that is not a smart one.
        return dynamic_cast<CSmartCrate*>(gCrateManager->FindOrCreateSmartCrate(name));
    }
    static std::u16string FieldOf(CGUISmartCrateRule* row) {
        std::u16string text;
        bool checked = false;
        row->GetFieldMenu()->GetItem(row->GetFieldMenu()->GetCheckedIndex(), text, checked);
        return text;
    }
    static std::u16string ComparisonOf(CGUISmartCrateRule* row) {
        std::u16string text;
        bool checked = false;
        row->GetComparisonMenu()->GetItem(row->GetComparisonMenu()->GetCheckedIndex(), text, checked);
        return text;
    }
    // The press and the release go to the editor at the button's place, not to the button, so the
    // editor's own passing on of the mouse is part of what is tried.
    void Click(CGUIButton* button) {
        const CBigRect r = button->GetRect();
        editor->OnMouseDown(r.left + 2, r.top + 2, 0);
        editor->OnMouseUp(r.left + 2, r.top + 2, 0);
    }

    std::unique_ptr<CGUISmartCrateEditPopup> editor;
};

TEST_F(SmartCrateEditorTest, ACratesRulesOpenAsRowsInOrderAndTwentyRowsAreTheMost) {
    CSmartCrate* crate = MakeCrate(u"rules");
    // Each rule takes a field number, a condition looked up by name and a value. The expectations
    // below show what the editor makes of the numbers: 7 is "artist", 15 "bpm" and 65
    // "greymarrow".
    crate->AddRule(std::make_unique<CSmartCrateStringRule>(7, GetSmartCrateCondition(u"cond_con_str"), u"Big Band"));
    crate->AddRule(std::make_unique<CSmartCrateUInt32Rule>(15, GetSmartCrateCondition(u"cond_lseq_uint"), 128));
    crate->AddRule(std::make_unique<CSmartCrateUInt32Rule>(65, GetSmartCrateCondition(u"cond_neq_bool"), 0x20));
    crate->SetMatchAll(false);
    BroadcastMessage(kSmartCratePopup, reinterpret_cast<intptr_t>(crate), 0);
    ASSERT_TRUE(editor->IsShown());
    ASSERT_EQ(editor->GetRuleCount(), 3);
    EXPECT_EQ(FieldOf(editor->GetRule(0)), u"artist");
    EXPECT_EQ(ComparisonOf(editor->GetRule(0)), u"contains");
    EXPECT_EQ(editor->GetRule(0)->GetValueBox()->Text(), u"Big Band");
    EXPECT_EQ(FieldOf(editor->GetRule(1)), u"bpm");
    EXPECT_EQ(ComparisonOf(editor->GetRule(1)), u"less than or equal to");
    EXPECT_EQ(editor->GetRule(1)->GetValueBox()->Text(), u"128");
    EXPECT_EQ(FieldOf(editor->GetRule(2)), u"greymarrow");
    EXPECT_EQ(ComparisonOf(editor->GetRule(2)), u"is not");
    // This rule is about a flag, so there is nothing to type; its value 0x20 stays out of sight.
    EXPECT_FALSE(editor->GetRule(2)->GetValueBox()->IsVisible());
    EXPECT_FALSE(editor->GetMatchAllButton()->IsOn());
    while (editor->GetRuleCount() < CGUISmartCrateEditPopup::kMaximumRules) Click(editor->GetAddRuleButton());
    // The loop has filled the editor from 3 rows to 20, and this further click must change
    // nothing.
    Click(editor->GetAddRuleButton());
    EXPECT_EQ(editor->GetRuleCount(), 20);
    editor->Close(false);
}

TEST_F(SmartCrateEditorTest, EscapeNOutsideAndCancelKeepTheCrateWhileEnterYAndSaveSaveIt) {
    CSmartCrate* crate = MakeCrate(u"kept");
    crate->AddRule(std::make_unique<CSmartCrateStringRule>(9, GetSmartCrateCondition(u"cond_is_str"), u"House"));
    struct Case {
        const char* name;
        std::function<void(CGUISmartCrateEditPopup&)> act;
        bool saves;
    };
    const Case cases[] = {
        {"escape", [](CGUISmartCrateEditPopup& e) { e.OnKeyDown(1, 0, nullptr); }, false},
        {"n", [](CGUISmartCrateEditPopup& e) { e.OnChar(u'n', 0, nullptr); }, false},
        {"outside", [](CGUISmartCrateEditPopup& e) { e.OnMouseDown(e.GetRect().left - 5, e.GetRect().top - 5, 0); }, false},
        {"cancel", [this](CGUISmartCrateEditPopup&) { Click(editor->GetCancelButton()); }, false},
        {"enter", [](CGUISmartCrateEditPopup& e) { e.OnKeyDown(28, 0, nullptr); }, true},
        {"y", [](CGUISmartCrateEditPopup& e) { e.OnChar(u'y', 0, nullptr); }, true},
        {"save", [this](CGUISmartCrateEditPopup&) { Click(editor->GetSaveButton()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscardPostedMessages();
        BroadcastMessage(kSmartCratePopup, reinterpret_cast<intptr_t>(crate), 0);
        // One row again in each case: the rows come from the crate, and the second row of the case
        // before does not linger in the editor.
        ASSERT_EQ(editor->GetRuleCount(), 1);
        // A second rule that only a save keeps.
        editor->AddRule();
        editor->GetRule(1)->ChooseField(u"genre");
        const std::string name = c.name;
        // The value must not be empty, since a text rule without text is dropped on saving. The
        // name of the case serves as well as any other.
        editor->GetRule(1)->GetValueBox()->SetText(std::u16string(name.begin(), name.end()));
        BusSpy spy({kRefreshSmartCrateDelayed});
        c.act(*editor);
        // The refresh is posted and not sent at once, so without the dispatch the saving cases
        // would count 0.
        DispatchPostedMessages();
        EXPECT_FALSE(editor->IsShown());
        EXPECT_EQ(crate->GetRuleCount(), c.saves ? 2 : 1);
        EXPECT_EQ(spy.Count(kRefreshSmartCrateDelayed), c.saves ? 1 : 0);
        // Back to one rule for the next case.
        crate->ClearRules();
        crate->AddRule(std::make_unique<CSmartCrateStringRule>(9, GetSmartCrateCondition(u"cond_is_str"), u"House"));
    }
}

TEST_F(SmartCrateEditorTest, ANewSmartCrateTakesTheLowestFreeNumber) {
    // Ordinary crates hold numbers 1 and 3, which shows that both kinds share the numbering: the
    // gap at 2 is filled before 4 is tried.
    gCrateManager->FindOrCreateCrate(u"crate 1");
    gCrateManager->FindOrCreateCrate(u"crate 3");
    BroadcastMessage(kSmartCratePopup, 0, 0);
    ASSERT_TRUE(editor->IsShown());
    // Its only row is a text rule without text: no rule.
    editor->AddRule();
    editor->GetRule(0)->ChooseField(u"artist");
    // Enter saves, and the crate is made even though no rule is left to put in it.
    editor->OnKeyDown(28, 0, nullptr);
    auto* made = dynamic_cast<CSmartCrate*>(gCrateManager->FindCrateByName(u"crate 2"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuleCount(), 0);
}

TEST_F(SmartCrateEditorTest, BpmAndYearBoxesKeepFourDigitsAndDatesAlwaysRead) {
    // A row on its own, without an editor around it: its menus, its box and the messages of the
    // box work by themselves.
    CGUISmartCrateRule row;
    // A new row asks for tracks added before today.
    EXPECT_EQ(FieldOf(&row), u"added");
    EXPECT_EQ(ComparisonOf(&row), u"before");
    EXPECT_EQ(row.GetValueBox()->Text(), FormatNowDate());

    row.ChooseField(u"bpm");
    EXPECT_EQ(row.GetValueBox()->Text(), u"100");
    // The letters are dropped, leaving 20000, and the first four digits are kept: 2000.
    row.GetValueBox()->SetText(u"2x0y0z00");
    BroadcastMessage(kEditBoxReturn, reinterpret_cast<intptr_t>(row.GetValueBox()), reinterpret_cast<intptr_t>(row.GetValueBox()));
    EXPECT_EQ(row.GetValueBox()->Text(), u"2000");
    // No return is sent this time, so MakeRule has to cut the text down itself: 20000 becomes
    // 2000. A value typed just before saving is held to the same limit.
    row.GetValueBox()->SetText(u"20000");
    std::unique_ptr<CSmartCrateRule> rule = row.MakeRule();
    auto* number = dynamic_cast<CSmartCrateUInt32Rule*>(rule.get());
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->GetValue(), 2000u);
    // A box without digits makes no rule.
    row.GetValueBox()->SetText(u"fast");
    EXPECT_EQ(row.MakeRule(), nullptr);

    row.ChooseField(u"year");
    EXPECT_EQ(row.GetValueBox()->Text(), u"2000");

    // A date that does not read, or one before 1970, becomes today's date and still makes a rule.
    row.ChooseField(u"added");
    for (const char16_t* text : {u"no date at all", u"1/1/1960", u""}) {
        row.GetValueBox()->SetText(text);
        std::unique_ptr<CSmartCrateRule> date = row.MakeRule();
        EXPECT_EQ(row.GetValueBox()->Text(), FormatNowDate());
        EXPECT_NE(dynamic_cast<CSmartCrateTimeTRule*>(date.get()), nullptr);
    }

    // Changing the field keeps the text between text fields and hides the box for the flag.
    row.ChooseField(u"artist");
    row.GetValueBox()->SetText(u"Some One");
    row.ChooseField(u"album");
    EXPECT_EQ(row.GetValueBox()->Text(), u"Some One");
    row.ChooseField(u"greymarrow");
    EXPECT_FALSE(row.GetValueBox()->IsVisible());
}

TEST_F(SmartCrateEditorTest, ACrateThatGoesWhileTheEditorIsOpenIsNotWrittenThrough) {
    CSmartCrate* crate = MakeCrate(u"going");
    BroadcastMessage(kSmartCratePopup, reinterpret_cast<intptr_t>(crate), 0);
    ASSERT_EQ(editor->GetCrate(), crate);
    // From here the editor's crate is a dead object, and closing with saving on must not touch it.
    gCrateManager->DeleteCrate(crate);
    BusSpy spy({kRefreshSmartCrateDelayed});
    editor->Close(true);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kRefreshSmartCrateDelayed), 0);
    // Nor may the editor take the loss for a new crate: that would have been given the lowest free
    // number, 1.
    EXPECT_EQ(gCrateManager->FindCrateByName(u"crate 1"), nullptr);
}

}  // namespace
