// The central controller's library handlers: the mode buttons with the library panel's areas and
// focus, songs leaving the library from every place that holds them, recycling into the desktop's
// Trash, the search options, the crate buttons, the lists' questions and the keys the MIDI
// navigation and the track scroll send.
#include "ScratchRig.h"

#include "../support/BusSpy.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "core/LinkedContainerList.h"
#include "core/StatusBar.h"
#include "gui/GUIDragonDrop.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SongDatabase.h"
#include "platform/FileNames.h"
#include "platform/Volumes.h"

#include <algorithm>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryButtons = R"(
    <CGUIButton id="Browse Button"/><CGUIButton id="Import Button"/><CGUIButton id="Files Button"/>
    <CGUIButton id="Browse Focus Button"/><CGUIButton id="Recently Played Button"/><CGUIButton id="Prepare Button"/>
    <CGUIButton id="Prepare Button NS7"/><CGUIButton id="Crates Button"/><CGUIButton id="Crates Toggle Button"/>
    <CGUIButton id="Hardware Button"/><CGUIButton id="Add Crate Button" can_drop="true"/>
    <CGUIButton id="Protect Library Button"/><CGUIButton id="Show All File Types Button"/>
    <CGUIPopupMenu id="Search Menu"/><CGUIProgressBarWithText id="Task Status Bar"/>
    <CGUILibraryContainer id="Main Library"/>)";

// An element that takes the keys and notes each one: a press as the code, a release as its negative.
class KeyProbe : public CGUIElement {
public:
    bool OnKeyDown(uint32_t key, uint16_t, const char16_t*) override {
        keys.push_back(static_cast<int32_t>(key));
        return true;
    }
    bool OnKeyUp(uint32_t key, uint16_t, const char16_t*) override {
        keys.push_back(-static_cast<int32_t>(key));
        return true;
    }
    std::vector<int32_t> keys;
};

// The desktop's folders for the life of the object: the data folder, where the home Trash lies,
// and a table of mounted volumes of the test's own.
class Desktop {
public:
    Desktop(const std::string& dataHome, const std::string& mounts) {
        platform::VolumeSources sources = platform::VolumeSources::FromEnvironment();
        sources.dataHome = dataHome;
        sources.mountsFile = mounts;
        platform::SetVolumeSources(sources);
    }
    ~Desktop() { platform::ResetVolumeSources(); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
};

class ScratchLibraryTest : public ScratchRig {
protected:
    ScratchLibraryTest() : ScratchRig(kLibraryButtons) {}
    void SetUp() override {
        gKeyboardFocusManager = new CKeyboardFocusManager;
        gCrateManager = new CCrateManager;
        gDatabaseManager = new CDatabaseManager;
        ScratchRig::SetUp();
        gStatusBarManager = new CStatusBarManager;
        mPanel = Find<CGUILibraryContainer>(u"Main Library");
    }
    void TearDown() override {
        if (gScratch) gScratch->mModalElement = nullptr;
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck)
            gDeckManager->LoadSong(deck, nullptr, nullptr, true, nullptr);
        ScratchRig::TearDown();
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        delete gCrateManager;
        gCrateManager = nullptr;
        delete gKeyboardFocusManager;
        gKeyboardFocusManager = nullptr;
        std::filesystem::remove_all(testfiles::ScratchPath("ScratchLibraryTest"));
    }

