// A crate's files over the exits and starts of the whole program at 1920x1080: the columns and sort
// a crate's list keeps of its own ("Custom Crate Columns" on) are back after a restart, and after a
// run with the setting off (the lists share the main list's columns) in which a song joined the
// crate; the columns and sort of an
// older ".qxc" crate are its own after the import and after a restart; an exit that changed no crate
// leaves every crate file as it was, and one that changed one crate rewrites that crate's files only;
// the real program killed while it imports an older "Crates" folder loses no crate and no song.
#include "AppRig.h"
#include "ProgramProcess.h"
#include "../library/SongDatabaseFileBytes.h"
#include "../support/TestHome.h"

#include "gui/GUIButton.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISongContainer.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/FolderScan.h"
#include "library/EntryDataTable.h"
#include "library/RecordFile.h"
#include "media/EntryData.h"
#include "platform/Volumes.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

// The view state of a table as (key, value) pairs: the sort, then each chosen column's width.
using View = std::vector<std::pair<std::u16string, std::u16string>>;

// Every file below the folders: its inode, modification time and size (a rewrite replaces the file,
// so its inode changes).
using Files = std::map<std::string, std::tuple<ino_t, int64_t, int64_t>>;
Files FilesBelow(std::initializer_list<std::string> folders) {
    Files files;
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
            struct stat info {};
            if (!entry.is_regular_file() || ::stat(entry.path().c_str(), &info) != 0) continue;
            files[entry.path().string()] = {info.st_ino, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, info.st_size};
        }
    }
    return files;
}

// The program on a home of the test's own: an empty library and no stored settings.
class CrateFilesEndToEnd : public AppRig {
protected:
    void SetUp() override {
        base = testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-home");
        fs::remove_all(base);
        home = std::make_unique<TestHome>(base);
        library = home->DataFolder();
        fs::create_directories(library);
        PrepareLibrary();
        AppRig::SetUp();
    }
    void TearDown() override {
        AppRig::TearDown();
        home.reset();
    }
    // What the library holds before the first start.
    virtual void PrepareLibrary() {}

    CGUILibraryContainer* Panel() { return dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library")); }

    // Songs of the names, made in the folder.
    static void MakeSongs(const std::string& folder, std::initializer_list<const char*> names) {
        ASSERT_TRUE(testfiles::Run("mkdir -p '" + folder + "'"));
        for (const char* name : names)
            ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + folder + "/" + name + ".wav' synth 1 sine 440"));
    }

    CGUILibrarySelectorElement* RowOf(CCrate* crate) {
        return crate && Panel() ? Panel()->GetLibrarySelector()->FindRowOfSongList(crate) : nullptr;
    }
    static std::pair<int32_t, int32_t> Middle(const CBigRect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    static int32_t CountOf(CCrate* crate) {
        crate->Lock();
        const int32_t count = crate->GetCount();
        crate->Unlock();
        return count;
    }

    // The "Add Crate Button" makes the crate of the name ("crate 1", "crate 2", ...).
    CCrate* NewCrate(std::u16string_view name) {
        ClickOn(u"Add Crate Button");
        EXPECT_TRUE(TickUntil([&] { return RowOf(gCrateManager->FindCrateByName(name)) != nullptr; })) << "no crate row";
        return gCrateManager->FindCrateByName(name);
    }
    // Files or folders dropped on the crate's row in the crate tree join the crate.
    void DropOnCrate(CCrate* crate, const std::vector<std::string>& paths, int32_t count) {
        CGUILibrarySelectorElement* row = RowOf(crate);
        ASSERT_NE(row, nullptr);
        std::vector<std::u16string> dropped;
        for (const std::string& path : paths) dropped.push_back(platform::FileNameFromUtf8(path));
        const auto [x, y] = Middle(row->GetRect());
        window.PushFileDrop(dropped, x, y);
        WindowEvent e;
        ASSERT_TRUE(window.WaitEvent(e));
        Frame().Dispatch(e);
        // A scan's end is recorded after its last song: one cut short by the exit would run again
        // at the next start.
        ASSERT_TRUE(TickUntil([&] { return CountOf(crate) == count && !gDatabaseManager->GetFolderScanner()->IsBusy(); }))
            << CountOf(crate) << " songs in the crate";
    }
    // The crate is loaded with its songs (once the library has loaded after a start).
    CCrate* LoadedCrate(std::u16string_view name, int32_t count) {
        CCrate* crate = nullptr;
        EXPECT_TRUE(TickUntil([&] {
            crate = gCrateManager->FindCrateByName(name);
            return crate && RowOf(crate) && CountOf(crate) == count;
        })) << "the crate is not back with its songs";
        return crate;
    }

    // The library settings' "Custom Crate Columns" (crate lists keep columns of their own) set.
    void CustomCrateColumns(bool on) {
        OpenSetupTab(u"Library Setup Button");
        auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Custom Crate Columns Button"));
        ASSERT_NE(button, nullptr);
        if (button->IsOn() != on) ClickOn(u"Custom Crate Columns Button");
        Tick();
        ASSERT_EQ(button->IsOn(), on);
        ClickOn(u"Rirurez Button");
        Tick();
        ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);
    }
    // After a start: the crate loaded with its songs, its list shown with "Custom Crate Columns" on.
    CGUISongContainer* ShowWithOwnColumns(std::u16string_view name, int32_t count) {
        CCrate* crate = LoadedCrate(name, count);
        CustomCrateColumns(true);
        return crate && !HasFatalFailure() ? ShowCrate(crate) : nullptr;
    }
    // A click on the crate's row shows its list.
    CGUISongContainer* ShowCrate(CCrate* crate) {
        CGUILibrarySelectorElement* row = RowOf(crate);
        EXPECT_NE(row, nullptr);
        if (!row) return nullptr;
        const auto [x, y] = Middle(row->GetRect());
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
        CGUISongContainer* table = Panel()->FindCrateTable(crate);
        EXPECT_TRUE(TickUntil([&] { return table && Panel()->GetCurrentTable() == table; })) << "the crate's list is not shown";
        Settle();
        return table;
    }
    static CGUIEntryDataColumn* TitleOf(CGUISongContainer* table, int32_t id) {
        for (CGUIEntryDataColumn* element : table->GetHeader()->GetElements())
            if (element->GetColumn()->mFieldId == id) return element;
        return nullptr;
    }
    // A click on the column's title in the header.
    void ClickTitle(CGUISongContainer* table, int32_t id) {
        CGUIEntryDataColumn* element = TitleOf(table, id);
        ASSERT_NE(element, nullptr);
        const auto [x, y] = Middle(element->GetRect());
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
        Settle();
    }
    static View ViewOf(CGUISongContainer* table) {
        std::vector<CRecordItem> items;
        table->GetModel()->SaveViewState(items);
        View view;
        for (const CRecordItem& item : items) view.emplace_back(item.Key(), item.Value());
        return view;
    }

    std::string base, library;
    std::unique_ptr<TestHome> home;
};

