// The library control: a controller's library buttons and knobs sent through the UserIO hub onto the
// program's own library panel, with crates of the real crate manager as the lists it shows. The
// central controller, the decks and their song-load control come from the controller rig; the clock
// stands still unless a test moves it.
#include "../library/LibraryScope.h"
#include "../support/BusSpy.h"
#include "OutputValues.h"
#include "ScratchRig.h"

#include "MessageIds.h"
#include "control/UserIOLibraryControl.h"
#include "gui/GUIButton.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUISongContainer.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/EntryDataTable.h"
#include "media/EntryData.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::atomic<uint32_t> gClock{50000};
uint32_t TestClock() { return gClock.load(); }

constexpr const char* kLibraryLayout = R"(
    <CGUIButton id="Browse Button"/><CGUIButton id="Import Button"/><CGUIButton id="Recently Played Button"/>
    <CGUIButton id="Prepare Button"/><CGUILibraryContainer id="Main Library"/>)";

bool Send(int32_t id, int32_t value, int32_t deck = 0, int32_t property = 0) {
    return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, property), false);
}
bool Click(int32_t id, int32_t deck = 0, int32_t property = 0) {
    const bool handled = Send(id, 1, deck, property);
    Send(id, 0, deck, property);
    return handled;
}

class LibraryControlTest : public ScratchRig {
protected:
    LibraryControlTest() : ScratchRig(kLibraryLayout) {}
    explicit LibraryControlTest(std::string layout) : ScratchRig(std::move(layout)) {}

    void SetUp() override {
        gClock = 50000;
        platform::SetMillisecondClockForTesting(&TestClock);
        gKeyboardFocusManager = new CKeyboardFocusManager;
        mLibrary = std::make_unique<LibraryScope>(LibraryScope::TestFolder());
        ScratchRig::SetUp();
        mPanel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    }
    void TearDown() override {
        gDeckManager->EjectAllDecks();
        DispatchPostedMessages();
        ScratchRig::TearDown();
        mLibrary.reset();
        delete gKeyboardFocusManager;
        gKeyboardFocusManager = nullptr;
        std::filesystem::remove_all(LibraryScope::TestFolder());
        platform::SetMillisecondClockForTesting(nullptr);
    }

    // A crate of songs whose titles and albums are given, shown by the panel and with the keys on its
    // table; the table is up to date and its first row selected.
    CGUISongContainer* ShowCrate(const std::u16string& name, const std::vector<std::pair<std::u16string, std::u16string>>& songs,
                                 bool files = false) {
        CCrate* crate = gCrateManager->FindOrCreateCrate(name);
        EXPECT_NE(crate, nullptr);
        if (!crate) return nullptr;
        DispatchPostedMessages();
        int32_t n = 0;
        for (const auto& [title, album] : songs) {
            CSongInfo* song = Song(std::string(name.begin(), name.end()) + std::to_string(n++) + ".wav", !files);
            song->SetTitle(title);
            song->SetAlbum(album);
            crate->Lock();
            crate->AddSong(song, false);
            crate->Unlock();
        }
        CGUISongContainer* table = mPanel->FindCrateTable(crate);
        EXPECT_NE(table, nullptr);
        if (!table) return nullptr;
        EXPECT_TRUE(mPanel->GetLibrarySelector()->SelectRowByName(name));
        mPanel->ShowSelectedContainer();
        table->GetModel()->EnsureColumn(kFieldAlbum);
        table->Update();
        table->Update();
        table->SelectIndex(0);
        mPanel->FocusTrackList();
        EXPECT_EQ(mPanel->GetFocusedTable(), table);
        DispatchPostedMessages();
        return table;
    }
    static std::vector<std::u16string> Titles(CGUISongContainer* table) {
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : table->GetDisplayedRows()) {
            const char16_t* title = row->GetEntry()->GetFieldText(kFieldTitle);
            titles.push_back(title ? title : u"");
        }
        return titles;
    }
    CCrate* TrackStack() { return gCrateManager->GetTrackStack(); }
    int32_t StackCount() {
        CCrate* stack = TrackStack();
        stack->Lock();
        const int32_t count = stack->GetCount();
        stack->Unlock();
        return count;
    }

    std::unique_ptr<LibraryScope> mLibrary;
    CGUILibraryContainer* mPanel = nullptr;
};

