/*
 * Checks where the program keeps its data and library folders, and the file, trash and launch
 * helpers around them, against a throwaway directory tree. The fixture writes its own mount table
 * and hands it to the platform layer with the home paths, so the code under test sees two volumes
 * that do not really exist. Tests change the table or the sources and then compare the returned
 * path with what stands on disk, since many calls both answer and create. Launches go to a
 * recording runner, so no browser or file manager starts. The sources, the runner and the current
 * folder belong to the whole process and have to be put back after use.
 */
#include "core/Folders.h"

#include "core/TextUtils.h"
#include "platform/FileNames.h"
#include "platform/Shell.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::ArgumentVector;
using platform::FileNameFromUtf8;

// Gives an empty string for a file that cannot be opened, so a missing file shows as a failed
// comparison and not as an exception.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary home with a Music folder, and a second volume mounted at <temp>/stick, described by a
// mount table of the test's own. The root file system "/" holds the home.
class FolderWorld : public ::testing::Test {
protected:
    // The sources are set before InitAppDataFolder, so that the folder is chosen for this home and
    // not for the one of the user who runs the tests.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmar-folders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The temporary directory may itself be reached through a link. The expected paths are
        // compared as text with resolved ones, so the links are taken out here once.
        temp = fs::canonical(pattern).string();
        home = temp + "/home";
        // Only this path ends in a slash, so names are appended to it directly, while temp and
        // home need a "/" first.
        stick = temp + "/stick/";
        fs::create_directories(home + "/Music");
        fs::create_directories(stick);
        // Each row gives device, mount point, file system type, options and two numbers. The home
        // has no row of its own and so belongs to "/".
        UseMounts("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " + temp + "/stick vfat rw 0 0\n");
        InitAppDataFolder();
    }
    // The runner goes first because it may still point to a CapturedCommands that died with the
    // test body. Owner rights are added before the removal, and the error code keeps a failed
    // cleanup from throwing.
    void TearDown() override {
        platform::SetCommandRunner({});
        platform::ResetVolumeSources();
        std::error_code ignored;
        fs::permissions(temp, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(temp, ignored);
    }
    // The temporary stream is closed at the end of its statement, so the whole table is on disk
    // before the sources name it. The sources are built afresh, which also drops a music folder
    // set earlier.
    void UseMounts(const std::string& table) {
        std::ofstream(temp + "/mounts") << table;
        platform::VolumeSources sources;
        sources.mountsFile = temp + "/mounts";
        sources.home = home;
        sources.configHome = home + "/.config";
        sources.dataHome = home + "/.local/share";
        platform::SetVolumeSources(sources);
    }
    static std::u16string U(const std::string& path) { return FileNameFromUtf8(path); }
    // A failed lookup gives an empty string, which equals none of the expected paths.
    std::u16string DataFolder() {
        std::u16string folder;
        return GetAppDataFolder(folder) ? folder : u"";
    }

    // None of these is set before SetUp, because the name of the temporary folder is known only
    // after mkdtemp has filled in its pattern.
    std::string temp, home, stick;
};

// Every row prepares folders, chooses again and asks for the result. With both names below Music,
// "Plovastrind" is taken, so a user who has the old folder keeps the data in it.
TEST_F(FolderWorld, DataFolderChoice) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;  // made below the temporary folder first
        std::string musicVariable;
        std::string expected;  // relative to the temporary folder, or the bare name
    } cases[] = {
        {"new user", {}, "", "home/Music/_Velmar_"},
        {"old folder kept", {"home/Music/Plovastrind"}, "", "home/Music/Plovastrind"},
        {"old folder wins over the new name", {"home/Music/Plovastrind", "home/Music/_Velmar_"}, "", "home/Music/Plovastrind"},
        {"Music folder from the variable", {"audio"}, "/audio", "audio/_Velmar_"},
        {"missing Music folder is made", {}, "/nowhere", "nowhere/_Velmar_"},
    };
    // The bare name is relative to the current folder.
    const std::string previous = fs::current_path().string();
    ASSERT_EQ(::chdir(temp.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder made for one row would decide the next: "Plovastrind" from the second row
        // would win in every later row that uses the home. The Music folder is therefore emptied
        // each time.
        fs::remove_all(home + "/Music");
        fs::create_directories(home + "/Music");
        for (const std::string& folder : c.folders) fs::create_directories(temp + "/" + folder);
        // A changed copy of the current sources keeps the mount table and the home. With "/audio"
        // the music folder is temp + "/audio"; with an empty variable the one in the home counts.
        platform::VolumeSources sources = platform::GetVolumeSources();
        sources.musicDir = c.musicVariable.empty() ? "" : temp + c.musicVariable;
        platform::SetVolumeSources(sources);
        InitAppDataFolder();
        const std::string expected = c.expected == "Plovastrind" ? c.expected : temp + "/" + c.expected;
        char16_t buffer[kMaxPathUnits];
        ASSERT_TRUE(GetAppDataFolder(buffer, kMaxPathUnits));
        EXPECT_EQ(std::u16string(buffer), U(expected));
        EXPECT_TRUE(fs::is_directory(expected));  // made when asked for
    }
    // TearDown deletes the temporary folder. A process left standing in it could no longer ask for
    // its current folder, which a later test does.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
}

