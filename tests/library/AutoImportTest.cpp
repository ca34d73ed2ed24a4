// The auto import on a data folder of the test's own: dropped song files and folders move into
// "Imported" and their crates, what is hidden, not a song by its exact extension, or already has a
// namesake in "Imported" stays, and an empty folder announces nothing.
#include "LibraryScope.h"
#include "../support/BusSpy.h"

#include "core/MessageBus.h"
#include "library/AutoImport.h"
#include "library/CrateManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class AutoImportTest : public ::testing::Test {
protected:
    AutoImportTest() : scope(LibraryScope::TestFolder()) {}
    void SetUp() override {
        data = scope.Home().DataFolder();
        dropped = data + "/Auto Import";
        imported = data + "/Imported";
        latest = imported + "/Latest Import";
    }

    LibraryScope scope;
    std::string data, dropped, imported, latest;
};

TEST_F(AutoImportTest, SongsAndFoldersMoveIntoImportedAndTheirCrates) {
    for (const char* name : {"song.mp3", "Song.MP3", "notes.txt", ".hidden.mp3", ".Hidden/x.mp3", "Set 1/a.mp3",
                             "Set 1/Deeper/b.wav", "clash.ogg", "Taken/c.mp3"})
        Write(dropped + "/" + name, name);
    // Namesakes already imported are never replaced.
    Write(latest + "/clash.ogg", "first");
    Write(imported + "/Taken/old.mp3", "first");
    BusSpy spy({kChangedCrates});

    RunAutoImport();
    DispatchPostedMessages();
    EXPECT_EQ(Names(dropped), (std::set<std::string>{"Song.MP3", "notes.txt", ".hidden.mp3", ".Hidden", "clash.ogg", "Taken"}));
    EXPECT_EQ(Names(latest), (std::set<std::string>{"song.mp3", "clash.ogg"}));
    EXPECT_TRUE(fs::exists(imported + "/Set 1/Deeper/b.wav"));
    EXPECT_EQ(Names(imported + "/Taken"), std::set<std::string>{"old.mp3"});
    std::ifstream clash(latest + "/clash.ogg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(clash), {}), "first");
    EXPECT_TRUE(gCrateManager->CrateExists(u"Set 1"));
    EXPECT_TRUE(gCrateManager->CrateExists(u"Latest Import"));
    EXPECT_FALSE(gCrateManager->CrateExists(u"Taken"));
    EXPECT_EQ(spy.Count(kChangedCrates), 1);

    // Nothing left to move: nothing is announced.
    RunAutoImport();
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kChangedCrates), 1);
}

TEST_F(AutoImportTest, AnEmptyFolderAnnouncesNothing) {
    BusSpy spy({kChangedCrates});
    RunAutoImport();
    DispatchPostedMessages();
    EXPECT_TRUE(fs::is_directory(dropped));
    EXPECT_TRUE(fs::is_directory(latest));
    EXPECT_EQ(spy.Count(kChangedCrates), 0);
    EXPECT_FALSE(gCrateManager->CrateExists(u"Latest Import"));
}

}  // namespace
