/*
 * Checks how the program's UTF-16 file names map to the bytes on disk and how paths are tested,
 * tidied and opened. Bytes that are not valid UTF-8 travel as single low surrogates, so a name
 * read from a folder can be turned back into the same bytes and opened. The tests work on real
 * files, links and FIFOs in temporary folders, because much of the behaviour depends on what a
 * path names and not on its text alone.
 */
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::FileNameFromUtf8;
using platform::FileNameToUtf8;
using platform::Utf8Errors;

// A new folder for one test, removed with its contents at the end. The path stays empty if the
// folder could not be made, so the tests assert on it before they use it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters in this string, so it must be a
        // writable copy.
        std::string pattern = (fs::temp_directory_path() / "velmar-names-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

// A byte that cannot be decoded becomes 0xDC00 plus its value, so E9 becomes DCE9. Valid UTF-8
// cannot yield a lone surrogate, which keeps the way back unambiguous. U+10080 is the hard case:
// its pair is D800 DC80, and the second half looks like an escape, but the high surrogate before
// it makes it part of a character.
TEST(FileNameCoding, EveryByteSequenceRoundTripsAndValidTextStaysText) {
    // Some literals are split before a letter such as A, because a hex escape would otherwise take
    // that letter in as another digit.
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"ASCII", "track 01.mp3", u"track 01.mp3"},
        {"two-byte UTF-8", "Caf\xC3\xA9", u"Caf\u00E9"},
        {"three-byte UTF-8", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte UTF-8 becomes a pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"Latin-1 byte", "caf\xE9.mp3", u"caf\xDCE9.mp3"},
        {"lone continuation", "\x80", u"\xDC80"},
        {"byte FF", "\xFF", u"\xDCFF"},
        {"truncated sequence: each byte alone", "\xE2\x82" "A", u"\xDCE2\xDC82" "A"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"valid after invalid", "\xFF\xC3\xA9", u"\xDCFF\u00E9"},
        {"escape-looking UTF-8 of U+10080 stays a pair", "\xF0\x90\x82\x80", u"\U00010080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileNameFromUtf8(c.bytes), c.units);
        EXPECT_EQ(FileNameToUtf8(c.units), c.bytes);
    }
}

// The form for text that is shown and not used to open files: the original bytes are lost. E2 82
// is the start of a valid sequence and gives one U+FFFD, but after ED the byte A0 is not allowed,
// so ED A0 80 gives three.
TEST(FileNameCoding, TextFormReplacesWhatIsNotUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"truncated sequence is one replacement", "\xE2\x82" "A", u"\uFFFD" "A"},
        {"each stray byte is one replacement", "\xFF\xFE", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"valid text unchanged", "\xC3\xBC\xF0\x9F\x8E\xB5", u"\u00FC\U0001F3B5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Utf16FromUtf8(c.bytes, Utf8Errors::Replace), c.units);
    }
    // Surrogates that do not pair become U+FFFD in text; escape units are not bytes there.
    EXPECT_EQ(platform::Utf8FromUtf16(u"a\xD800" "b\xDCE9", Utf8Errors::Replace), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // In file names only the escape range gives bytes back.
    EXPECT_EQ(FileNameToUtf8(u"\xD800\xDC10"), "\xF0\x90\x80\x90");
    // DC10 lies below the escape range, which starts at DC80, and has no high surrogate before it,
    // so it stands for neither a byte nor a character.
    EXPECT_EQ(FileNameToUtf8(u"\xDC10"), "\xEF\xBF\xBD");
}

