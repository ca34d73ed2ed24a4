// The song database of the home library as the whole program keeps it: the songs its "database V2"
// lists are in the library at the start; a listed song dropped on deck A is analysed and keeps its
// BPM over an exit and a restart; a folder dropped on the "Add Crate Button" is scanned into its crate,
// and what a kill left midway makes the next start finish the scan; the real program killed while it
// appends leaves a file whose every whole record the next start reads and keeps.
#include "../library/SongDatabaseFileBytes.h"
#include "../support/TestFiles.h"
#include "../support/TestHome.h"
#include "AppRig.h"
#include "ProgramProcess.h"

#include "gui/panels/ProgressBarWithText.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/FolderScan.h"
#include "library/RecordFile.h"
#include "library/SongDatabase.h"
#include "platform/FileNames.h"
#include "media/EntryData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

// A click every half second (120 BPM) for `seconds`, 16-bit stereo at 44.1 kHz.
bool MakeClickSong(const std::string& path, int seconds) {
    const std::string beat = path + ".beat.wav";
    return testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + beat +
                          "' synth 0.01 whitenoise fade q 0 0.01 0.009 pad 0 1 trim 0 22050s") &&
           testfiles::Run("sox '" + beat + "' '" + path + "' repeat " + std::to_string(2 * seconds - 1)) &&
           testfiles::Run("rm -f '" + beat + "'");
}

uint32_t Be32At(const Bytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A song database file walked record by record from its layout: the version text, the path of each
// whole song record, whether the last record was cut short, and what first broke the layout (empty
// when nothing did).
struct WalkedFile {
    std::string version;
    std::vector<std::string> paths;
    bool cutShort = false;
    std::string fault;
};

WalkedFile Walk(const Bytes& bytes) {
    WalkedFile walked;
    auto utf8 = [&bytes](size_t at, uint32_t length) {
        std::u16string text;
        for (size_t i = at; i + 1 < at + length; i += 2) text += static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
        return platform::FileNameToUtf8(text);
    };
    size_t at = 0;
    bool first = true;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8 || bytes.size() - at - 8 < Be32At(bytes, at + 4)) {
            walked.cutShort = true;
            break;
        }
        const std::string tag(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + 4));
        const uint32_t length = Be32At(bytes, at + 4);
        if (first) {
            if (tag != "vrsn") return walked.fault = "no version first", walked;
            walked.version = utf8(at + 8, length);
            first = false;
        } else if (tag == "otrk") {
            std::string path;
            bool typed = false;
            size_t field = at + 8;
            while (field < at + 8 + length) {
                if (at + 8 + length - field < 8 || at + 8 + length - field - 8 < Be32At(bytes, field + 4))
                    return walked.fault = "a field runs past its record at " + std::to_string(field), walked;
                const std::string fieldTag(bytes.begin() + static_cast<ptrdiff_t>(field),
                                           bytes.begin() + static_cast<ptrdiff_t>(field + 4));
                if (fieldTag == "ttyp") typed = true;
                if (fieldTag == "pfil") path = utf8(field + 8, Be32At(bytes, field + 4));
                field += 8 + Be32At(bytes, field + 4);
            }
            if (!typed || path.empty()) return walked.fault = "a song record without type or path at " + std::to_string(at), walked;
            walked.paths.push_back(path);
        } else if (tag != "ortk") {
            return walked.fault = "an unknown record " + tag + " at " + std::to_string(at), walked;
        }
        at += 8 + length;
    }
    return walked;
}

// The program started on a home of the test's own whose library lists songs made at test time.
class LibraryDatabaseTest : public AppRig {
protected:
    void SetUp() override {
        base = testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-home");
        fs::remove_all(base);
        home = std::make_unique<TestHome>(base);
        music = base + "/songs";
        fs::create_directories(music);
        fs::create_directories(home->DataFolder());
        Bytes file = dbfile::Header();
        for (const char* name : {"one", "two", "three"}) {
            const std::string path = music + "/" + name + ".wav";
            ASSERT_TRUE(MakeClickSong(path, 20));
            songs.push_back(path);
            // The home volume is the root file system: its stored paths are the paths without the "/".
            dbfile::Append(file, dbfile::PlainSong(u"wave", platform::FileNameFromUtf8(path.substr(1)), WideFromUtf8(name)));
        }
        testfiles::WriteBytes(Database(), file);
        AppRig::SetUp();
    }
    void TearDown() override {
        AppRig::TearDown();
        home.reset();
    }

    std::string Database() const { return home->DataFolder() + "/database V2"; }
    // Waits until the home volume's library is loaded.
    bool HomeLoaded() {
        CDriveContainer* drive = gDatabaseManager->GetDriveContainer(CDatabaseManager::GetDriveIdForRoot(u"/"));
        return drive && TickUntil([drive] { return drive->IsLoaded(); });
    }
    static CSongInfo* Held(const std::string& path) {
        return gDatabaseManager->GetSongDatabase()->FindSong(platform::FileNameFromUtf8(path));
    }