    // A song of the library for a tone file of the test.
    CSongInfo* LibrarySong(const std::string& name) {
        CSongInfo* file = Song(name);
        return file ? gDatabaseManager->FindOrCreateSong(file->GetPath()) : nullptr;
    }
    bool InLibrary(CSongInfo* song) { return gDatabaseManager->GetSongDatabase()->ContainsSong(song); }
    // The message with a list of the songs, as a track list sends it.
    static void SendList(int32_t id, std::initializer_list<CSongInfo*> songs) {
        CLinkedContainerList list;
        for (CSongInfo* song : songs) list.PushBack(song);
        list.Lock();
        BroadcastMessage(id, reinterpret_cast<intptr_t>(&list), 0);
        list.Unlock();
    }
    std::u16string StatusText() {
        for (int32_t i = 0; i < 3; ++i) {
            DispatchPostedMessages();
            gTaskScheduler.Tick();
        }
        auto* bar = Find<CGUIProgressBarWithText>(u"Task Status Bar");
        return bar ? bar->GetText() : std::u16string();
    }
    void Press(std::u16string_view button) { gLayoutManager->SetButtonState(button, true); }

    CGUILibraryContainer* mPanel = nullptr;
};

TEST_F(ScratchLibraryTest, ModesSetThePanelsAreasTheirButtonsAndWhereTheKeysGo) {
    struct Case {
        int32_t message;
        intptr_t argument;
        std::u16string_view pressed;  // the button that sent the message, on before it
        // The areas the mode opens (1) or closes (0); -1 for one it leaves alone.
        int files, prepare, history, hardware;
        std::vector<std::u16string_view> on;  // the mode buttons on afterwards
        std::vector<int32_t> announced;       // focus messages
    };
    const Case cases[] = {
        {kCratesMode, 1, {}, 0, 0, 0, -1, {u"Crates Button", u"Crates Toggle Button"}, {kFocusedOnLibrarySelector}},
        {kCratesMode, 0, {}, 0, 0, 0, -1, {u"Crates Button"}, {kFocusedOnSongContainer}},
        {kFinderMode, 0, u"Import Button", 1, -1, -1, -1, {u"Import Button", u"Files Button"}, {kFocusOnImportPanel}},
        {kFinderMode, 0, {}, 0, -1, -1, -1, {u"Crates Button"}, {}},
        {kTrackStackMode, 0, u"Prepare Button", -1, 1, -1, -1, {u"Prepare Button", u"Prepare Button NS7"}, {}},
        {kRecentlyPlayedMode, 0, u"Recently Played Button", -1, -1, 1, -1, {u"Recently Played Button"},
         {kFocusOnRecentlyPlayed}},
        // The request for the track list, then the panel's word that the list has the keys.
        {kPrepareMode, 0, {}, 0, 1, 0, -1, {u"Prepare Button", u"Prepare Button NS7"},
         {kFocusOnTrackList, kFocusedOnSongContainer}},
        {kFilesMode, 0, {}, 1, 0, 0, -1, {u"Import Button", u"Files Button"}, {kFocusOnImportPanel}},
        {kQX57PanelMode, 0, u"Hardware Button", -1, -1, -1, 1, {u"Hardware Button"}, {}},
        {kSongContainerMode, 0, {}, 0, 0, 0, -1, {u"Crates Button"}, {kFocusedOnSongContainer}},
    };
    const std::u16string_view modeButtons[] = {
        u"Browse Button", u"Import Button", u"Files Button", u"Browse Focus Button", u"Recently Played Button",
        u"Prepare Button", u"Prepare Button NS7", u"Crates Button", u"Crates Toggle Button", u"Hardware Button"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << " argument " << c.argument);
        // Every area open and every button on but the sender's own state.
        mPanel->SetFilesPanelOpen(true);
        mPanel->SetPreparePanelOpen(true);
        mPanel->SetHistoryPanelOpen(true);
        mPanel->SetQX57PanelOpen(false);
        for (std::u16string_view button : modeButtons)
            if (button != u"Hardware Button") gLayoutManager->SetButtonState(button, true);
        gLayoutManager->SetButtonState(u"Hardware Button", false);
        if (c.message == kFinderMode && c.pressed.empty()) gLayoutManager->SetButtonState(u"Import Button", false);
        if (!c.pressed.empty()) gLayoutManager->SetButtonState(c.pressed, true);
        DispatchPostedMessages();

        BusSpy bus{kFocusedOnLibrarySelector, kFocusedOnSongContainer, kFocusOnImportPanel, kFocusOnRecentlyPlayed,
                   kFocusOnTrackList, kFocusOnBrowsePanel};
        EXPECT_FALSE(BroadcastMessage(c.message, c.argument, 0));
        DispatchPostedMessages();
        if (c.files >= 0) {
            EXPECT_EQ(mPanel->IsFilesPanelOpen(), c.files == 1);
        }
        if (c.prepare >= 0) {
            EXPECT_EQ(mPanel->IsPreparePanelOpen(), c.prepare == 1);
        }
        if (c.history >= 0) {
            EXPECT_EQ(mPanel->IsHistoryPanelOpen(), c.history == 1);
        }
        if (c.hardware >= 0) {
            EXPECT_EQ(mPanel->IsQX57PanelOpen(), c.hardware == 1);
        }
        std::vector<std::u16string_view> on;
        for (std::u16string_view button : modeButtons)
            if (On(button)) on.push_back(button);
        // kQX57PanelMode leaves the buttons it does not name as they were.
        if (c.message != kQX57PanelMode) {
            EXPECT_EQ(on, c.on);
        } else {
            EXPECT_TRUE(On(u"Hardware Button") && !On(u"Prepare Button") && !On(u"Import Button"));
        }
        // Each focus message once; the list's own word may come before the panel's request, since
        // the list announces its focus at once and the request is posted.
        std::vector<int32_t> ids = bus.Ids(), announced = c.announced;
        std::sort(ids.begin(), ids.end());
        std::sort(announced.begin(), announced.end());
        EXPECT_EQ(ids, announced);
    }
}