TEST_F(CrateFilesEndToEnd, ACratesOwnColumnsAndSortAreBackAfterARestartAndAfterARunWithTheSettingOff) {
    ASSERT_NO_FATAL_FAILURE(MakeSongs(dir + "/music", {"alpha sunrise over the harbour", "bravo", "charlie"}));
    ASSERT_NO_FATAL_FAILURE(MakeSongs(dir + "/more", {"delta"}));
    CCrate* crate = NewCrate(u"crate 1");
    ASSERT_NE(crate, nullptr);
    ASSERT_NO_FATAL_FAILURE(DropOnCrate(crate, {dir + "/music"}, 3));

    // The crate's list keeps its own columns: the title column narrowed by its edge, the rows sorted
    // by "#" the other way round. A new crate's list starts with the main list's columns and order.
    ASSERT_NO_FATAL_FAILURE(CustomCrateColumns(true));
    CGUISongContainer* table = ShowCrate(crate);
    ASSERT_NE(table, nullptr);
    // The column's width is its widest text once the rows' tags are read.
    const int32_t narrowest = TitleOf(table, kFieldTitle)->GetColumn()->mMinWidth + 40;
    ASSERT_TRUE(TickUntil([&] { return table->GetModel()->GetColumnWidth(kFieldTitle) > narrowest; }));
    const int32_t automatic = table->GetModel()->GetColumnWidth(kFieldTitle);
    DragEdgeSideways(TitleOf(table, kFieldTitle)->GetRect(), -40);
    Settle();
    View own = ViewOf(table);
    ASSERT_GE(own.size(), 2u);
    ASSERT_EQ(own[0], (std::pair<std::u16string, std::u16string>{u"sort", u"#"}));
    ASSERT_EQ(own[1], (std::pair<std::u16string, std::u16string>{u"song", WideFromUtf8(std::to_string(automatic - 40))}));
    ASSERT_NO_FATAL_FAILURE(ClickTitle(table, kFieldRowNumber));
    own[0].first = u"rsort";
    ASSERT_EQ(ViewOf(table), own);

    Restart();
    table = ShowWithOwnColumns(u"crate 1", 3);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(ViewOf(table), own) << "the crate's own columns and sort are not back";

    // A run that leaves the setting off while a song joins the crate: its file is written anew at the
    // exit, with the crate's own columns and sort, whatever its list showed.
    Restart();
    crate = LoadedCrate(u"crate 1", 3);
    ASSERT_NO_FATAL_FAILURE(DropOnCrate(crate, {dir + "/more/delta.wav"}, 4));

    Restart();
    table = ShowWithOwnColumns(u"crate 1", 4);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(ViewOf(table), own) << "the run with the setting off lost the crate's own";
}

