// The load, eject, previous and next, instant-double and continuous-mode buttons of the decks,
// pressed through the UserIO hub as the window's buttons, the keys and a controller's send them. The
// central controller, the four decks and WAV songs made by sox come from the controller rig; the
// library's list is the rig's list navigator, and the library panel is the layout manager's own
// "Main Library" with the parts a test gives it. The test's clock stands still unless the test moves it.
#include "../deck/DeckEndToEnd.h"
#include "../gui/ColorManagerState.h"
#include "../gui/ControlFixture.h"
#include "BuiltInWindow.h"
#include "MessageIds.h"
#include "OutputValues.h"
#include "ScratchRig.h"
#include "control/UserIOSongLoadController.h"
#include "core/LayoutMode.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUIFinderElement.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongReviewManager.h"
#include "gui/library/GUISongContainer.h"
#include "library/ArraySongList.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace {

constexpr double kSongSeconds = 12.0;
constexpr double kBlockSeconds = 32.0 / 44100.0;

std::atomic<uint32_t> gClock{30000};
uint32_t TestClock() { return gClock.load(); }

// The song-load lamps of one deck.
class DeckOutputs : public OutputValues {
public:
    explicit DeckOutputs(int32_t deck)
        : OutputValues({kLoadTrack, kLoadTrackAlwaysOn, kSongLoaded, kContinuousMode, kEjectTrack, kPrevTrack, kNextTrack},
                       deck) {}
};

// An element that can hold the keyboard focus.
class Focusable : public CGUIElement {
public:
    Focusable() { AttachToContainer(nullptr); }
};

// A keyboard focus ring in place for as long as the object lives.
class FocusRing {
public:
    FocusRing() { gKeyboardFocusManager = &mRing; }
    ~FocusRing() { gKeyboardFocusManager = nullptr; }
    FocusRing(const FocusRing&) = delete;
    FocusRing& operator=(const FocusRing&) = delete;
    // The element joins the ring and takes the focus.
    void Focus(CGUIElement* element) {
        mRing.AddItem(element, true);
        mRing.FocusElement(element);
    }

private:
    CKeyboardFocusManager mRing;
};

// The parts a test gives the layout manager's library panel, taken back when the object goes.
class LibraryParts {
public:
    LibraryParts() : mPanel(dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"))) {}
    ~LibraryParts() {
        if (!mPanel) return;
        mPanel->SetSelectedTable(nullptr);
        mPanel->SetHistorySelection(u"");
    }
    LibraryParts(const LibraryParts&) = delete;
    LibraryParts& operator=(const LibraryParts&) = delete;
    CGUILibraryContainer* operator->() const { return mPanel; }
    explicit operator bool() const { return mPanel != nullptr; }

private:
    CGUILibraryContainer* mPanel;
};

class SongLoadControllerTest : public ScratchRig {
protected:
    SongLoadControllerTest() : ScratchRig(R"(<CGUIButton id="Play from First Marker Button"/>)") {}

    void SetUp() override {
        platform::SetMillisecondClockForTesting(&TestClock);
        ScratchRig::SetUp();
        gDeckManager->mSongListNavigator = &mList;
        SetCurrentLayoutMode(kConnectedMode - kConnectedMode);
        mList.mSongs = {Song("first.wav", false, kSongSeconds), Song("second.wav", false, kSongSeconds),
                        Song("third.wav", false, kSongSeconds)};
    }
    void TearDown() override {
        gDeckManager->mSongListNavigator = nullptr;
        ScratchRig::TearDown();
        platform::SetMillisecondClockForTesting(nullptr);
    }

