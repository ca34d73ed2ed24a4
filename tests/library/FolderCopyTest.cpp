// Folder copies with left-out names, on real trees made at test time: the name patterns, the count
// of what is to be copied, a copy that replaces older files and leaves out what matches and the
// folders with nothing in them, a copy with nothing to copy, and a copy that fails.
#include "LibraryScope.h"

#include "library/FolderCopy.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

void Write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// Every file of the tree with its contents, by path below the root.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

class FolderCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = LibraryScope::TestFolder();
        fs::remove_all(base);
        source = base + "/source";
        target = base + "/target";
    }
    void TearDown() override { fs::remove_all(base); }

    std::string base, source, target;
    const NamePatterns patterns = {u"*.mp3", u"Imported"};
};

TEST_F(FolderCopyTest, NamePatterns) {
    struct Case {
        const char16_t* name;
        NamePatterns patterns;
        bool matches;
    };
    for (const Case& c : {Case{u"song.mp3", {u"*.mp3"}, true}, Case{u"Song.MP3", {u"*.mp3"}, true},
                          Case{u".mp3", {u"*.mp3"}, false}, Case{u"mp3", {u"*.mp3"}, false},
                          Case{u"song.mp3.txt", {u"*.mp3"}, false}, Case{u"a.mp3", {u"x*.mp3"}, true},
                          Case{u"imported", {u"*.wav", u"Imported"}, true}, Case{u"Imported 2", {u"Imported"}, false},
                          Case{u"x", {u"*"}, true}, Case{u"", {u"*"}, false}, Case{u"song.mp3", {}, false}}) {
        EXPECT_EQ(MatchesAnyPattern(c.name, &c.patterns), c.matches) << platform::FileNameToUtf8(c.name);
    }
    EXPECT_FALSE(MatchesAnyPattern(u"song.mp3", nullptr));
}

TEST_F(FolderCopyTest, CopiesWhatMatchesNoPatternAndReplacesOlderFiles) {
    Write(source + "/a.txt", "a");
    Write(source + "/b.mp3", "b");
    Write(source + "/Sub/c.txt", "c");
    Write(source + "/Sub/Deeper/d.MP3", "d");
    Write(source + "/Imported/e.txt", "e");
    Write(source + "/OnlyMedia/f.mp3", "f");
    fs::create_directories(source + "/Empty");
    // Sub-folders are counted whatever their names.
    EXPECT_EQ(CountCopyableFiles(Wide(source), &patterns), 3);
    EXPECT_EQ(CountCopyableFiles(Wide(source), nullptr), 6);
    Write(target + "/a.txt", "older and longer");

    ASSERT_TRUE(CopyTree(Wide(source), Wide(target), &patterns));
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"a.txt", "a"}, {"Sub/c.txt", "c"}}));
    EXPECT_FALSE(fs::exists(target + "/OnlyMedia"));
    EXPECT_FALSE(fs::exists(target + "/Empty"));
    EXPECT_FALSE(fs::exists(target + "/Sub/Deeper"));

    // A single file is copied over its destination.
    ASSERT_TRUE(CopyTree(Wide(source + "/Sub/c.txt"), Wide(target + "/a.txt"), &patterns));
    EXPECT_EQ(Tree(target)["a.txt"], "c");
}

TEST_F(FolderCopyTest, NothingToCopyMakesNothing) {
    Write(source + "/b.mp3", "b");
    Write(source + "/Sub/c.mp3", "c");
    EXPECT_EQ(CountCopyableFiles(Wide(source), &patterns), 0);
    EXPECT_FALSE(CopyTree(Wide(source), Wide(target), &patterns));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(CopyTree(u"", Wide(target), &patterns));
    EXPECT_FALSE(CopyTree(Wide(source), u"", &patterns));
}

TEST_F(FolderCopyTest, AFailedCopyIsReported) {
    Write(source + "/a.txt", "a");
    Write(source + "/z.txt", "z");
    // A folder where a file is to go: that file cannot be copied.
    fs::create_directories(target + "/a.txt/inside");
    EXPECT_FALSE(CopyTree(Wide(source), Wide(target), &patterns));
    EXPECT_TRUE(fs::is_directory(target + "/a.txt/inside"));
    EXPECT_FALSE(CopyTree(Wide(source + "/missing.txt"), Wide(target + "/m.txt"), &patterns));
}

}  // namespace