TEST_F(CrateFilesEndToEnd, AnExitThatChangedNoCrateRewritesNoCrateFile) {
    ASSERT_NO_FATAL_FAILURE(MakeSongs(dir + "/one", {"alpha", "bravo"}));
    ASSERT_NO_FATAL_FAILURE(MakeSongs(dir + "/two", {"charlie", "delta"}));
    ASSERT_NO_FATAL_FAILURE(MakeSongs(dir + "/later", {"echo"}));
    CCrate* first = NewCrate(u"crate 1");
    ASSERT_NE(first, nullptr);
    ASSERT_NO_FATAL_FAILURE(DropOnCrate(first, {dir + "/one"}, 2));
    CCrate* second = NewCrate(u"crate 2");
    ASSERT_NE(second, nullptr);
    ASSERT_NO_FATAL_FAILURE(DropOnCrate(second, {dir + "/two"}, 2));
    Restart();
    const std::vector<std::string> firstFiles = {library + "/Subcrates/crate 1.crate", library + "/Crates/crate 1.crate"};
    const std::vector<std::string> secondFiles = {library + "/Subcrates/crate 2.crate", library + "/Crates/crate 2.crate"};
    const Files written = FilesBelow({library + "/Subcrates", library + "/Crates"});
    for (const std::vector<std::string>* files : {&firstFiles, &secondFiles})
        for (const std::string& file : *files) ASSERT_EQ(written.count(file), 1u) << file << " was not written";
    ASSERT_EQ(written.size(), 4u);

    // Loaded and closed: nothing changed, nothing written; then the same after both lists were shown
    // with columns of their own.
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "the lists shown with their own columns" : "loaded");
        if (shown) {
            ASSERT_NE(ShowWithOwnColumns(u"crate 1", 2), nullptr);
            ASSERT_NE(ShowCrate(LoadedCrate(u"crate 2", 2)), nullptr);
        } else {
            ASSERT_NE(LoadedCrate(u"crate 1", 2), nullptr);
            ASSERT_NE(LoadedCrate(u"crate 2", 2), nullptr);
        }
        Restart();
        EXPECT_EQ(FilesBelow({library + "/Subcrates", library + "/Crates"}), written);
    }
    ASSERT_NO_FATAL_FAILURE(CustomCrateColumns(false));

    // A song joins the first crate: its files are written anew, the second crate's stay.
    first = LoadedCrate(u"crate 1", 2);
    ASSERT_NE(LoadedCrate(u"crate 2", 2), nullptr);
    ASSERT_NO_FATAL_FAILURE(DropOnCrate(first, {dir + "/later/echo.wav"}, 3));
    Restart();
    const Files after = FilesBelow({library + "/Subcrates", library + "/Crates"});
    for (const std::string& file : firstFiles) EXPECT_NE(after.at(file), written.at(file)) << file << " was not written";
    for (const std::string& file : secondFiles) EXPECT_EQ(after.at(file), written.at(file)) << file << " was written";
    EXPECT_NE(LoadedCrate(u"crate 1", 3), nullptr);
}

// A library older still: its crate is a ".qxc" file whose records name its songs and, in items of
// their own, the columns and sort of its list.
class OlderTextCrate : public CrateFilesEndToEnd {
protected:
    void PrepareLibrary() override {
        ASSERT_NO_FATAL_FAILURE(MakeSongs(base + "/old", {"alpha", "bravo"}));
        const std::string root = platform::FileNameToUtf8(platform::GetVolumeRoot(platform::FileNameFromUtf8(library)));
        CRecordManager crate;
        crate.SetPath(platform::FileNameFromUtf8(library + "/Old Set.qxc"));
        ASSERT_TRUE(crate.OpenForWrite());
        for (const char* name : {"alpha", "bravo"}) {
            crate.BeginRecord();
            crate.WriteItem(u"file", platform::FileNameFromUtf8((base + "/old/" + name + ".wav").substr(root.size())));
            crate.EndRecord();
        }
        crate.BeginRecord();
        crate.WriteItem(u"rsort", u"bpm");
        crate.WriteItem(u"artist", u"0");
        crate.WriteItem(u"bpm", u"0");
        crate.EndRecord();
        ASSERT_TRUE(crate.Close());
    }
};