    static bool Press(int32_t id, int32_t deck, bool down) {
        return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, down ? 1 : 0, 0), false);
    }
    static bool Click(int32_t id, int32_t deck) {
        const bool handled = Press(id, deck, true);
        Press(id, deck, false);
        return handled;
    }
    // Deck A holds the list's second song, at the position, moving backwards or standing still.
    void PlaceSecondSong(double seconds, bool backwards) {
        gDeckManager->LoadSong(0, mList.mSongs[1], &mList, true, nullptr);
        CTurntableDecoder& engine = Engine(0);
        if (backwards) {
            engine.SetInternalSpeed(-1.0);
            engine.Play();
            decktest::RenderBlocks(engine, 1);
            ASSERT_LT(engine.GetSpeed(), 0.0);
        }
        engine.SeekSeconds(seconds, false, false);
    }
    int32_t SongIndexOnDeck(int32_t deck) {
        for (size_t i = 0; i < mList.mSongs.size(); ++i)
            if (gDeckManager->GetSong(deck) == mList.mSongs[i]) return static_cast<int32_t>(i);
        return -1;
    }
    // Where the deck stands after one more block at its speed. A song's first load has its reader's
    // thread read the stream's format; until then the engine is not bound to it and a reverse load
    // waits, so the block is rendered once the song is ready (as the audio thread would, a few
    // blocks later).
    double PositionAfterABlock() {
        testfiles::WaitUntil(
            [&] {
                const CSongInfo* song = Engine(0).mSong.load();
                return !song || song->mStreamReady.load();
            },
            std::chrono::seconds(20));
        decktest::RenderBlocks(Engine(0), 1);
        return Engine(0).GetPositionSeconds();
    }

    FakeList mList;
};

}  // namespace

// Previous returns to the start of a song well under way and loads the song before only within
// its first second; a deck moving backwards always gets the song before, placed at its end so that
// it goes on backwards through it.
TEST_F(SongLoadControllerTest, PreviousRewindsASongUnderWayAndLoadsTheOneBeforeWithinItsFirstSecond) {
    struct Case {
        const char* name;
        double position;
        bool backwards;
        int32_t song;     // the list's song on the deck afterwards
        double expected;  // the position one block later; negative: where the load left it
    };
    for (const Case& test : {Case{"five seconds in", 5.0, false, 1, 0.0}, Case{"half a second in", 0.5, false, 0, -1.0},
                             Case{"backwards five seconds in", 5.0, true, 0, kSongSeconds - kBlockSeconds}}) {
        SCOPED_TRACE(test.name);
        PlaceSecondSong(test.position, test.backwards);
        EXPECT_TRUE(Click(kPrevTrack, 0));
        EXPECT_EQ(SongIndexOnDeck(0), test.song);
        if (test.expected >= 0.0) {
            EXPECT_NEAR(PositionAfterABlock(), test.expected, 1e-3);
        }
        Engine(0).SetInternalSpeed(1.0);
        Engine(0).Pause();
    }
}

// Next loads the next song and starts it from its beginning, or from its first cue when the decks
// start there. A deck moving backwards loads the next song only within the last second of its own
// and goes on backwards from the new song's end; earlier it goes back to the end of its own song.
TEST_F(SongLoadControllerTest, NextLoadsTheNextSongAndOnABackwardsDeckOnlyInItsLastSecond) {
    CSongInfo* third = mList.mSongs[2];
    third->SetCuePoint(3000, 0xCC0000, 0, 0);
    struct Case {
        const char* name;
        double position;
        bool backwards;
        bool firstMarker;
        int32_t song;
        double expected;  // the position one block later
    };
    for (const Case& test : {Case{"forward", 5.0, false, false, 2, 0.0},
                             Case{"forward, starting at the first cue", 5.0, false, true, 2, 3.0},
                             Case{"backwards ten seconds before the end", 2.0, true, false, 1, kSongSeconds - kBlockSeconds},
                             Case{"backwards in the last second", 11.5, true, false, 2, kSongSeconds - kBlockSeconds}}) {
        SCOPED_TRACE(test.name);
        gLayoutManager->SetButtonState(u"Play from First Marker Button", test.firstMarker);
        gDeckManager->SetPlayFromFirstCueAllDecks(test.firstMarker);
        PlaceSecondSong(test.position, test.backwards);
        EXPECT_TRUE(Click(kNextTrack, 0));
        EXPECT_EQ(SongIndexOnDeck(0), test.song);
        EXPECT_NEAR(PositionAfterABlock(), test.expected, 1e-3);
        Engine(0).SetInternalSpeed(1.0);
        Engine(0).Pause();
    }
}

