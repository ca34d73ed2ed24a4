// M3U playlists read into the library and a crate, from playlist bytes written at test time: entry
// encodings, line ends, relative and absolute entries, and a crate that already holds some songs.
#include "LibraryScope.h"

#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/SongFiles.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

TEST(M3UPlaylistTest, EveryEntryThatNamesAFileEntersTheCrateOnce) {
    const std::string base = LibraryScope::TestFolder();
    LibraryScope scope(base);
    const std::string lists = base + "/Lists";
    // "Caf\xe9" in Latin-1 and "Ni\xc3\xb1o" in UTF-8 name files whose names are UTF-8 on disk.
    for (const std::string& name : std::vector<std::string>{"Music/plain.mp3", "Music/Caf\xc3\xa9.mp3", "Music/Ni\xc3\xb1o.mp3", "Music/Sub/win.mp3",
                                   "Music/last.mp3", "abs.mp3", "Music/notes.txt"}) {
        fs::create_directories(fs::path(lists + "/" + name).parent_path());
        std::ofstream(lists + "/" + name) << "x";
    }
    const std::string playlist = lists + "/Set.m3u8";
    std::ofstream(playlist, std::ios::binary) << "#EXTM3U\r\n#EXTINF:123,Someone - Something\r\n"
                                                 "Music/plain.mp3\r\n"
                                                 "Music/Caf\xe9.mp3\n"
                                                 "Music/Ni\xc3\xb1o.mp3\n"
                                                 "Music\\Sub\\win.mp3\r\n"
                                                 "Music/missing.mp3\n"
                                                 "Music/notes.txt\n"
                                              << lists << "/abs.mp3\n"
                                              << "Music/plain.mp3\n"
                                                 "Music/last.mp3";
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Set");
    crate->Lock();
    crate->AddSong(gDatabaseManager->FindOrCreateSong(Wide(lists + "/Music/last.mp3")), false);
    crate->Unlock();
    ASSERT_TRUE(ReadM3UPlaylist(Wide(playlist), crate));
    std::vector<std::string> names;
    crate->Lock();
    for (CSongInfo* song = crate->First(); song; song = crate->Next()) {
        names.push_back(platform::FileNameToUtf8(song->GetPath()).substr(lists.size() + 1));
        EXPECT_TRUE(song->mInLibrary);
    }
    crate->Unlock();
    EXPECT_EQ(names, (std::vector<std::string>{"Music/last.mp3", "Music/plain.mp3", "Music/Caf\xc3\xa9.mp3", "Music/Ni\xc3\xb1o.mp3",
                                               "Music/Sub/win.mp3", "abs.mp3"}));
    EXPECT_TRUE(crate->IsDirty());
    EXPECT_FALSE(ReadM3UPlaylist(Wide(lists + "/none.m3u"), crate));

    const std::pair<const char16_t*, bool> names16[] = {{u"list.M3U", true}, {u"a.m3u8", true}, {u".m3u", false},
                                                        {u".m3u8", false},   {u"list.m3u.txt", false}};
    for (const auto& [name, playlistName] : names16) EXPECT_EQ(IsM3UFileName(name), playlistName) << platform::FileNameToUtf8(name);
}

// Lines are read whole however long: a comment past 2,047 bytes stays one comment (its tail names
// a file that must not enter), and a 2,240-byte entry names its file. Entries that spell one file
// differently ("./", "..", "//") give one song; a ".." after a link to a folder keeps its meaning
// (the target's parent) and is not taken back.
TEST(M3UPlaylistTest, LongLinesAreWholeAndEachFileIsOneSong) {
    const std::string base = LibraryScope::TestFolder();
    LibraryScope scope(base);
    const std::string lists = base + "/Lists";
    std::string deep;
    for (int i = 0; i < 9; ++i) deep += std::string(240, 'd') + "/";
    const std::string longEntry = deep + std::string(67, 'n') + ".mp3";
    ASSERT_EQ(longEntry.size(), 2240u);
    for (const std::string& name : std::vector<std::string>{"Music/plain.mp3", "win.mp3", "tail.mp3", longEntry, "Elsewhere/far.mp3"}) {
        fs::create_directories(fs::path(lists + "/" + name).parent_path());
        std::ofstream(lists + "/" + name) << "x";
    }
    fs::create_directories(lists + "/Elsewhere/Set");
    fs::create_directory_symlink(lists + "/Elsewhere/Set", lists + "/Linked");
    const std::string playlist = lists + "/Long.m3u";
    // The comment's first 2,047 bytes end just before "tail.mp3".
    std::ofstream(playlist, std::ios::binary) << "#EXTINF:1," << std::string(2037, 'c') << "tail.mp3\n"
                                              << longEntry << "\n"
                                              << "win.mp3\n./win.mp3\n"
                                                 "Music/plain.mp3\nMusic/../Music/plain.mp3\nMusic//./plain.mp3\n"
                                                 "Linked/../far.mp3\n";
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Long");
    ASSERT_TRUE(ReadM3UPlaylist(Wide(playlist), crate));
    std::vector<std::string> names;
    crate->Lock();
    for (CSongInfo* song = crate->First(); song; song = crate->Next())
        names.push_back(platform::FileNameToUtf8(song->GetPath()).substr(lists.size() + 1));
    crate->Unlock();
    EXPECT_EQ(names, (std::vector<std::string>{longEntry, "win.mp3", "Music/plain.mp3", "Linked/../far.mp3"}));
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 4);
    EXPECT_EQ(gDatabaseManager->FindSong(Wide(lists + "/./Music//plain.mp3").c_str()),
              gDatabaseManager->FindSong(Wide(lists + "/Music/plain.mp3").c_str()));
}

}  // namespace