TEST_F(OlderTextCrate, ItsColumnsAndSortAreTheCratesOwnAfterTheImportAndAfterARestart) {
    const int32_t bpm = GetEntryFieldIdForDisplayName(u"bpm");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "imported" : "after a restart");
        if (run == 1) Restart();
        CGUISongContainer* table = ShowWithOwnColumns(u"Old Set", 2);
        ASSERT_NE(table, nullptr);
        const View view = ViewOf(table);
        ASSERT_FALSE(view.empty());
        EXPECT_EQ(view.front(), (std::pair<std::u16string, std::u16string>{u"rsort", u"bpm"}));
        EXPECT_TRUE(table->GetModel()->HasColumn(bpm));
        EXPECT_TRUE(table->GetModel()->HasColumn(GetEntryFieldIdForDisplayName(u"artist")));
        EXPECT_FALSE(table->GetModel()->HasColumn(GetEntryFieldIdForDisplayName(u"album")));
    }
}

// The real program started on an older library whose crates are in "Crates" alone, killed with
// SIGKILL once their import has begun, then started again and ended as a user ends it: "Subcrates"
// has every crate with every song.
TEST(CrateFilesProcess, AProgramKilledWhileItImportsAnOlderCratesFolderLosesNoCrateAndNoSong) {
    constexpr int kCrates = 150, kSongsPerCrate = 6, kMostRounds = 10;
    const fs::path dir = testfiles::ScratchPath("crate-import-kill");
    const fs::path library = dir / "Music" / "_Velmar_";
    const fs::path songs = dir / "songs";
    const std::u16string root = platform::GetVolumeRoot(platform::FileNameFromUtf8(dir.string()));
    // A song's path as the crate files hold it: below the volume's root.
    const auto stored = [&](int c, int n) {
        const std::u16string path = platform::FileNameFromUtf8((songs / (std::to_string(c) + "-" + std::to_string(n) + ".wav")).string());
        return path.substr(root.size());
    };
    const auto crateFile = [](const fs::path& folder, int c) { return folder / ("Old " + std::to_string(c) + ".crate"); };
    bool killedMidway = false;
    for (int round = 0; round < kMostRounds && !killedMidway; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(dir);
        fs::create_directories(library / "Crates");
        fs::create_directories(songs);
        const fs::path song = songs / "tone.wav";
        ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + song.string() + "' synth 1 sine 440"));
        for (int c = 0; c < kCrates; ++c) {
            Bytes file = dbfile::Text("vrsn", u"1.0/Velmar Plovastrind Crate");
            for (int n = 0; n < kSongsPerCrate; ++n) {
                fs::create_hard_link(song, songs / (std::to_string(c) + "-" + std::to_string(n) + ".wav"));
                dbfile::Append(file, dbfile::Record("otrk", {dbfile::Text("ptrk", stored(c, n))}));
            }
            testfiles::WriteBytes(crateFile(library / "Crates", c).string(), file);
        }
        {
            apptest::ProgramProcess program(dir, dir / "first.err");
            ASSERT_TRUE(program.Started());
            ASSERT_TRUE(testfiles::WaitUntil([&] { return fs::exists(library / "Subcrates (importing)") || fs::exists(library / "Subcrates"); },
                                             std::chrono::seconds(20), std::chrono::milliseconds(1)))
                << "the program imported nothing";
            ASSERT_EQ(::kill(program.Pid(), SIGKILL), 0);
            int code = 0;
            ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(5)), code));
            EXPECT_EQ(code, 128 + SIGKILL);
        }
        // The round is for a kill while the import runs; one that came after it ended (the test saw
        // its folder too late) is made again.
        killedMidway = fs::exists(library / "Subcrates (importing)");
        {
            apptest::ProgramProcess program(dir, dir / "second.err");
            ASSERT_TRUE(program.Started());
            ASSERT_TRUE(program.WaitUntilTicking()) << "no frame tick";
            ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
            int code = -1;
            ASSERT_TRUE(program.WaitExit(testfiles::TimeBound(std::chrono::seconds(30)), code)) << "no exit after SIGTERM";
            std::ifstream log(dir / "second.err");
            EXPECT_EQ(code, 0) << std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        }
        int missing = 0;
        for (int c = 0; c < kCrates; ++c) {
            const Bytes file = testfiles::ReadBytes(crateFile(library / "Subcrates", c).string());
            for (int n = 0; n < kSongsPerCrate; ++n) {
                const Bytes field = dbfile::Text("ptrk", stored(c, n));
                missing += std::search(file.begin(), file.end(), field.begin(), field.end()) == file.end() ? 1 : 0;
            }
        }
        EXPECT_EQ(missing, 0) << "songs missing from the crates in \"Subcrates\"";
        EXPECT_FALSE(fs::exists(library / "Subcrates (importing)"));
    }
    EXPECT_TRUE(killedMidway) << "no kill came while the import ran";
    fs::remove_all(dir);
}

}  // namespace