// A deck locked while it plays keeps its song and place on previous and next while a controller is
// connected; without one (the stand-alone player) both act.
TEST_F(SongLoadControllerTest, ALockedPlayingDeckRefusesPreviousAndNextWhileAControllerIsConnected) {
    gDeckManager->mLockPlayingDeck = 1;
    PlaceSecondSong(5.0, false);
    Engine(0).Play();
    decktest::RenderBlocks(Engine(0), 1);
    ASSERT_TRUE(gDeckManager->IsDeckLockedWhilePlaying(0));
    for (int32_t id : {kPrevTrack, kNextTrack}) {
        EXPECT_TRUE(Click(id, 0));
        EXPECT_EQ(SongIndexOnDeck(0), 1);
        EXPECT_GT(Engine(0).GetPositionSeconds(), 5.0);
    }
    SetCurrentLayoutMode(kDisconnectedMode - kConnectedMode);
    Click(kPrevTrack, 0);
    EXPECT_EQ(SongIndexOnDeck(0), 1);
    EXPECT_EQ(Engine(0).GetPositionSeconds(), 0.0);
    Click(kNextTrack, 0);
    EXPECT_EQ(SongIndexOnDeck(0), 2);
}

// A load button loads the current row of the library's track table while the table holds the
// keyboard focus, and the table becomes the deck's list; the load lamp flashes for a second after
// every press, also one that found nothing to load.
TEST_F(SongLoadControllerTest, LoadPutsTheFocusedTablesCurrentRowOnTheDeckAndFlashesTheLamp) {
    FocusRing focus;
    LibraryParts library;
    ASSERT_TRUE(library);
    CArraySongList songs;
    for (CSongInfo* song : mList.mSongs) songs.AddSong(song, false);
    CGUISongContainer table;
    table.AttachToContainer(nullptr);
    table.SetSongList(&songs);
    table.Update();
    table.SelectSong(mList.mSongs[2]);
    library->SetSelectedTable(&table);
    Focusable elsewhere;
    DeckOutputs lamps(1);
    EXPECT_EQ(lamps.Int(kLoadTrackAlwaysOn), 1);

    // Not focused: nothing loads, but the lamp flashes.
    focus.Focus(&elsewhere);
    EXPECT_FALSE(Press(kLoadTrack, 1, true));
    EXPECT_EQ(lamps.Int(kLoadTrack), 1);
    Press(kLoadTrack, 1, false);
    EXPECT_EQ(lamps.Int(kLoadTrack), 0);
    EXPECT_EQ(gDeckManager->GetSong(1), nullptr);
    EXPECT_EQ(lamps.Int(kLoadTrackAlwaysOn), 2);
    gClock += CUserIOSongLoadController::kLoadFlashMs;
    EXPECT_EQ(lamps.Int(kLoadTrackAlwaysOn), 1);

    focus.Focus(&table);
    EXPECT_TRUE(Click(kLoadTrack, 1));
    EXPECT_EQ(gDeckManager->GetSong(1), mList.mSongs[2]);
    EXPECT_EQ(gDeckManager->GetDeck(1)->GetSourceList(), &table);
    EXPECT_EQ(lamps.Int(kSongLoaded), 1);
    gClock += CUserIOSongLoadController::kLoadFlashMs - 1;
    EXPECT_EQ(lamps.Int(kLoadTrackAlwaysOn), 2);
    // Without a current row nothing loads.
    songs.Clear();
    table.Update();
    EXPECT_FALSE(Click(kLoadTrack, 0));
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
}