// The home lies on "/", but its Music folder links to the stick. The data folder is given by its
// resolved path, so the stick claims it and the root volume does not, although "/" is the
// beginning of that path too.
TEST_F(FolderWorld, DataFolderThroughALinkedMusicFolderLiesWhereItReallyIs) {
    fs::remove_all(home + "/Music");
    fs::create_directories(stick + "Music");
    fs::create_directory_symlink(stick + "Music", home + "/Music");
    InitAppDataFolder();
    EXPECT_EQ(DataFolder(), U(stick + "Music/_Velmar_"));
    EXPECT_TRUE(IsInAppDataFolder(U(stick).c_str()));
    EXPECT_FALSE(IsInAppDataFolder(u"/"));
}

// The size counts UTF-16 units including the terminator. A path of n units fails with n and
// succeeds with n + 1.
TEST_F(FolderWorld, DataFolderBufferMustHoldPathAndTerminator) {
    const std::u16string folder = U(home + "/Music/_Velmar_");
    std::vector<char16_t> buffer(folder.size() + 1, u'#');
    EXPECT_FALSE(GetAppDataFolder(buffer.data(), static_cast<uint32_t>(folder.size())));
    // A refused call leaves no trace: the buffer still holds its filler to the last unit, and the
    // folder has not been created either.
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), std::u16string(folder.size() + 1, u'#'));
    EXPECT_FALSE(fs::exists(home + "/Music/_Velmar_"));
    EXPECT_FALSE(GetAppDataFolder(nullptr, 4096));

    EXPECT_TRUE(GetAppDataFolder(buffer.data(), static_cast<uint32_t>(folder.size() + 1)));
    EXPECT_EQ(std::u16string(buffer.data()), folder);
    EXPECT_TRUE(fs::is_directory(home + "/Music/_Velmar_"));
}