TEST(FileNameCoding, NonUtf8FileNameOpensThroughItsUtf16Form) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string rawName = "Bj\xF6rk - J\xF3ga.mp3";  // Latin-1 bytes, as old archives write them
    {
        // The inner block closes the stream, so the three bytes are on disk before the file is
        // opened again.
        std::ofstream out(temp.path + "/" + rawName, std::ios::binary);
        out << "id3";
    }
    // The name as a directory listing gives it, turned into the program's text and back.
    std::u16string listed;
    DIR* dir = ::opendir(temp.path.c_str());
    ASSERT_NE(dir, nullptr);
    // Skips the folder's own dot entries, which leaves the one file made above.
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') listed = FileNameFromUtf8(entry->d_name);
    ::closedir(dir);
    EXPECT_EQ(listed, u"Bj\xDCF6rk - J\xDCF3ga.mp3");

    // The folder's name goes through the same conversion, since it becomes part of the UTF-16
    // path.
    const std::u16string path = FileNameFromUtf8(temp.path) + u"/" + listed;
    std::FILE* file = platform::OpenFile(path, "rb");
    ASSERT_NE(file, nullptr);
    char content[4] = {};
    EXPECT_EQ(std::fread(content, 1, 3, file), 3u);
    std::fclose(file);
    EXPECT_STREQ(content, "id3");

    struct stat info {};
    EXPECT_TRUE(platform::StatPath(path, info));
    EXPECT_EQ(info.st_size, 3);

    // Made through its UTF-16 form, a name arrives on disk with the original bytes.
    const std::u16string made = FileNameFromUtf8(temp.path) + u"/mix\xDCE9.wav";
    std::FILE* created = platform::OpenFile(made, "wb");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    // Looked up by its raw bytes, without the conversion under test, so an error made alike in
    // both directions would still show.
    EXPECT_TRUE(fs::exists(temp.path + "/mix\xE9.wav"));
    EXPECT_TRUE(platform::MakeDirectory(FileNameFromUtf8(temp.path) + u"/folder\xDCFF"));
    EXPECT_TRUE(fs::is_directory(temp.path + "/folder\xFF"));
}

TEST(FileNameCoding, PathsExistencePatternsAndFolders) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::u16string root = FileNameFromUtf8(temp.path);
    std::ofstream(temp.path + "/Preset One.xml") << "<x/>";
    std::ofstream(temp.path + "/.hidden") << "";

    // Names match by case, and a question mark stands for one character, so three of them match
    // One. Unlike in a shell, a leading star also matches the dot of a hidden file.
    struct Case {
        std::u16string path;
        bool exists;
    } cases[] = {
        {root + u"/Preset One.xml", true},
        {root + u"/preset one.xml", false},
        {root, true},
        {root + u"/*.xml", true},
        {root + u"/*.txt", false},
        {root + u"/Preset ???.xml", true},
        {root + u"/*hidden", true},
        {root + u"/missing/*.xml", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FileNameToUtf8(c.path));
        EXPECT_EQ(platform::PathOrPatternExists(c.path), c.exists);
    }

    // Success means that the folder is there afterwards, whether or not this call made it.
    EXPECT_TRUE(platform::MakeDirectory(root + u"/new"));
    EXPECT_TRUE(platform::MakeDirectory(root + u"/new"));                 // already a folder
    EXPECT_FALSE(platform::MakeDirectory(root + u"/Preset One.xml"));     // a file of that name
    EXPECT_FALSE(platform::MakeDirectory(root + u"/missing/deeper"));     // one level only
}

TEST(FileNameCoding, AbsoluteAndCanonicalPaths) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string previous = fs::current_path().string();
    // The current folder belongs to the whole process, so it is put back further down.
    ASSERT_EQ(::chdir(temp.path.c_str()), 0);
    // The expected paths build on this and not on the temporary path itself, which may lead
    // through a link.
    const std::u16string here = platform::CanonicalPath(u".");
    // Neither a nor b.mp3 exists: making a path absolute does not ask the disk for the file.
    EXPECT_EQ(platform::AbsolutePath(u"a/b.mp3"), here + u"/a/b.mp3");
    EXPECT_EQ(platform::AbsolutePath(u"/x/y"), u"/x/y");
    EXPECT_EQ(platform::AbsolutePath(u""), u"");
    fs::create_directory(temp.path + "/real");
    fs::create_directory_symlink(temp.path + "/real", temp.path + "/link");
    // Followed step by step: link leads to real, the parent of real is the temporary folder, and
    // the second link leads to real again.
    EXPECT_EQ(platform::CanonicalPath(u"link/../link"), here + u"/real");
    EXPECT_EQ(platform::CanonicalPath(u"missing"), u"");
    // The program's folder does not follow the current folder: it holds this test program.
    const std::u16string program = platform::ProgramFolder();
    // The program's folder was asked for while the temporary folder was current, so an answer
    // built on the current folder would fail below. Going back also keeps later tests out of a
    // folder about to be deleted.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    // Holds only while the test program keeps the name test-platform.
    EXPECT_TRUE(fs::is_regular_file(platform::FileNameToUtf8(program) + "/test-platform"));
}

