// Songs that enter the library from outside it, as the whole program does it on the in-memory window:
// the "Use iTunes Button" brings the tracks of the Music folder's iTunes library into the song
// database and takes them away again; the "Relocate Lost Files Button" finds a song whose file moved
// and moves the library's song with it.
#include "../support/TestFiles.h"
#include "../support/TestHome.h"
#include "AppRig.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/GUIPanel.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISongEntryData.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/LibraryContainer.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class LibraryImportTest : public AppRig {
protected:
    void SetUp() override {
        base = testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-home");
        fs::remove_all(base);
        // The home is a volume of its own, so that a search of every volume stays inside the test's
        // folders once the machine's root file system is taken out of the library.
        home = std::make_unique<TestHome>(base, std::vector<std::string>{base + "/home"});
        fs::create_directories(home->DataFolder());
        // No preferences file of the machine's own is found.
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg = old;
        fs::create_directories(base + "/xdg");
        setenv("XDG_DATA_HOME", (base + "/xdg").c_str(), 1);
        music = base + "/home/music";
        fs::create_directories(music);
        AppRig::SetUp();
    }
    void TearDown() override {
        AppRig::TearDown();
        home.reset();
        if (oldXdg) setenv("XDG_DATA_HOME", oldXdg->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }

    static uint16_t DriveOf(const std::string& root) {
        return CDatabaseManager::GetDriveIdForRoot(platform::FileNameFromUtf8(fs::canonical(root).string() + "/"));
    }
    bool HomeLoaded() {
        CDriveContainer* drive = gDatabaseManager->GetDriveContainer(DriveOf(base + "/home"));
        return drive && TickUntil([drive] { return drive->IsLoaded(); });
    }
    static CSongInfo* Held(const std::string& path) {
        return gDatabaseManager->GetSongDatabase()->FindSong(platform::FileNameFromUtf8(path));
    }
    bool ButtonOn(std::u16string_view name) { return gLayoutManager->IsButtonOn(name); }

    std::string base, music;
    std::unique_ptr<TestHome> home;
    std::optional<std::string> oldXdg;
};

// The Music folder's iTunes library: a track of each given file.
void WriteITunesLibrary(const std::string& musicFolder, const std::vector<std::string>& files) {
    fs::create_directories(musicFolder + "/iTunes");
    std::string tracks;
    int id = 1;
    for (const std::string& file : files) {
        std::string url = "file://";
        for (char c : file) url += c == ' ' ? std::string("%20") : std::string(1, c);
        tracks += "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
                  "</integer><key>Name</key><string>Track " + std::to_string(id) +
                  "</string><key>Kind</key><string>WAV audio file</string><key>Location</key><string>" + url +
                  "</string></dict>";
        ++id;
    }
    std::ofstream(musicFolder + "/iTunes/iTunes Music Library.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict>" << tracks
        << "</dict><key>Playlists</key><array><dict><key>Name</key><string>Warm up</string>"
           "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>1</integer></dict></array></dict>"
           "</array></dict></plist>";
}

// Two one-second songs in `music` and the Music folder's iTunes library naming them (none when sox
// cannot make them).
std::vector<std::string> MakeTwoTrackITunesLibrary(const std::string& music, const std::string& musicFolder) {
    std::vector<std::string> files;
    for (const char* name : {"first one.wav", "second.wav"}) {
        files.push_back(music + "/" + name);
        if (!testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + files.back() + "' synth 1 sine 440")) return {};
    }
    WriteITunesLibrary(musicFolder, files);
    return files;
}

}  // namespace