// Two things must hold: the given text is a beginning of the data folder's path, and both lie on
// the same volume. The comparison is by characters, not by whole names, so "/Mus" matches
// "/Music/_Velmar_", while a path longer than the data folder's cannot match.
TEST_F(FolderWorld, OnlyTheVolumeThatHoldsTheDataFolderClaimsIt) {
    struct Case {
        const char* what;
        std::string mounts;
        std::u16string path;
        bool holds;
    } cases[] = {
        {"root volume holds the home", "/dev/sda1 / ext4 rw 0 0\n", u"/", true},
        {"another volume", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " + temp + "/stick vfat rw 0 0\n", U(stick), false},
        {"home on its own volume: not the root",
         "/dev/sda1 / ext4 rw 0 0\n/dev/sda2 " + temp + "/home ext4 rw 0 0\n", u"/", false},
        {"home on its own volume: the home volume",
         "/dev/sda1 / ext4 rw 0 0\n/dev/sda2 " + temp + "/home ext4 rw 0 0\n", U(home + "/"), true},
        {"a folder above the data folder", "/dev/sda1 / ext4 rw 0 0\n", U(home + "/Mus"), true},
        {"inside the data folder is not a prefix of it", "/dev/sda1 / ext4 rw 0 0\n",
         U(home + "/Music/_Velmar_/History"), false},
        {"case counts", "/dev/sda1 / ext4 rw 0 0\n", U(home + "/MUSIC"), false},
        {"empty", "/dev/sda1 / ext4 rw 0 0\n", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the mount table changes here. The data folder chosen in SetUp stays, and the answer
        // follows the new table without another InitAppDataFolder.
        UseMounts(c.mounts);
        EXPECT_EQ(IsInAppDataFolder(c.path.c_str()), c.holds);
    }
    EXPECT_FALSE(IsInAppDataFolder(nullptr));
}

// On a volume without the data folder the library has a folder at the root. An existing "_Velmar_"
// is preferred to "_Plovastrind_"; with neither there, the path of "_Plovastrind_" is returned,
// and the folder is made only on request.
TEST_F(FolderWorld, LibraryFolderChoiceOnAnotherVolume) {
    struct Case {
        const char* what;
        std::vector<std::string> existing;
        bool create;
        std::string chosen;
        bool madeNow;
    } cases[] = {
        {"nothing there", {}, false, "_Plovastrind_", false},
        {"nothing there, create", {}, true, "_Plovastrind_", true},
        {"new name wins", {"_Velmar_", "_Plovastrind_", ".Plovastrind"}, false, "_Velmar_", false},
        {"older name", {"_Plovastrind_", ".Plovastrind"}, false, "_Plovastrind_", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"_Velmar_", "_Plovastrind_", ".Plovastrind"}) fs::remove_all(stick + name);
        for (const std::string& name : c.existing) fs::create_directory(stick + name);
        std::u16string name;
        EXPECT_EQ(GetLibraryFolder(U(stick).c_str(), c.create, &name), U(stick + c.chosen));
        EXPECT_EQ(name, U(c.chosen));
        // The folder must exist if this call made it or the row had put it there. In the first row
        // neither holds, so a path comes back for a folder that does not exist.
        EXPECT_EQ(fs::is_directory(stick + c.chosen), c.madeNow || !c.existing.empty());
    }

    // Only the hidden folder of old: it is copied to "_Plovastrind_" when the copy works, else kept.
    for (const char* name : {"_Velmar_", "_Plovastrind_"}) fs::remove_all(stick + name);
    // The last row left ".Plovastrind" on the stick and the loop above removed the other two, so
    // the hidden folder is now the only candidate.
    std::u16string name;
    const std::u16string chosen = GetLibraryFolder(U(stick).c_str(), false, &name);
    // Either outcome is accepted, but the returned path and the name must agree, and the folder
    // they name must exist.
    EXPECT_EQ(chosen, U(stick) + name);
    EXPECT_TRUE(name == u"_Plovastrind_" || name == u".Plovastrind");
    EXPECT_TRUE(fs::is_directory(stick + platform::FileNameToUtf8(name)));

    // Without a root there is no volume to choose for: the result is empty even with the create
    // flag. These calls also show that the name argument may be left out.
    EXPECT_EQ(GetLibraryFolder(nullptr, true), u"");
    EXPECT_EQ(GetLibraryFolder(u"", true), u"");
}

TEST_F(FolderWorld, DataVolumeKeepsItsLibraryInTheDataFolder) {
    // Whatever library folders the root of the data folder's volume holds, the data folder is used.
    const std::u16string data = U(home + "/Music/_Velmar_");
    // A value that no lookup would give shows that the name is written only for a library folder
    // at a volume's root, not when the data folder is used.
    std::u16string name = u"untouched";
    EXPECT_EQ(GetLibraryFolder(u"/", true, &name), data);
    EXPECT_EQ(name, u"untouched");
    EXPECT_EQ(GetHistoryFolder(u"/", true), data + u"/History");
    EXPECT_EQ(GetCratesFolder(u"/", true), data + u"/Crates");
    EXPECT_EQ(GetSubcratesFolder(u"/", false), data + u"/Subcrates");
    EXPECT_EQ(GetSmartCratesFolder(u"/", true), data + u"/SmartCrates");
    for (const char* made : {"History", "Crates", "SmartCrates"}) EXPECT_TRUE(fs::is_directory(home + "/Music/_Velmar_/" + made));
    // Subcrates was the one folder asked for without the create flag: its path was returned, but
    // nothing was made.
    EXPECT_FALSE(fs::exists(home + "/Music/_Velmar_/Subcrates"));
}

// Each getter returns the full path whether or not the folder could be made. A caller that needs a
// nested folder has to ask for its parent first.
TEST_F(FolderWorld, SubfoldersMakeOnlyTheirLastLevel) {
    const std::u16string root = U(stick);
    // Sessions need History: without it the sessions folder is not made, though its path is given.
    EXPECT_EQ(GetSessionsFolder(root.c_str()), root + u"_Plovastrind_/History/Sessions");
    // The library folder itself is made on the way, but the missing level between it and Sessions
    // is not.
    EXPECT_TRUE(fs::is_directory(stick + "_Plovastrind_"));
    EXPECT_FALSE(fs::exists(stick + "_Plovastrind_/History"));
    EXPECT_EQ(GetHistoryFolder(root.c_str(), true), root + u"_Plovastrind_/History");
    // Called for its effect: now that History exists, the same call makes the last level.
    GetSessionsFolder(root.c_str());
    EXPECT_TRUE(fs::is_directory(stick + "_Plovastrind_/History/Sessions"));

    EXPECT_EQ(GetVideoSubcratesFolder(root.c_str(), true), root + u"_Plovastrind_/Subcrates/Videos");
    EXPECT_FALSE(fs::exists(stick + "_Plovastrind_/Subcrates"));
    // The same order holds for videos: first Subcrates, then Videos inside it.
    GetSubcratesFolder(root.c_str(), true);
    GetVideoSubcratesFolder(root.c_str(), true);
    EXPECT_TRUE(fs::is_directory(stick + "_Plovastrind_/Subcrates/Videos"));

    // Without the create flag nothing is made at all.
    fs::remove_all(stick + "_Plovastrind_");
    EXPECT_EQ(GetCratesFolder(root.c_str(), false), root + u"_Plovastrind_/Crates");
    EXPECT_FALSE(fs::exists(stick + "_Plovastrind_"));
    EXPECT_EQ(GetHistoryFolder(nullptr, true), u"");

    EXPECT_EQ(AppendPathSeparator("/media/stick"), "/media/stick/");
}

// The tests differ in what they accept: FileExists takes only regular files, while PathExists also
// takes folders and wildcard patterns.
TEST_F(FolderWorld, FileTestsAndSizes) {
    const std::string song = temp + "/song.mp3";
    std::ofstream(song) << std::string(1234, 'x');
    fs::create_directory(temp + "/folder");

    // A FIFO is no file: the test answers at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((temp + "/pipe.mp3").c_str(), 0600), 0);

    EXPECT_TRUE(FileExists(U(song).c_str()));
    EXPECT_FALSE(FileExists(U(temp + "/folder").c_str()));
    EXPECT_FALSE(FileExists(U(temp + "/pipe.mp3").c_str()));
    EXPECT_FALSE(FileExists(U(temp + "/missing.mp3").c_str()));
    EXPECT_FALSE(FileExists(nullptr));

    EXPECT_TRUE(PathExists(U(temp + "/folder").c_str()));
    // The pattern stands for any entry that matches in that folder; song.mp3 is enough here, and
    // no name ends in .wav.
    EXPECT_TRUE(PathExists(U(temp + "/*.mp3").c_str()));
    EXPECT_FALSE(PathExists(U(temp + "/*.wav").c_str()));
    EXPECT_FALSE(PathExists(nullptr));

    EXPECT_EQ(GetFileSize64(U(song).c_str()), 1234u);
    // Zero is the answer for a folder, a pipe and a missing file alike, so a size of zero does not
    // tell an empty file from no file.
    EXPECT_EQ(GetFileSize64(U(temp + "/folder").c_str()), 0u);
    EXPECT_EQ(GetFileSize64(U(temp + "/pipe.mp3").c_str()), 0u);
    EXPECT_EQ(GetFileSize64(U(temp + "/missing.mp3").c_str()), 0u);

    // The file starts as read-only for owner and group. Only the owner's write bit may be added:
    // 0440 becomes 0640, not 0660.
    fs::permissions(song, fs::perms::owner_read | fs::perms::group_read);
    MakeFileWritable(U(song).c_str());
    EXPECT_NE(fs::status(song).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(fs::status(song).permissions() & fs::perms::group_write, fs::perms::none);
}

// A trashed file is moved to files/ under its own name, and a record of its former path goes to
// info/ under the same name with ".trashinfo" added.
TEST_F(FolderWorld, RecycleBinIsTheDesktopTrash) {
    const std::string trash = home + "/.local/share/Trash";
    const std::string first = temp + "/Old Mix #1.mp3";
    std::ofstream(first) << "one";
    ASSERT_TRUE(MoveToRecycleBin(U(first).c_str()));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(ReadAll(trash + "/files/Old Mix #1.mp3"), "one");
    const std::string info = ReadAll(trash + "/info/Old Mix #1.mp3.trashinfo");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The path is percent-encoded with its slashes kept: a space becomes %20 and "#" becomes %23.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + temp + "/Old%20Mix%20%231.mp3\nDeletionDate=", 0), 0u) << info;
    // The date differs on every run, so only its length is checked: 19 characters and a line break
    // after the prefix.
    EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=" + temp + "/Old%20Mix%20%231.mp3\nDeletionDate=").size() +
                               std::string("2024-05-06T13:47:59\n").size());

    // The same name again gets a number; a folder goes whole.
    std::ofstream(first) << "two";
    ASSERT_TRUE(MoveToRecycleBin(U(first).c_str()));
    // The number follows the whole name, extension included, and the info file takes the same
    // numbered name, so the pair still belongs together.
    EXPECT_EQ(ReadAll(trash + "/files/Old Mix #1.mp3.2"), "two");
    EXPECT_TRUE(fs::exists(trash + "/info/Old Mix #1.mp3.2.trashinfo"));
    fs::create_directories(temp + "/crate/inner");
    // The trailing slash must not end up as an empty name: the folder arrives in the trash as
    // "crate".
    ASSERT_TRUE(MoveToRecycleBin(U(temp + "/crate/").c_str()));
    EXPECT_TRUE(fs::is_directory(trash + "/files/crate/inner"));

    EXPECT_FALSE(MoveToRecycleBin(U(temp + "/missing.mp3").c_str()));
    EXPECT_FALSE(MoveToRecycleBin(nullptr));
}