    std::string base, music;
    std::unique_ptr<TestHome> home;
    std::vector<std::string> songs;
};

TEST_F(LibraryDatabaseTest, ADroppedListedSongIsAnalysedAndKeepsItsBpmOverARestart) {
    ASSERT_TRUE(HomeLoaded());
    for (const std::string& song : songs) {
        CSongInfo* held = Held(song);
        ASSERT_NE(held, nullptr) << song << " is not in the library";
        EXPECT_EQ(held->CopyFieldText(kFieldBpm), u"") << "a listed song has no BPM before its analysis";
    }
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 3);

    LoadByDrop(u"Deck A", 0, songs[1]);
    EXPECT_EQ(gDeckManager->GetSong(0), Held(songs[1])) << "the deck plays another object than the library's song";
    ASSERT_TRUE(TickUntil([this] { return !Held(songs[1])->CopyFieldText(kFieldBpm).empty(); }, 60000))
        << "the dropped song was not analysed";
    const std::u16string bpm = Held(songs[1])->CopyFieldText(kFieldBpm);
    EXPECT_NEAR(std::stod(Utf8FromWide(bpm)), 120.0, 0.5) << Utf8FromWide(bpm);

    Restart();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(HomeLoaded());
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 3);
    ASSERT_NE(Held(songs[1]), nullptr);
    EXPECT_EQ(Held(songs[1])->CopyFieldText(kFieldBpm), bpm) << "the BPM was not kept";
    EXPECT_EQ(Held(songs[0])->CopyFieldText(kFieldBpm), u"");
    // The file itself holds it: each song once, in the order they came.
    const WalkedFile walked = Walk(testfiles::ReadBytes(Database()));
    EXPECT_EQ(walked.fault, "");
    EXPECT_FALSE(walked.cutShort);
    EXPECT_EQ(std::set<std::string>(walked.paths.begin(), walked.paths.end()),
              (std::set<std::string>{songs[0].substr(1), songs[1].substr(1), songs[2].substr(1)}));
}

// A folder of thousands of files dropped from another program on the library's "Add Crate Button"
// makes the crate of its name; the status bar names the folder being scanned, the files come in over
// many frame ticks, and the crate and the library end up with every audio file of the tree. The
// files a kill leaves midway (copied as they are on disk) make the next start finish the scan.
TEST_F(LibraryDatabaseTest, AFolderDroppedOnTheAddCrateButtonIsScannedIntoItsCrateAndAScanKilledMidwayResumes) {
    const std::string set = base + "/drop/Set";
    std::set<std::string> audio;
    for (int folder = 0; folder < 30; ++folder) {
        const std::string path = set + "/Album " + std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < 100; ++file) {
            const std::string name = path + "/" + std::to_string(file) + (file % 2 ? " Track.mp3" : " Track.wav");
            std::ofstream(name) << "x";
            audio.insert(name);
        }
        std::ofstream(path + "/cover.txt") << "not audio";
        std::ofstream(path + "/.hidden.mp3") << "x";
    }
    const int32_t listed = static_cast<int32_t>(songs.size());
    const int32_t total = static_cast<int32_t>(audio.size());
    ASSERT_TRUE(HomeLoaded());
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    const CBigRect button = RectOf(u"Add Crate Button");
    ASSERT_GT(button.right - button.left, 0) << "no Add Crate Button on the screen";
    window.PushFileDrop({platform::FileNameFromUtf8(set)}, (button.left + button.right) / 2, (button.top + button.bottom) / 2);
    WindowEvent drop;
    ASSERT_TRUE(window.WaitEvent(drop));
    Frame().Dispatch(drop);
    ASSERT_NE(gCrateManager->FindCrateByName(u"Set"), nullptr) << "the drop made no crate";

    // Until a third is in: each tick imports a part of what the scan found.
    const fs::path data = home->DataFolder(), killed = base + "/killed";
    bool scanning = false;
    int32_t ticks = 0, mostInOneTick = 0;
    ASSERT_TRUE(TickUntil([&] {
        const int32_t before = gDatabaseManager->GetSongDatabase()->GetCount();
        scanning = scanning || status->GetText().starts_with(u"Scanning: " + platform::FileNameFromUtf8(set));
        Tick();
        const int32_t now = gDatabaseManager->GetSongDatabase()->GetCount();
        if (now > before) ++ticks;
        mostInOneTick = std::max(mostInOneTick, now - before);
        return now - listed >= total / 3;
    }, 120000));
    EXPECT_TRUE(scanning) << "the status bar never named the folder being scanned";
    EXPECT_GT(ticks, 1);
    EXPECT_LT(mostInOneTick, total / 3) << "one tick imported most of the scan";
    const int32_t before = gDatabaseManager->GetSongDatabase()->GetCount() - listed;
    fs::remove_all(killed);
    fs::copy(data, killed, fs::copy_options::recursive);

    // The program ends; what it left on disk is the copy a kill would have left.
    CloseProgram();
    ASSERT_FALSE(HasFatalFailure());
    apptest::TearDownApplication(app);
    sOut = nullptr;
    fs::remove_all(data);
    fs::copy(killed, data, fs::copy_options::recursive);
    app = std::make_unique<CPlovastrindApp>(window);
    ASSERT_TRUE(app->InitInstance(false));
    ASSERT_TRUE(HomeLoaded());
    EXPECT_GE(gDatabaseManager->GetSongDatabase()->GetCount(), listed + 1);
    EXPECT_LT(gDatabaseManager->GetSongDatabase()->GetCount(), listed + total) << "the copy was taken after the scan ended";
    ASSERT_TRUE(TickUntil([&] {
        CCrate* crate = gCrateManager->FindCrateByName(u"Set");
        return !gDatabaseManager->GetFolderScanner()->IsBusy() && crate && crate->GetCount() == total &&
               gDatabaseManager->GetSongDatabase()->GetCount() == listed + total;
    }, 120000)) << before << " of " << total << " were in when the copy was taken; "
                << gDatabaseManager->GetSongDatabase()->GetCount() - listed << " are now";
    for (const std::string& path : audio) EXPECT_NE(Held(path), nullptr) << path;
    fs::remove_all(killed);
    fs::remove_all(base + "/drop");
}