// With the file browser's page focused a load takes its current file (found in the library or
// added to it), also one whose name is not UTF-8, and a folder loads nothing; with the history
// focused it takes the library's song of the history's selected entry.
TEST_F(SongLoadControllerTest, LoadTakesTheFileBrowsersSelectedFileOrTheHistorysSelectedEntry) {
    FocusRing focus;
    CDatabaseManager database;
    gDatabaseManager = &database;
    LibraryParts library;
    ASSERT_TRUE(library);
    CSongInfo* first = mList.mSongs[0];
    database.AddSong(first);
    // A drive over the songs' folder, with a copy of the second song under a name of bytes that are
    // not UTF-8.
    const std::string folder = platform::FileNameToUtf8(mList.mSongs[1]->GetPath().substr(0, mList.mSongs[1]->GetPath().rfind(u'/')));
    const std::string oddName = folder + "/odd \xe9\xff.wav";
    std::filesystem::copy_file(platform::FileNameToUtf8(mList.mSongs[1]->GetPath()), oddName);
    CGUIFinder& finder = *library->GetFinder();
    // Files mode: the browser and its columns show.
    finder.SetVisible(true);
    auto drive = std::make_unique<CDriveContainer>(9, platform::FileNameFromUtf8(folder) + u"/", u"songs");
    BroadcastMessage(kAddDrive, reinterpret_cast<intptr_t>(drive.get()), 0);
    CFinderNode* root = finder.GetTree(0).NodeAt(0);
    while (root && root->kind != CFinderNode::kDrive) root = root->next;
    ASSERT_NE(root, nullptr);
    // The drive's row in the first column, then a file of it in the second.
    auto choose = [&](int32_t column, CFinderNode* node) {
        finder.GetTree(column).Select(node, true, true);
        finder.TrimColumns(column);
        CGUIFinderElement* page = library->GetFinderPage();
        page->AttachToContainer(nullptr);
        focus.Focus(page);
    };
    auto file = [&](const std::string& path) {
        CFinderNode* node = root->firstChild;
        while (node && node->path != platform::FileNameFromUtf8(path)) node = node->next;
        return node;
    };
    choose(0, root);  // a folder
    EXPECT_FALSE(Click(kLoadTrack, 0));
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    for (const std::string& path : {platform::FileNameToUtf8(mList.mSongs[1]->GetPath()), oddName}) {
        SCOPED_TRACE(path);
        CFinderNode* node = file(path);
        ASSERT_NE(node, nullptr);
        choose(1, node);  // a file the library does not hold yet
        EXPECT_TRUE(Click(kLoadTrack, 0));
        ASSERT_NE(gDeckManager->GetSong(0), nullptr);
        EXPECT_EQ(gDeckManager->GetSong(0)->GetPath(), platform::FileNameFromUtf8(path));
        EXPECT_EQ(database.FindSong(platform::FileNameFromUtf8(path).c_str()), gDeckManager->GetSong(0));
    }
    BroadcastMessage(kRemoveDrive, reinterpret_cast<intptr_t>(drive.get()), 0);

    CGUIElement& history = *library->GetHistoryPanel();
    history.SetVisible(true);
    history.AttachToContainer(nullptr);
    focus.Focus(&history);
    library->SetHistorySelection(first->GetPath());
    EXPECT_TRUE(Click(kLoadTrack, 1));
    EXPECT_EQ(gDeckManager->GetSong(1), first);
    EXPECT_EQ(gDeckManager->GetDeck(1)->GetSourceList(), nullptr);
    // An entry whose song the library does not hold loads nothing.
    library->SetHistorySelection(mList.mSongs[2]->GetPath());
    EXPECT_FALSE(Click(kLoadTrack, 2));
    EXPECT_EQ(gDeckManager->GetSong(2), nullptr);

    gDeckManager->EjectAllDecks();
    history.DetachFromContainer(nullptr);
    finder.SetVisible(false);
    drive.reset();
    std::filesystem::remove(oddName);
    gDatabaseManager = nullptr;
}