// Works on the text alone, so parent elements stay: removing them could change the file meant if a
// link comes before them. A dot at the end leaves its separator, so /a/./b/. becomes /a/b/, while
// a path made of nothing but a dot stays a dot.
TEST(FileNameCoding, TidyPathsLoseRepeatedSeparatorsAndDotElementsOnly) {
    struct Case {
        std::u16string path, tidy;
    } cases[] = {
        {u"/a//b///c.mp3", u"/a/b/c.mp3"}, {u"/a/./b/.", u"/a/b/"},   {u"./a/b", u"a/b"},
        {u"/a/../b", u"/a/../b"},          {u"a//", u"a/"},           {u"//", u"/"},
        {u"/.", u"/"},                     {u"./", u"."},             {u".", u"."},
        {u"..", u".."},                    {u"/", u"/"},              {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FileNameToUtf8(c.path));
        EXPECT_EQ(platform::TidyPath(c.path), c.tidy);
        // A path counts as tidy exactly when tidying leaves it unchanged, and a tidied path must
        // pass as well.
        EXPECT_EQ(platform::IsTidyPath(c.path), c.tidy == c.path);
        EXPECT_TRUE(platform::IsTidyPath(c.tidy));
    }
}

// ".." goes with the element before it only where that element is a folder: after a link to a
// folder it means the target's parent, after a file or a missing name it names nothing. Whatever
// the path names, its normal form names the same file, and nothing where it named nothing.
TEST(FileNameCoding, NormalPathsTakeBackParentsOfFoldersButNotOfLinks) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    fs::create_directories(temp.path + "/music/sub");
    fs::create_directories(temp.path + "/elsewhere/deep");
    std::ofstream(temp.path + "/music/plain.mp3") << "x";
    std::ofstream(temp.path + "/elsewhere/far.mp3") << "x";
    // The link sits in music but leads to elsewhere/deep, so its parent is elsewhere, where
    // far.mp3 lies. Dropping link and its parent element as text would look for music/far.mp3,
    // which does not exist.
    fs::create_directory_symlink(temp.path + "/elsewhere/deep", temp.path + "/music/link");
    const std::u16string root = FileNameFromUtf8(temp.path);

    // In link/../deep/../far.mp3 the first parent element stays because it follows a link, and the
    // second goes with deep, a real folder. Dropping missing/.. would turn a path that names
    // nothing into one that names plain.mp3. At the root, parent elements vanish, as the root is
    // its own parent.
    struct Case {
        std::u16string path, normal;
    } cases[] = {
        {root + u"/music/../music/plain.mp3", root + u"/music/plain.mp3"},
        {root + u"/music/sub/.././/plain.mp3", root + u"/music/plain.mp3"},
        {root + u"/music/sub/..", root + u"/music/"},
        {root + u"/music/link/../far.mp3", root + u"/music/link/../far.mp3"},
        {root + u"/music/link/../../elsewhere/far.mp3", root + u"/music/link/../../elsewhere/far.mp3"},
        {root + u"/music/link/../deep/../far.mp3", root + u"/music/link/../far.mp3"},
        {root + u"/music/missing/../plain.mp3", root + u"/music/missing/../plain.mp3"},
        {root + u"/music/plain.mp3/../plain.mp3", root + u"/music/plain.mp3/../plain.mp3"},
        {u"/../..//tmp/./", u"/tmp/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FileNameToUtf8(c.path));
        const std::u16string normal = platform::NormalPath(c.path);
        EXPECT_EQ(normal, c.normal);
        struct stat before {}, after {};
        const bool named = platform::StatPath(c.path, before);
        // Both forms must name something or both nothing; where they do, the equal inode number
        // shows that it is the same file.
        ASSERT_EQ(platform::StatPath(normal, after), named);
        if (named) {
            EXPECT_EQ(before.st_ino, after.st_ino);
        }
    }
}