// Deleting takes a folder with all its contents. Both calls report false when their source is
// missing.
TEST_F(FolderWorld, DeleteAndMoveFilesAndFolders) {
    fs::create_directories(temp + "/tree/a/b");
    std::ofstream(temp + "/tree/a/b/c.txt") << "c";
    EXPECT_TRUE(ShellDeleteFile(U(temp + "/tree").c_str()));
    EXPECT_FALSE(fs::exists(temp + "/tree"));
    EXPECT_FALSE(ShellDeleteFile(U(temp + "/tree").c_str()));

    // A move makes the destination's folders and replaces a file there.
    std::ofstream(temp + "/song.xml") << "new";
    fs::create_directories(temp + "/meta");
    std::ofstream(temp + "/meta/old.xml") << "old";
    EXPECT_TRUE(ShellMoveFile(U(temp + "/song.xml").c_str(), U(temp + "/meta/deeper/song.xml").c_str()));
    EXPECT_EQ(ReadAll(temp + "/meta/deeper/song.xml"), "new");
    std::ofstream(temp + "/song.xml") << "newer";
    EXPECT_TRUE(ShellMoveFile(U(temp + "/song.xml").c_str(), U(temp + "/meta/old.xml").c_str()));
    EXPECT_EQ(ReadAll(temp + "/meta/old.xml"), "newer");
    // The move before this one took song.xml away, so there is nothing left to move.
    EXPECT_FALSE(ShellMoveFile(U(temp + "/song.xml").c_str(), U(temp + "/x.xml").c_str()));

    // Paths that would not fit the program's path buffers are refused.
    const std::u16string tooLong = U(temp + "/") + std::u16string(kMaxPathUnits, u'a');
    std::ofstream(temp + "/short.xml") << "s";
    // The refusal comes before the source is touched: short.xml is still in its place afterwards.
    EXPECT_FALSE(ShellMoveFile(U(temp + "/short.xml").c_str(), tooLong.c_str()));
    EXPECT_TRUE(fs::exists(temp + "/short.xml"));
}