// The real program, killed with SIGKILL while its drive thread appends the records of many songs new
// to its library (a text crate it imports names them, and each one's tags are read in the
// background): every record but the last is whole, and the next start keeps every whole one.
TEST(LibraryDatabaseProcess, AProgramKilledWhileItAppendsLosesAtMostTheRecordItWasWriting) {
    const fs::path dir = testfiles::ScratchPath("library-database-kill");
    fs::remove_all(dir);
    const fs::path library = dir / "Music" / "_Velmar_";
    fs::create_directories(library);
    fs::create_directories(dir / "songs");
    const std::string song = (dir / "songs" / "click.wav").string();
    ASSERT_TRUE(MakeClickSong(song, 2));
    constexpr int kSongs = 4000;
    CRecordManager crate;
    crate.SetPath(platform::FileNameFromUtf8((library / "Warm Up.qxc").string()));
    ASSERT_TRUE(crate.OpenForWrite());
    for (int i = 0; i < kSongs; ++i) {
        const std::string path = (dir / "songs" / ("click-" + std::to_string(i) + ".wav")).string();
        fs::create_hard_link(song, path);
        crate.BeginRecord();
        crate.WriteItem(u"file", platform::FileNameFromUtf8(path));
        crate.EndRecord();
    }
    ASSERT_TRUE(crate.Close());
    const fs::path database = library / "database V2";

    Bytes killed;
    {
        apptest::ProgramProcess program(dir, dir / "first.err");
        ASSERT_TRUE(program.Started());
        // Killed at some point after its appends began.
        ASSERT_TRUE(testfiles::WaitUntil([&] {
            std::error_code error;
            return fs::file_size(database, error) > 2000 && !error;
        })) << "the program appended nothing";
        std::mt19937 random(static_cast<uint32_t>(::getpid()));
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300000)(random)));
        ASSERT_EQ(::kill(program.Pid(), SIGKILL), 0);
        int code = 0;
        ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(5)), code));
        EXPECT_EQ(code, 128 + SIGKILL);
        killed = testfiles::ReadBytes(database.string());
    }
    const WalkedFile before = Walk(killed);
    ASSERT_EQ(before.fault, "") << dbfile::Describe(killed);
    EXPECT_EQ(before.version, "2.0/Velmar Plovastrind Database");
    ASSERT_GT(before.paths.size(), 10u);
    EXPECT_LT(before.paths.size(), static_cast<size_t>(kSongs)) << "the kill came after the last append";

    // The next start reads the file (the cut record dropped) and its exit writes every song back.
    {
        apptest::ProgramProcess program(dir, dir / "second.err");
        ASSERT_TRUE(program.Started());
        // Ended once its start-up is done: its drive thread is reading the file by then, and the
        // exit lets that read end before it writes the library back.
        ASSERT_TRUE(program.WaitUntilTicking()) << "no frame tick";
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        int code = -1;
        ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(20)), code)) << "no exit after SIGTERM";
        std::ifstream log(dir / "second.err");
        EXPECT_EQ(code, 0) << std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }
    const Bytes kept = testfiles::ReadBytes(database.string());
    const WalkedFile after = Walk(kept);
    ASSERT_EQ(after.fault, "");
    EXPECT_FALSE(after.cutShort);
    const std::set<std::string> now(after.paths.begin(), after.paths.end());
    for (const std::string& path : before.paths) EXPECT_EQ(now.count(path), 1u) << path << " was lost";
    fs::remove_all(dir);
}

}  // namespace