// Instant double copies the left side's active deck onto the pressing deck, or the right side's
// when the left's is the pressing deck, and the copy goes on from where the source stands; the load
// button's lamp is lit while it is held, and the 2Go2's variant first lets go of the deck's platter.
TEST_F(SongLoadControllerTest, InstantDoubleCopiesTheActiveDeckOfTheLeftSideElseOfTheRight) {
    struct Case {
        const char* name;
        bool leftShowsA, rightShowsB;
        int32_t presser, source;
    };
    for (const Case& test : {Case{"B from A", true, true, 1, 0}, Case{"A from B", true, true, 0, 1},
                             Case{"A from D", true, false, 0, 3}, Case{"B from C", false, true, 1, 2}}) {
        SCOPED_TRACE(test.name);
        gDeckManager->EjectAllDecks();
        gDeckManager->LoadSong(test.source, mList.mSongs[static_cast<size_t>(test.source % 3)], &mList, true, nullptr);
        Engine(test.source).SeekSeconds(3.0, false, false);
        gDeckManager->mSideFlags[0] = test.leftShowsA ? 1 : 0;
        gDeckManager->mSideFlags[1] = test.rightShowsB ? 1 : 0;
        DeckOutputs lamps(test.presser);
        EXPECT_TRUE(Press(kInstantDouble, test.presser, true));
        EXPECT_EQ(lamps.Int(kLoadTrack), 1);
        EXPECT_EQ(lamps.Int(kLoadTrackAlwaysOn), 2);
        Press(kInstantDouble, test.presser, false);
        EXPECT_EQ(lamps.Int(kLoadTrack), 0);
        EXPECT_EQ(gDeckManager->GetSong(test.presser), gDeckManager->GetSong(test.source));
        // Its next block goes on where the source stands.
        decktest::RenderBlocks(Engine(test.presser), 1);
        EXPECT_NEAR(Engine(test.presser).GetPositionSeconds(), 3.0, 1e-9);
    }

    UserIORecorder platter(kPlatterTouch2Go2);
    gDeckManager->EjectAllDecks();
    gDeckManager->mSideFlags[0] = gDeckManager->mSideFlags[1] = 1;
    gDeckManager->LoadSong(1, mList.mSongs[0], &mList, true, nullptr);
    Press(kInstantDouble2Go2, 0, true);
    Press(kInstantDouble2Go2, 0, false);
    EXPECT_EQ(platter.ints, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(gDeckManager->GetSong(0), mList.mSongs[0]);
    decktest::RenderBlocks(Engine(0), 1);
}

// Continuous mode flips the deck's engaged flag on each press; the held buttons light their lamps.
TEST_F(SongLoadControllerTest, ContinuousModeTogglesAndHeldButtonsLightTheirLamps) {
    DeckOutputs lamps(0);
    EXPECT_EQ(lamps.Int(kContinuousMode), 0);
    for (bool engaged : {true, false}) {
        EXPECT_FALSE(Click(kContinuousMode, 0));
        EXPECT_EQ(gDeckManager->IsDeckEngaged(0), engaged);
        EXPECT_EQ(lamps.Int(kContinuousMode), engaged ? 1 : 0);
    }
    gDeckManager->LoadSong(0, mList.mSongs[0], &mList, true, nullptr);
    for (int32_t id : {kEjectTrack, kPrevTrack, kNextTrack}) {
        Press(id, 0, true);
        EXPECT_EQ(lamps.Int(id), 1);
        Press(id, 0, false);
        EXPECT_EQ(lamps.Int(id), 0);
    }
}

namespace {

// The window's eject buttons on decks holding real songs.
class EjectButtonTest : public decktest::DeckEndToEnd {
protected:
    ColorManagerState mColours;
};

}  // namespace

// A click on a deck's eject button in the window empties that deck and stops it; the other deck
// plays on, and the ejected song can be loaded back where it was.
TEST_F(EjectButtonTest, TheWindowsEjectButtonEmptiesItsDeckAndStopsIt) {
    BuiltInWindow window;
    const std::string path = MakeWave("song.wav", 2.0, "sine 440");
    CSongInfo* song = Song(path);
    for (int32_t deck : {0, 1}) {
        mManager->LoadSong(deck, song, nullptr, false, nullptr);
        mManager->GetDecoder(deck)->SetPlaying(true, false, true);
    }
    mManager->GetDecoder(0)->SeekSeconds(1.5, false, false);
    DeckOutputs lamps(0);
    EXPECT_EQ(lamps.Int(kSongLoaded), 1);

    ASSERT_TRUE(BuiltInWindow::Click(u"Eject Button A"));
    EXPECT_EQ(mManager->GetSong(0), nullptr);
    EXPECT_TRUE(mManager->GetDecoder(0)->IsPaused());
    EXPECT_FALSE(mManager->GetDecoder(0)->IsPlayWanted());
    EXPECT_EQ(lamps.Int(kSongLoaded), 0);
    EXPECT_EQ(mManager->GetSong(1), song);
    EXPECT_FALSE(mManager->GetDecoder(1)->IsPaused());

    // The button's press and release both reached the deck: the undo still knows the song.
    mManager->UndoLastLoad();
    EXPECT_EQ(mManager->GetSong(0), song);
    EXPECT_EQ(mManager->GetDecoder(0)->GetPositionSeconds(), 1.5);

    ASSERT_TRUE(BuiltInWindow::Click(u"Eject Button B"));
    EXPECT_EQ(mManager->GetSong(1), nullptr);
    EXPECT_TRUE(mManager->GetDecoder(1)->IsPaused());
}