// The kind of file decides, not its extension: folders, FIFOs and devices are refused even under a
// sound file's name, also through a link. A name that leads nowhere is Missing, which includes a
// dangling link and a path that goes on below a plain file. A link to itself and an unknown mode
// count as Unreadable.
TEST(FileOpening, OnlyRegularFilesOpenAndNoOpenWaits) {
    using platform::OpenFailure;
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string& dir = temp.path;
    std::ofstream(dir + "/song.mp3") << "ID3";
    fs::create_directory(dir + "/folder.wav");
    ASSERT_EQ(::mkfifo((dir + "/pipe.mp3").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir + "/zero.mp3");
    fs::create_symlink(dir + "/gone.mp3", dir + "/dangling.mp3");
    fs::create_symlink(dir + "/loop.mp3", dir + "/loop.mp3");
    // The order of the rows matters to the checks after the loop, which use the song as these
    // opens leave it and the new.wav made here.
    struct Case {
        std::string path;
        const char* mode;
        OpenFailure failure;
    } cases[] = {
        {dir + "/song.mp3", "rb", OpenFailure::None},
        {dir + "/song.mp3", "r+b", OpenFailure::None},
        {dir + "/song.mp3", "ab", OpenFailure::None},
        {dir + "/new.wav", "w+b", OpenFailure::None},
        {dir + "/folder.wav", "rb", OpenFailure::NotAFile},
        {dir + "/folder.wav", "wb", OpenFailure::NotAFile},
        // A FIFO without a writer would hold a plain open for reading until one comes.
        {dir + "/pipe.mp3", "rb", OpenFailure::NotAFile},
        {dir + "/pipe.mp3", "wb", OpenFailure::NotAFile},
        {dir + "/pipe.mp3", "ab", OpenFailure::NotAFile},
        {dir + "/zero.mp3", "rb", OpenFailure::NotAFile},
        {"/dev/null", "rb", OpenFailure::NotAFile},
        {"/dev/null", "wb", OpenFailure::NotAFile},
        {dir + "/missing.mp3", "rb", OpenFailure::Missing},
        {dir + "/missing.mp3", "r+b", OpenFailure::Missing},
        {dir + "/dangling.mp3", "rb", OpenFailure::Missing},
        {dir + "/song.mp3/inside", "rb", OpenFailure::Missing},
        {"", "rb", OpenFailure::Missing},
        {dir + "/loop.mp3", "rb", OpenFailure::Unreadable},
        {dir + "/song.mp3", "q", OpenFailure::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.mode);
        const auto start = std::chrono::steady_clock::now();
        // Starts with a failure, so a successful open has to write None itself.
        OpenFailure failure = OpenFailure::Unreadable;
        std::FILE* file = platform::OpenFile(FileNameFromUtf8(c.path), c.mode, &failure);
        // Bounds the time of every open, so one that waits a while for the other end of a FIFO is
        // noticed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(file != nullptr, c.failure == OpenFailure::None);
        if (file) std::fclose(file);
    }
    // What opened was what the mode asked for: kept, appended to, created.
    std::FILE* appended = platform::OpenFile(FileNameFromUtf8(dir + "/song.mp3"), "ab");
    ASSERT_NE(appended, nullptr);
    std::fputs("x", appended);
    std::fclose(appended);
    // The three bytes of ID3 and the x: none of the earlier opens cut the song short.
    EXPECT_EQ(fs::file_size(dir + "/song.mp3"), 4u);
    EXPECT_TRUE(fs::is_regular_file(dir + "/new.wav"));

    // Bytes waiting in a FIFO stay there: the refusal reads nothing.
    const int fifo = ::open((dir + "/pipe.mp3").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, "abc", 3), 3);
    EXPECT_EQ(platform::OpenFile(FileNameFromUtf8(dir + "/pipe.mp3"), "rb"), nullptr);
    char back[4] = {};
    // There is room for four bytes, and exactly the three written come back.
    EXPECT_EQ(::read(fifo, back, sizeof back), 3);
    ::close(fifo);

    // The descriptor handed out blocks again and is not inherited by programs started later.
    OpenFailure failure = OpenFailure::Unreadable;
    // Gives a bare descriptor, or a negative number on failure; the caller closes it.
    const int fd = platform::OpenRegularFile(FileNameFromUtf8(dir + "/song.mp3"), O_RDONLY, &failure);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(failure, OpenFailure::None);
    // The blocking flag belongs to the open file and the close-on-exec flag to the descriptor,
    // hence two different queries.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}

}  // namespace