// The scroll of a controller's encoder: steps closer together than 70 ms move more rows, a clock that
// steps back or wraps counts as a slow step.
TEST_F(LibraryControlTest, ScrollStepsCloserThanSeventyMillisecondsMoveMoreRows) {
    struct Case {
        uint32_t elapsed;
        int32_t factor;
    };
    for (const Case& c : {Case{0, 7}, Case{20, 5}, Case{59, 1}, Case{60, 1}, Case{69, 1}, Case{70, 1}, Case{5000, 1},
                          Case{static_cast<uint32_t>(-20), 1}, Case{UINT32_MAX, 1}}) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(CUserIOLibraryControl::ScrollFactor(c.elapsed), c.factor);
    }

    ASSERT_NE(mPanel, nullptr);
    std::vector<std::pair<std::u16string, std::u16string>> songs;
    for (char16_t c = u'a'; c <= u'l'; ++c) songs.push_back({std::u16string(1, c), u""});
    CGUISongContainer* table = ShowCrate(u"many", songs);
    ASSERT_NE(table, nullptr);
    BusSpy scrolls({kScrollFocusedContainer});
    // An encoder's steps, as a MIDI control of range 127 sends them.
    const auto scroll = [](int32_t value) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(kNavigationScroll, kDefaultDecks, 0, value, 0);
        message->range = 127;
        SendUserIOMessage(kNavigationScroll, message, false);
        DispatchPostedMessages();
    };
    gClock += 1000;
    scroll(1);
    EXPECT_EQ(table->GetCurrentIndex(), 1);
    gClock += 20;
    scroll(1);
    EXPECT_EQ(table->GetCurrentIndex(), 6) << "the second step 20 ms later moves five rows";
    gClock += 60;
    scroll(127);  // one step back
    EXPECT_EQ(table->GetCurrentIndex(), 5);
    gClock -= 30;  // the clock stepped back
    scroll(1);
    EXPECT_EQ(table->GetCurrentIndex(), 6);
    std::vector<intptr_t> posted;
    for (const BusSpy::Entry& e : scrolls.Entries()) posted.push_back(e.p);
    EXPECT_EQ(posted, (std::vector<intptr_t>{1, 5, -1, 1}));
}

// Push: on the track list it loads the selected row on the deck the message names (and the load
// lamp goes out again); on the crate tree it hands the keys to the track list.
TEST_F(LibraryControlTest, PushLoadsTheSelectedRowOnTheMessagesDeckOrStepsFromTheTreeIntoTheList) {
    ASSERT_NE(mPanel, nullptr);
    CGUISongContainer* table = ShowCrate(u"set", {{u"one", u""}, {u"two", u""}, {u"three", u""}}, true);
    ASSERT_NE(table, nullptr);
    OutputValues lamps({kLoadTrack}, 1);

    table->SelectIndex(2);
    CSongInfo* chosen = table->GetCurrentSongInfo();
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(Click(kNavigationPush, 1));
    EXPECT_EQ(gDeckManager->GetSong(1), chosen);
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    EXPECT_EQ(lamps.Int(kLoadTrack), 0);

    mPanel->FocusLibrarySelector();
    ASSERT_EQ(mPanel->GetFocusedTable(), nullptr);
    EXPECT_TRUE(Click(kNavigationPush, 0));
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr) << "a crate row loads nothing";
    EXPECT_EQ(mPanel->GetFocusedTable(), table);
}

// Back and forward move the keys between the crate tree and the track list, as the panel's own keys do.
TEST_F(LibraryControlTest, BackAndForwardMoveTheKeysBetweenTheCrateTreeAndTheTrackList) {
    ASSERT_NE(mPanel, nullptr);
    CGUISongContainer* table = ShowCrate(u"walk", {{u"one", u""}});
    ASSERT_NE(table, nullptr);
    Click(kNavigationBack);
    EXPECT_TRUE(IsKeyboardFocusElement(mPanel->GetLibrarySelector()));
    EXPECT_EQ(mPanel->GetFocusedTable(), nullptr);
    Click(kNavigationForward);
    EXPECT_EQ(mPanel->GetFocusedTable(), table);
}