TEST_F(LibraryImportTest, TheUseITunesButtonBringsTheITunesTracksInAndTakesThemOut) {
    const std::vector<std::string> files = MakeTwoTrackITunesLibrary(music, base + "/home/Music");
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(HomeLoaded());
    EXPECT_EQ(Held(files[0]), nullptr);

    OpenSetupTab(u"Library Setup Button");
    ASSERT_FALSE(ButtonOn(u"Use iTunes Button"));
    ClickOn(u"Use iTunes Button");
    ASSERT_TRUE(ButtonOn(u"Use iTunes Button"));
    ASSERT_TRUE(TickUntil([&files] {
        for (const std::string& file : files)
            if (!Held(file) || !Held(file)->IsFromITunes()) return false;
        return true;
    })) << "the iTunes tracks did not join the library";
    EXPECT_EQ(Held(files[0])->CopyFieldText(kFieldTitle), u"Track 1");

    ClickOn(u"Use iTunes Button");
    ASSERT_FALSE(ButtonOn(u"Use iTunes Button"));
    Tick();
    for (const std::string& file : files) EXPECT_EQ(Held(file), nullptr) << file << " stayed in the library";
}

TEST_F(LibraryImportTest, TheRelocateLostFilesButtonMovesAMissingSongToItsNewPlace) {
    ASSERT_TRUE(HomeLoaded());
    gDatabaseManager->RemoveDriveContainer(CDatabaseManager::GetDriveIdForRoot(u"/"), false);
    const std::string oldPlace = music + "/Old/Artist/Album", newPlace = music + "/New/Artist/Album";
    fs::create_directories(oldPlace);
    fs::create_directories(newPlace);
    const std::string before = oldPlace + "/01 Track.wav", after = newPlace + "/01 Track.wav";
    ASSERT_TRUE(testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + before + "' synth 1 sine 440"));
    // Another song of the library whose file is there, and a file nobody lost.
    ASSERT_TRUE(testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + music + "/present.wav' synth 1 sine 330"));
    ASSERT_TRUE(testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + music + "/other.wav' synth 2 sine 440"));
    for (const std::string& path : {before, music + "/present.wav"})
        ASSERT_NE(FindOrCreateSongByPath(platform::FileNameFromUtf8(path), false, true), nullptr);
    fs::rename(before, after);

    OpenSetupTab(u"Library Setup Button");
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    // The summary is the search's last text, but the tags of the file it found are read next and
    // that task names itself on the same line: the summary is looked for among every text shown.
    std::vector<std::u16string> shown;
    const auto watch = [&] {
        if (shown.empty() || shown.back() != status->GetText()) shown.push_back(status->GetText());
    };
    ClickOn(u"Relocate Lost Files Button");
    ASSERT_TRUE(TickUntil([&] {
        watch();
        return !gLayoutManager->IsButtonOn(u"Relocate Lost Files Button");
    })) << "the search did not end";
    const auto summaryShown = [&] {
        watch();
        return std::find(shown.begin(), shown.end(), u"found 1 missing file") != shown.end();
    };
    EXPECT_TRUE(TickUntil(summaryShown, 5000)) << "the status line showed: " << [&] {
        std::string all;
        for (const std::u16string& text : shown) all += "\n  '" + Utf8FromWide(text) + "'";
        return all;
    }();
    EXPECT_EQ(Held(before), nullptr) << "the lost song stayed in the library";
    EXPECT_NE(Held(after), nullptr) << "the song's new place is not in the library";
    EXPECT_NE(Held(music + "/present.wav"), nullptr);
    EXPECT_EQ(Held(music + "/other.wav"), nullptr);
    std::ifstream log(home->DataFolder() + "/RelocateLostFiles.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Replacing: " + before + " With: " + after), std::string::npos) << text;
    EXPECT_NE(text.find("Scanning File: " + after), std::string::npos) << text;
}

namespace {

// The crate tree's rows of the iTunes lists: (kind, name) in their order.
std::vector<std::pair<int32_t, std::u16string>> ITunesRows(CGUILibrarySelector& tree) {
    std::vector<std::pair<int32_t, std::u16string>> rows;
    for (int32_t i = 0; i < tree.GetRowCount(); ++i) {
        const CLibraryContainer* container = tree.GetRow(i)->GetContainer();
        if (container->mKind >= CLibraryContainer::kITunesLibrary && container->mKind <= CLibraryContainer::kITunesFolder)
            rows.emplace_back(container->mKind, container->GetName());
    }
    return rows;
}

// The songs a table shows, by title.
std::vector<std::u16string> ShownTitles(CGUIEntryDataTable* table) {
    std::vector<std::u16string> titles;
    for (CGUIEntryData* row : table->GetDisplayedRows())
        if (auto* song = dynamic_cast<CGUISongEntryData*>(row)) titles.push_back(song->GetSong()->CopyFieldText(kFieldTitle));
    std::sort(titles.begin(), titles.end());
    return titles;
}

}  // namespace