TEST_F(ScratchLibraryTest, ABrowseRequestThatComesBackWhileItIsHandledEndsThere) {
    // The panel answers the browse focus by asking for the browse panel again.
    struct Echo : CMessageReceiver {
        bool OnMessage(int32_t, intptr_t, intptr_t) override {
            ++count;
            BroadcastMessage(kOpenBrowsePanel, 0, 0);
            return false;
        }
        int count = 0;
    } echo;
    SubscribeInternalMessage(kFocusOnBrowsePanel, &echo);
    EXPECT_TRUE(BroadcastMessage(kOpenBrowsePanel, 0, 0));
    UnsubscribeInternalMessage(kFocusOnBrowsePanel, &echo);
    EXPECT_EQ(echo.count, 1);
    EXPECT_TRUE(On(u"Browse Button"));
    uint8_t open = 0;
    EXPECT_TRUE(BroadcastMessage(kIsBrowsePanelOpen, reinterpret_cast<intptr_t>(&open), 0));
    EXPECT_EQ(open, 1);
    EXPECT_TRUE(BroadcastMessage(kCloseBrowsePanel, 0, 0));
    EXPECT_FALSE(On(u"Browse Button"));
}

TEST_F(ScratchLibraryTest, ARemovedSongLeavesBothDecksItsCratesAndTheLibrary) {
    CSongInfo* doubled = LibrarySong("doubled.wav");
    CSongInfo* kept = LibrarySong("kept.wav");
    ASSERT_TRUE(doubled && kept);
    gDeckManager->LoadSong(0, doubled, nullptr, true, nullptr);
    gDeckManager->LoadSong(1, doubled, nullptr, true, nullptr);
    gDeckManager->LoadSong(2, kept, nullptr, true, nullptr);
    ASSERT_EQ(gDeckManager->GetSong(1), doubled);
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Set");
    crate->Lock();
    crate->AddSong(doubled, false);
    crate->AddSong(kept, false);
    crate->Unlock();

    SendList(kRemoveSongs, {doubled});
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    EXPECT_EQ(gDeckManager->GetSong(1), nullptr);
    EXPECT_EQ(gDeckManager->GetSong(2), kept);
    EXPECT_FALSE(InLibrary(doubled));
    EXPECT_TRUE(InLibrary(kept));
    crate->Lock();
    EXPECT_FALSE(crate->ContainsSong(doubled));
    EXPECT_TRUE(crate->ContainsSong(kept));
    crate->Unlock();
}