// The fixed sorts sort the focused table by their field and end a running cue point mode; the
// rotating sort steps through the sortable columns in the table's order, going round.
TEST_F(LibraryControlTest, SortsByTheirFieldEndTheCuePointModeAndRotateRoundTheSortableColumns) {
    ASSERT_NE(mPanel, nullptr);
    CGUISongContainer* table = ShowCrate(u"albums", {{u"a", u"Zulu"}, {u"b", u"Alpha"}, {u"c", u"Mike"}});
    ASSERT_NE(table, nullptr);
    CEntryDataTable& model = *table->GetModel();
    OutputValues cueMode({kCuePointMode}, 0);
    BroadcastMessage(kGlobalSetCuePointMode, 1, 0);
    ASSERT_EQ(cueMode.Int(kCuePointMode), 1);

    Click(kSortByAlbum);
    EXPECT_EQ(model.GetSortColumn(), kFieldAlbum);
    EXPECT_EQ(Titles(table), (std::vector<std::u16string>{u"b", u"c", u"a"}));
    EXPECT_EQ(cueMode.Int(kCuePointMode), 0);
    // Pressed again it keeps its direction; the title sort puts the titles in order.
    Click(kSortByAlbum);
    EXPECT_FALSE(model.IsSortReversed());
    Click(kSortBySongTitle);
    EXPECT_EQ(Titles(table), (std::vector<std::u16string>{u"a", u"b", u"c"}));

    // The columns in order: status, colour, title, album, length, comment (length and the first two
    // are not sortable).
    model.RemoveAllColumns();
    for (int32_t field : {kFieldStatus, kFieldColour, kFieldTitle, kFieldAlbum, kFieldLength, kFieldComment})
        model.AddColumn(field, 0, false);
    struct Case {
        int32_t from, id, to;
    };
    for (const Case& c : {Case{kFieldComment, kPioneerSortRotateFwd, kFieldTitle},
                          Case{kFieldTitle, kPioneerSortRotateFwd, kFieldAlbum},
                          Case{kFieldAlbum, kPioneerSortRotateFwd, kFieldComment},
                          Case{kFieldTitle, kPioneerSortRotateRev, kFieldComment},
                          Case{kFieldComment, kPioneerSortRotateRev, kFieldAlbum}}) {
        SCOPED_TRACE(c.from);
        model.SetSortColumn(c.from);
        Click(c.id);
        EXPECT_EQ(model.GetSortColumn(), c.to);
    }
    EXPECT_EQ(CUserIOLibraryControl::RotateSortColumn({kFieldStatus, kFieldLength}, kFieldLength, true), kFieldLength);
    EXPECT_EQ(CUserIOLibraryControl::RotateSortColumn({kFieldAlbum}, kFieldAlbum, true), kFieldAlbum);
    EXPECT_EQ(CUserIOLibraryControl::RotateSortColumn({kFieldLength, kFieldAlbum, kFieldKey}, 0, false), kFieldKey);
}

// A sort whose focused table went away sorts nothing and touches no table that is gone.
TEST_F(LibraryControlTest, ASortAfterTheFocusedTableWentAwayIsSkipped) {
    ASSERT_NE(mPanel, nullptr);
    CGUISongContainer* table = ShowCrate(u"gone", {{u"b", u""}, {u"a", u""}});
    ASSERT_NE(table, nullptr);
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"gone");
    gCrateManager->DeleteCrate(crate);
    DispatchPostedMessages();
    ASSERT_EQ(mPanel->FindCrateTable(crate), nullptr);
    for (int32_t id : {kSortByAlbum, kSortRotate, kPioneerSortRotateFwd, kPioneerSortRotateRev, kAddToPrepare}) Click(id);
    SendUserIOMessage(kSelectStartingWith, NewUserIOStringMessage(kSelectStartingWith, 0, u"a"), false);
    EXPECT_EQ(StackCount(), 0);
}

// Each press of the area button walks the areas: files → closed, browse → Track Stack → history →
// closed → files.
TEST_F(LibraryControlTest, TheAreaButtonWalksFilesBrowsePrepareAndHistory) {
    ASSERT_NE(mPanel, nullptr);
    mPanel->SetFilesPanelOpen(true);
    Click(kLibraryArea);
    EXPECT_FALSE(mPanel->IsFilesPanelOpen());
    gLayoutManager->SetButtonState(u"Browse Button", true);
    struct Step {
        bool files, prepare, history;
    };
    for (const Step& expected : {Step{false, true, false}, Step{false, false, true}, Step{false, false, false},
                                 Step{true, false, false}, Step{false, false, false}}) {
        Click(kLibraryArea);
        EXPECT_EQ(mPanel->IsFilesPanelOpen(), expected.files);
        EXPECT_EQ(mPanel->IsPreparePanelOpen(), expected.prepare);
        EXPECT_EQ(mPanel->IsHistoryPanelOpen(), expected.history);
        EXPECT_FALSE(On(u"Browse Button"));
    }
}