// With the "Use iTunes Button" on, the iTunes library's lists join the crate tree after "All...",
// each showing its tracks in its own table; a reload and an unload while one of those tables is
// shown take the rows and tables away before the import deletes its lists, and a reload brings them
// back working.
TEST_F(LibraryImportTest, TheITunesListsShowInTheCrateTreeWithTheirTracksThroughReloadAndUnload) {
    const std::vector<std::string> files = MakeTwoTrackITunesLibrary(music, base + "/home/Music");
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(HomeLoaded());
    auto* panel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(panel, nullptr);
    CGUILibrarySelector& tree = *panel->GetLibrarySelector();
    using Rows = std::vector<std::pair<int32_t, std::u16string>>;
    const Rows lists = {{CLibraryContainer::kITunesLibrary, u"Library"}, {CLibraryContainer::kITunesPlaylist, u"Warm up"}};

    OpenSetupTab(u"Library Setup Button");
    ClickOn(u"Use iTunes Button");
    ASSERT_TRUE(TickUntil([&] { return ITunesRows(tree) == lists; })) << "the iTunes lists did not join the tree";
    // Shown from the main screen, as the DJ picks the playlist.
    const auto show = [&](std::u16string_view name) {
        BroadcastMessage(kMainScreen, 1, 0);
        EXPECT_TRUE(tree.SelectRowByName(name));
        panel->ShowSelectedContainer();
        Settle();
        return panel->GetCurrentTable();
    };
    CGUIEntryDataTable* all = show(u"Library");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(ShownTitles(all), (std::vector<std::u16string>{u"Track 1", u"Track 2"}));
    CGUIEntryDataTable* warmUp = show(u"Warm up");
    ASSERT_NE(warmUp, nullptr);
    EXPECT_NE(warmUp, all);
    EXPECT_EQ(ShownTitles(warmUp), std::vector<std::u16string>{u"Track 1"});
    EXPECT_EQ(panel->GetTrackListPanel()->GetContent(), warmUp);

    // A reload while the playlist is shown: its row and table go first, then come back with the lists.
    BroadcastMessage(kReImportiTunes, 0, 0);
    EXPECT_TRUE(ITunesRows(tree).empty()) << "the rows outlived the reload's unload";
    EXPECT_NE(panel->GetTrackListPanel()->GetContent(), warmUp);
    Settle();
    ASSERT_TRUE(TickUntil([&] { return ITunesRows(tree) == lists; })) << "the reload did not bring the lists back";
    CGUIEntryDataTable* again = show(u"Warm up");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ShownTitles(again), std::vector<std::u16string>{u"Track 1"});

    // The button off unloads: the rows go, and the panel shows a table that still exists.
    OpenSetupTab(u"Library Setup Button");
    ClickOn(u"Use iTunes Button");
    ASSERT_FALSE(ButtonOn(u"Use iTunes Button"));
    EXPECT_TRUE(ITunesRows(tree).empty());
    BroadcastMessage(kMainScreen, 1, 0);
    Settle();
    EXPECT_NE(panel->GetTrackListPanel()->GetContent(), again);
    // The selection moved up with each row that went: to the last library list above them.
    EXPECT_EQ(tree.GetSelectedContainer()->GetName(), u"All Videos...");

    // On again, and the program closes with a list shown: the import goes before the panel at the
    // teardown, and takes its rows and tables with it.
    OpenSetupTab(u"Library Setup Button");
    ClickOn(u"Use iTunes Button");
    ASSERT_TRUE(TickUntil([&] { return ITunesRows(tree) == lists; }));
    ASSERT_NE(show(u"Warm up"), nullptr);
    CloseProgram();
}