TEST_F(ScratchLibraryTest, RecyclingMovesTheFileToTheTrashFirstAndAFileThatCannotMoveKeepsItsSong) {
    const std::string home = testfiles::ScratchPath("ScratchLibraryTest") + "/data";
    const std::string mounts = testfiles::ScratchPath("ScratchLibraryTest") + "/mounts";
    fs::create_directories(home);
    std::ofstream(mounts) << "";
    Desktop desktop(home, mounts);
    CSongInfo* song = LibrarySong("gone.wav");
    ASSERT_NE(song, nullptr);
    const std::string path = platform::FileNameToUtf8(song->GetPath());
    gDeckManager->LoadSong(0, song, nullptr, true, nullptr);

    SendList(kRecycleSongs, {song});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(home + "/Trash/files/gone.wav"));
    std::ifstream info(home + "/Trash/info/gone.wav.trashinfo");
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Path=" + path), std::string::npos) << text;
    EXPECT_FALSE(InLibrary(song));
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);

    // No Trash can take the next file: the home one is a plain file, and so is the one of the volume
    // the file lies on.
    CSongInfo* kept = LibrarySong("kept.wav");
    ASSERT_NE(kept, nullptr);
    const std::string keptPath = platform::FileNameToUtf8(kept->GetPath());
    const std::string volume = fs::path(keptPath).parent_path().string();
    std::ofstream(mounts) << "/dev/test " << volume << " ext4 rw 0 0\n";
    fs::remove_all(home + "/Trash");
    std::ofstream(home + "/Trash") << "not a folder";
    std::ofstream(volume + "/.Trash-" + std::to_string(getuid())) << "not a folder";
    gDeckManager->LoadSong(1, kept, nullptr, true, nullptr);
    SendList(kRecycleSongs, {kept});
    EXPECT_TRUE(fs::exists(keptPath));
    EXPECT_TRUE(InLibrary(kept));
    EXPECT_EQ(gDeckManager->GetSong(1), kept);
    EXPECT_EQ(StatusText(), u"\"kept.wav\" was not moved to the Trash: its drive has no Trash. It stays in the library.");
}

TEST_F(ScratchLibraryTest, TrackScrollAndTheMidiArrowsReachTheElementWithTheKeys) {
    KeyProbe probe;
    gScratch->mModalElement = &probe;
    BusSpy bus{kFocusedOnSongContainer};
    EXPECT_FALSE(BroadcastMessage(kTrackScroll, -3, 0));
    EXPECT_FALSE(BroadcastMessage(kTrackScroll, 2, 0));
    DispatchPostedMessages();
    EXPECT_EQ(bus.Count(kFocusedOnSongContainer), 2);
    EXPECT_EQ(probe.keys, (std::vector<int32_t>{72, 72, 72, 80, 80}));

    probe.keys.clear();
    for (int32_t id : {kMidi_Library_Up, kMidi_Library_Down, kMidi_Library_Left, kMidi_Library_Right}) {
        BroadcastMessage(id, 1, 0);
        BroadcastMessage(id, 0, 0);
    }
    EXPECT_EQ(probe.keys, (std::vector<int32_t>{72, -72, 80, -80, 75, -75, 77, -77}));
}

TEST_F(ScratchLibraryTest, AddingTheSelectionToTheTrackStackFlashesThePrepareButtonOnTheMainScreen) {
    KeyProbe probe;
    gScratch->mModalElement = &probe;
    auto* prepare = Button(u"Prepare Button");
    BroadcastMessage(kMidi_Add_To_Prepare, 1, 0);
    EXPECT_EQ(probe.keys, (std::vector<int32_t>{272}));
    EXPECT_EQ(prepare->mBlinkCount, 2);  // one flash while off
    prepare->mBlinkCount = 0;
    gLayoutManager->SetButtonState(u"Prepare Button", true);
    BroadcastMessage(kMidi_Add_To_Prepare, 1, 0);
    EXPECT_EQ(prepare->mBlinkCount, 4);  // two while on

    // Elsewhere than on the main screen nothing is sent.
    BroadcastMessage(kSetupScreen, 1, 0);
    BroadcastMessage(kMidi_Add_To_Prepare, 1, 0);
    EXPECT_EQ(probe.keys.size(), 2u);
}