// Add to prepare: the selected tracks of the focused list, or the whole list while the crate tree
// has the keys (never the Track Stack into itself); the "Prepare Button" flashes when any went in.
TEST_F(LibraryControlTest, AddToPrepareTakesTheSelectionOrTheWholeListAndFlashesThePrepareButton) {
    ASSERT_NE(mPanel, nullptr);
    CGUISongContainer* table = ShowCrate(u"next", {{u"one", u""}, {u"two", u""}, {u"three", u""}});
    ASSERT_NE(table, nullptr);
    auto* prepare = Button(u"Prepare Button");
    ASSERT_NE(prepare, nullptr);

    Click(kAddToPrepare);
    EXPECT_EQ(StackCount(), 1);
    EXPECT_EQ(prepare->mBlinkCount, 2);
    prepare->mBlinkCount = 0;
    Click(kAddToPrepare);
    EXPECT_EQ(StackCount(), 1) << "the song is in the Track Stack already";
    EXPECT_EQ(prepare->mBlinkCount, 0);

    // The crate tree has the keys: the whole list goes in, the flash by the button's state.
    struct Case {
        const char16_t* crate;
        bool on;
        int32_t stack, flash;
    };
    for (const Case& c : {Case{u"next", false, 3, 2}, Case{u"later", true, 5, 4}}) {
        SCOPED_TRACE(c.on);
        if (std::u16string_view(c.crate) != u"next") {
            ASSERT_NE(ShowCrate(c.crate, {{u"four", u""}, {u"five", u""}}), nullptr);
        }
        mPanel->FocusLibrarySelector();
        prepare->SetOn(c.on);
        prepare->mBlinkCount = 0;
        Click(kAddToPrepare);
        EXPECT_EQ(StackCount(), c.stack);
        EXPECT_EQ(prepare->mBlinkCount, c.flash);
    }

    // The Track Stack opened by its tab, its own list shown and the tree focused: nothing more.
    prepare->SetOn(false);
    prepare->mBlinkCount = 0;
    Click(kPrepareTab);
    EXPECT_TRUE(mPanel->IsPreparePanelOpen());
    EXPECT_TRUE(On(u"Prepare Button"));
    mPanel->SetSelectedTable(mPanel->GetPrepareTable());
    mPanel->FocusLibrarySelector();
    Click(kAddToPrepare);
    EXPECT_EQ(prepare->mBlinkCount, 0);
    mPanel->SetSelectedTable(nullptr);
    Click(kPrepareTab);
    EXPECT_FALSE(mPanel->IsPreparePanelOpen());
}

// The held up and down buttons: the panel repeats the held direction until its own release.
TEST_F(LibraryControlTest, AHeldDirectionRepeatsUntilItsOwnRelease) {
    ASSERT_NE(mPanel, nullptr);
    BusSpy moves({kMidi_Library_Down, kMidi_Library_Up});
    Send(kNavigationDown, 1);
    DispatchPostedMessages();
    EXPECT_TRUE(mPanel->IsRepeatActive());
    EXPECT_EQ(moves.Ids(), (std::vector<int32_t>{kMidi_Library_Down}));
    Send(kNavigationUp, 0);
    EXPECT_TRUE(mPanel->IsRepeatActive()) << "the other direction's release changes nothing";
    Send(kNavigationDown, 0);
    EXPECT_FALSE(mPanel->IsRepeatActive());
}