// Stands in for starting programs: each launch request is recorded and reported as successful. One
// entry of runs is one request, holding the alternative commands in their order. The installed
// function keeps a pointer to this object, so nothing may be launched between its end and the next
// SetCommandRunner.
class CapturedCommands {
public:
    CapturedCommands() {
        platform::SetCommandRunner([this](std::vector<ArgumentVector> alternatives) {
            runs.push_back(std::move(alternatives));
            return true;
        });
    }
    std::vector<std::vector<ArgumentVector>> runs;
};

// The scheme must be http or https in either case, and a host must follow it. Spaces and line
// breaks are refused anywhere in the address.
TEST_F(FolderWorld, OnlyWebAddressesOpenInTheBrowser) {
    struct Case {
        const char* address;
        bool opens;
    } cases[] = {
        {"https://example.com/update?v=1&x=%2B", true},
        {"HTTP://example.com", true},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"/usr/bin/xterm", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--option", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CapturedCommands captured;
        EXPECT_EQ(OpenUrl(c.address), c.opens);
        if (c.opens) {
            ASSERT_EQ(captured.runs.size(), 1u);
            // The address travels unchanged as a single argument, so "&" and "?" in it have no
            // shell to act on them.
            EXPECT_EQ(captured.runs[0], (std::vector<ArgumentVector>{{"xdg-open", c.address}}));
        } else {
            EXPECT_TRUE(captured.runs.empty());
        }
    }
    EXPECT_FALSE(OpenUrl(nullptr));
}

