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
    for (const std::string name : {"Music/plain.mp3", "Music/Caf\xc3\xa9.mp3", "Music/Ni\xc3\xb1o.mp3", "Music/Sub/win.mp3",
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

}  // namespace
