// The iTunes import task on a home of the test's own: when it loads (only once the home library is
// in, never twice at once), what it says when there is no library, and how a loaded library joins
// the song database and leaves it again.
#include "../support/BusSpy.h"
#include "LibraryScope.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "library/SongDatabase.h"
#include "library/iTunesImporter.h"
#include "library/iTunesThreadedTask.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME pointed at an empty folder for the life of the object, so that no preferences file of
// the machine's own is found.
class NoPreferences {
public:
    explicit NoPreferences(const std::string& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) mOld = old;
        fs::create_directories(folder);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~NoPreferences() {
        if (mOld) setenv("XDG_DATA_HOME", mOld->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }

private:
    std::optional<std::string> mOld;
};

// The Music folder's iTunes library naming two songs of `folder`.
void WriteLibrary(const std::string& home, const std::string& folder) {
    fs::create_directories(home + "/Music/iTunes");
    fs::create_directories(folder);
    std::string tracks;
    for (int id : {1, 2}) {
        const std::string file = folder + "/song " + std::to_string(id) + ".mp3";
        std::ofstream(file) << "x";
        tracks += "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
                  "</integer><key>Kind</key><string>MPEG audio file</string><key>Location</key><string>file://" +
                  folder + "/song%20" + std::to_string(id) + ".mp3</string></dict>";
    }
    std::ofstream(home + "/Music/iTunes/iTunes Music Library.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict>" << tracks
        << "</dict><key>Playlists</key><array><dict><key>Name</key><string>Mix</string><key>Playlist Items</key>"
           "<array><dict><key>Track ID</key><integer>2</integer></dict></array></dict></array></dict></plist>";
}

int ITunesSongs() {
    int count = 0;
    gDatabaseManager->GetSongDatabase()->ForEachSong([&count](CSongInfo* song) { count += song->IsFromITunes() ? 1 : 0; });
    return count;
}

}  // namespace

TEST(iTunesTask, LoadsOnceTheHomeLibraryIsInAndJoinsAndLeavesTheLibrary) {
    const std::string base = LibraryScope::TestFolder();
    fs::remove_all(base);
    NoPreferences prefs(base + "/xdg");
    LibraryScope scope(base);
    WriteLibrary(base + "/home", base + "/music");
    BusSpy bus({kExchangeiTunesList, kFinishedImportingiTunes});

    CiTunesThreadedTask task;
    const uint32_t now = platform::MillisecondClock();
    EXPECT_LE(task.GetUrgency(now + 10), 0.0f) << "due before a load was asked for";
    task.RequestiTunesLoad();
    EXPECT_GT(task.GetUrgency(now + 10), 0.0f);
    task.Run();  // the tick's run wakes the worker: a load is pending until its pass ends
    EXPECT_TRUE(task.IsLoadPending());
    task.RequestiTunesLoad();
    EXPECT_LE(task.GetUrgency(platform::MillisecondClock() + 10), 0.0f) << "a second load asked for while one runs";

    // No home library yet: nothing is read, and the task asks to run again at once.
    task.DoWork();
    task.ClearWakeFlag();
    DispatchPostedMessages();
    EXPECT_EQ(bus.Count(kExchangeiTunesList), 0);
    EXPECT_TRUE(task.GetImporter().tracks.empty());
    EXPECT_GE(task.GetUrgency(platform::MillisecondClock() + 1), 1.0f);

    CDriveContainer* home = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(u"/"), u"/", u"home");
    ASSERT_TRUE(testfiles::WaitUntil([home] { return home->IsLoaded(); }));
    ASSERT_TRUE(IsHomeLibraryLoaded());
    task.Run();
    task.DoWork();
    task.ClearWakeFlag();
    DispatchPostedMessages();
    EXPECT_EQ(bus.Count(kExchangeiTunesList), 1);
    EXPECT_EQ(task.GetImporter().tracks.size(), 2u);
    EXPECT_EQ(ITunesSongs(), 0) << "the library took the tracks before the exchange";

    task.ReimportiTunesLibrary();
    DispatchPostedMessages();
    EXPECT_EQ(bus.Count(kFinishedImportingiTunes), 1);
    EXPECT_EQ(ITunesSongs(), 2);
    EXPECT_TRUE(task.GetImporter().merged);

    // A reload unloads and asks for a new load; the unload takes the iTunes-only songs away.
    task.ReloadiTunesLibrary();
    DispatchPostedMessages();
    EXPECT_EQ(ITunesSongs(), 0);
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 0);
    EXPECT_TRUE(task.GetImporter().tracks.empty());
    EXPECT_GT(task.GetUrgency(platform::MillisecondClock() + 10), 0.0f);

    // A load whose result is not wanted is let go without touching the library.
    task.Run();
    task.DoWork();
    task.ClearWakeFlag();
    task.DiscardiTunesLibrary();
    EXPECT_TRUE(task.GetImporter().tracks.empty());
    EXPECT_TRUE(task.GetImporter().lists.empty());
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 0);
    DiscardPostedMessages();
}

TEST(iTunesTask, WithoutALibraryFileNothingIsReadAndNoExchangeIsPosted) {
    const std::string base = LibraryScope::TestFolder();
    fs::remove_all(base);
    NoPreferences prefs(base + "/xdg");
    LibraryScope scope(base);
    BusSpy bus({kExchangeiTunesList});
    CDriveContainer* home = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(u"/"), u"/", u"home");
    ASSERT_TRUE(testfiles::WaitUntil([home] { return home->IsLoaded(); }));

    CiTunesThreadedTask task;
    task.Run();
    task.DoWork();
    task.ClearWakeFlag();
    DispatchPostedMessages();
    EXPECT_EQ(bus.Count(kExchangeiTunesList), 0);
    EXPECT_TRUE(task.GetImporter().tracks.empty());
    EXPECT_LE(task.GetUrgency(platform::MillisecondClock() + 10), 0.0f) << "a failed load is asked for again";
}