TEST_F(ScratchLibraryTest, TheSearchMenuGivesThirteenFieldsOnlyWhenItHasTwelveItems) {
    auto* menu = Find<CGUIPopupMenu>(u"Search Menu");
    ASSERT_NE(menu, nullptr);
    menu->RemoveAllItems();
    for (int32_t i = 0; i < 11; ++i) menu->AddItem(u"field " + std::u16string(1, char16_t(u'a' + i)), true);
    // Every field off first, so a menu of eleven checked items is seen to change nothing.
    const std::vector<uint8_t> none(13, 0);
    mPanel->SetSearchFields(none.data());
    BroadcastMessage(kSearchMenu, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(mPanel->GetSearchFields(), mPanel->GetSearchFields() + 13), none);

    // Items: file name off, the rest on, the video item (11th) on, key (12th) off.
    menu->RemoveAllItems();
    for (int32_t i = 0; i < 12; ++i) menu->AddItem(u"field " + std::u16string(1, char16_t(u'a' + i)), i != 0 && i != 11);
    BroadcastMessage(kSearchMenu, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(mPanel->GetSearchFields(), mPanel->GetSearchFields() + 13),
              (std::vector<uint8_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0}));
}

TEST_F(ScratchLibraryTest, TheListsQuestionsFollowTheirButtons) {
    uint8_t answer = 7;
    EXPECT_TRUE(BroadcastMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&answer), 0));
    EXPECT_EQ(answer, 1);
    Press(u"Protect Library Button");
    BroadcastMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&answer), 0);
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(BroadcastMessage(kQueryDeleteMode, 0, 0));

    BroadcastMessage(kQueuryFilterImport, reinterpret_cast<intptr_t>(&answer), 0);
    EXPECT_EQ(answer, 1);
    Press(u"Show All File Types Button");
    BroadcastMessage(kQueuryFilterImport, reinterpret_cast<intptr_t>(&answer), 0);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(BroadcastMessage(kQueuryFilterImport, 0, 0));

    BroadcastMessage(kShowProtectLibraryMessage, 0, 0);
    EXPECT_EQ(StatusText(), u"You cannot edit or delete while 'protect library' is on");
}

TEST_F(ScratchLibraryTest, TheAddCrateButtonMakesOneCratePerClick) {
    const int32_t before = gCrateManager->GetCrateCount();
    Press(u"Add Crate Button");
    BroadcastMessage(kAddCrate, 1, 0);
    BroadcastMessage(kAddCrate, 1, 0);  // the same click again: the button is off by now
    EXPECT_EQ(gCrateManager->GetCrateCount(), before + 1);
    EXPECT_NE(gCrateManager->FindCrateByName(u"crate 1"), nullptr);
    EXPECT_FALSE(On(u"Add Crate Button"));
}

// Without the protect and file-type buttons the lists may delete and the file browser filters.
class ScratchLibraryBareTest : public ScratchRig {
protected:
    ScratchLibraryBareTest() : ScratchRig(R"(<CGUIButton id="Other Button"/>)") {}
};

TEST_F(ScratchLibraryBareTest, MissingButtonsAnswerTheirDefaults) {
    uint8_t answer = 7;
    BroadcastMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&answer), 0);
    EXPECT_EQ(answer, 1);
    BroadcastMessage(kQueuryFilterImport, reinterpret_cast<intptr_t>(&answer), 0);
    EXPECT_EQ(answer, 0);
}

}  // namespace