// The file name is full of characters that a shell would interpret. It must reach the program as
// one argument, letter for letter.
TEST_F(FolderWorld, OpeningAndShowingFilesUseArgumentVectors) {
    const std::string name = "It's a \"mix\", $(rm -rf ~) & more.mp3";
    const std::string song = temp + "/" + name;
    std::ofstream(song) << "x";
    CapturedCommands captured;

    EXPECT_FALSE(ShellOpenFile(U(temp + "/missing.mp3").c_str()));
    EXPECT_FALSE(ShowInExplorer(U(temp + "/missing.mp3").c_str()));
    EXPECT_FALSE(ShellOpenFile(nullptr));
    // Existence is checked before the runner is asked, so the refused calls recorded nothing.
    EXPECT_TRUE(captured.runs.empty());

    ASSERT_TRUE(ShellOpenFile(U(song).c_str()));
    ASSERT_EQ(captured.runs.size(), 1u);
    EXPECT_EQ(captured.runs[0], (std::vector<ArgumentVector>{{"xdg-open", song}}));

    // A relative path is opened by its absolute form, which cannot pass for an option.
    const std::string previous = fs::current_path().string();
    ASSERT_EQ(::chdir(temp.c_str()), 0);
    std::ofstream("-rf.mp3") << "x";
    EXPECT_TRUE(ShellOpenFile(u"-rf.mp3"));
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    ASSERT_EQ(captured.runs.size(), 2u);
    EXPECT_EQ(captured.runs[1], (std::vector<ArgumentVector>{{"xdg-open", temp + "/-rf.mp3"}}));

    ASSERT_TRUE(ShowInExplorer(U(song).c_str()));
    ASSERT_EQ(captured.runs.size(), 3u);
    // In the address the apostrophe becomes %27, so it cannot end the quoted string that the gdbus
    // argument puts around it. Slashes, "-", "." and "~" stay as they are.
    const std::string uri = "file://" + temp + "/It%27s%20a%20%22mix%22%2C%20%24%28rm%20-rf%20~%29%20%26%20more.mp3";
    // One request carries three alternatives: two ways to ask the file manager to select the file,
    // and last the opening of its folder, which shows the file without selecting it.
    const std::vector<ArgumentVector> expected = {
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
         "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""},
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
         "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"},
        {"xdg-open", temp},
    };
    EXPECT_EQ(captured.runs[2], expected);
}

// Escaping works on the UTF-8 bytes: U+20AC gives the three bytes E2 82 AC and so three escapes.
// Unlike in the file addresses above, "/" is escaped too, as the text is meant as one part of an
// address.
TEST(FolderTexts, EscapedUrlsQuotesAndSystemText) {
    struct Case {
        std::u16string text, escaped;
    } cases[] = {
        {u"AbZ09-._~", u"AbZ09-._~"},
        {u"a b/c+d=e", u"a%20b%2Fc%2Bd%3De"},
        {u"line\nfeed", u"line%0Afeed"},
        {u"\u00FC\u20AC", u"%C3%BC%E2%82%AC"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeUrl(c.text), c.escaped);
    EXPECT_EQ(PrependQuote(u"C:\\a"), u"\"C:\\a");
    EXPECT_FALSE(IsWindowsVista());
    EXPECT_FALSE(IsWindows7());
    const std::u16string os = GetOsVersionText();
    // The system text depends on the machine, so only its fixed pieces and its ending are
    // compared.
    EXPECT_NE(os.find(u" (", 0), std::u16string::npos);
    EXPECT_NE(os.find(u", Build: "), std::u16string::npos);
    EXPECT_EQ(os.substr(os.size() - 2), u" )");
}

}  // namespace