// The tab and layout outputs follow the panel; the layout mode input sets the panel's mode.
TEST_F(LibraryControlTest, TheTabAndLayoutLampsFollowThePanel) {
    ASSERT_NE(mPanel, nullptr);
    OutputValues lamps({kFilesTab, kCratesTab, kPrepareTab, kHistoryTab, kBrowseTab}, 0);
    CGUISongContainer* table = ShowCrate(u"lamps", {{u"one", u""}});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(lamps.Int(kCratesTab), 0) << "the track list has the keys";
    mPanel->FocusLibrarySelector();
    EXPECT_EQ(lamps.Int(kCratesTab), 1);
    EXPECT_EQ(lamps.Int(kFilesTab), 0);
    mPanel->SetFilesPanelOpen(true);
    EXPECT_EQ(lamps.Int(kFilesTab), 1);
    EXPECT_EQ(lamps.Int(kCratesTab), 0);
    mPanel->SetHistoryPanelOpen(true);
    EXPECT_EQ(lamps.Int(kFilesTab), 0);
    EXPECT_EQ(lamps.Int(kHistoryTab), 1);
    mPanel->SetHistoryPanelOpen(false);
    gLayoutManager->SetButtonState(u"Browse Button", true);
    EXPECT_EQ(lamps.Int(kBrowseTab), 1);
    EXPECT_EQ(lamps.Int(kCratesTab), 0);

    // One lamp per layout mode, as a controller's mode buttons show them.
    std::vector<std::unique_ptr<OutputValues>> modeLamps;
    for (int32_t p = 0; p < 5; ++p) {
        auto lamp = std::make_unique<OutputValues>(std::initializer_list<int32_t>{}, 0);
        lamp->mUserIOProperty = p;
        SubscribeUserIOOutput(kLibraryLayoutMode, lamp.get(), 0, kDefaultDecks);
        modeLamps.push_back(std::move(lamp));
    }
    BusSpy changed({kChangedLibraryLayoutMode});
    for (int32_t mode : {3, 1, 0}) {
        SCOPED_TRACE(mode);
        Send(kLibraryLayoutMode, 1, 0, mode);
        DispatchPostedMessages();
        EXPECT_EQ(mPanel->GetLayoutModeManager().GetLayoutMode(), mode);
        EXPECT_EQ(changed.LastP(kChangedLibraryLayoutMode), mode);
        for (int32_t p = 0; p < 5; ++p) EXPECT_EQ(modeLamps[static_cast<size_t>(p)]->Int(kLibraryLayoutMode), p == mode ? 1 : 0) << p;
    }
    for (auto& lamp : modeLamps) UnsubscribeUserIOOutput(kLibraryLayoutMode, lamp.get(), 0, kDefaultDecks);
}

// Without a library panel every library input is skipped and every lamp stays dark.
class LibraryControlWithoutPanelTest : public LibraryControlTest {
protected:
    LibraryControlWithoutPanelTest() : LibraryControlTest(R"(<CGUIButton id="Prepare Button"/>)") {}
    void SetUp() override {
        LibraryControlTest::SetUp();
        // The layout manager makes its panel whatever the layout says: here nobody finds it.
        gLayoutManager->UnregisterElement(gLayoutManager->GetLibraryPanel());
        mPanel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    }
};

TEST_F(LibraryControlWithoutPanelTest, EveryLibraryInputIsSkippedWithoutACrash) {
    ASSERT_EQ(mPanel, nullptr);
    OutputValues lamps({kFilesTab, kBrowseTab, kPrepareTab, kHistoryTab, kCratesTab, kLibraryLayoutMode}, 0);
    for (int32_t id : {kLibraryArea, kNavigationTab, kNavigationUp, kNavigationDown, kNavigationLeft, kNavigationRight,
                       kNavigationForward, kNavigationBack, kNavigationPush, kNavigationScroll, kBrowseKnob,
                       kSuperTabGeneric, kSuperAntiTabGeneric, kSortByBPM, kSortBySongTitle, kSortByArtist, kSortByAlbum,
                       kSortByCrateOrder, kSortRotate, kPioneerSortRotateFwd, kPioneerSortRotateRev, kAddToPrepare,
                       kPrepareTab, kLibraryLayoutMode}) {
        SCOPED_TRACE(id);
        Click(id);
        DispatchPostedMessages();
    }
    SendUserIOMessage(kSelectStartingWith, NewUserIOStringMessage(kSelectStartingWith, 0, u"a"), false);
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    EXPECT_EQ(Button(u"Prepare Button")->mBlinkCount, 0);
    for (int32_t id : {kFilesTab, kBrowseTab, kPrepareTab, kHistoryTab, kCratesTab, kLibraryLayoutMode})
        EXPECT_EQ(lamps.Int(id), 0) << id;
}

}  // namespace
