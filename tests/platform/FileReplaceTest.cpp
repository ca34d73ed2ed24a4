// The replacing of a file: a commit that is refused (a length that differs from the one laid out)
// leaves the old file and nothing beside it, a commit keeps the old file's permissions, a
// replacement dropped uncommitted leaves nothing, and a new replacement removes the temporary files
// that dead writers of the same file left, and nothing else.
#include "../support/TestFiles.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::FileNameFromUtf8;
using platform::ReplacementFile;

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testfiles::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(fs::create_directories(folder));
        target = folder + "/song.bin";
        std::ofstream(target) << "old contents";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string folder;
    std::string target;
};

TEST_F(FileReplaceTest, CommitChecksTheLengthAndKeepsThePermissions) {
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string contents = "new contents, longer";
    struct Case {
        int64_t expected;
        bool committed;
    } const cases[] = {
        {int64_t(contents.size()) + 1, false},  // a file cut short never replaces the old one
        {int64_t(contents.size()) - 1, false},
        {ReplacementFile::kAnyLength, true},
        {int64_t(contents.size()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::ofstream(target) << "old contents";
        ReplacementFile file;
        ASSERT_TRUE(file.Create(FileNameFromUtf8(target)));
        ASSERT_EQ(std::fwrite(contents.data(), 1, contents.size(), file.File()), contents.size());
        EXPECT_EQ(file.Commit(c.expected), c.committed);
        EXPECT_EQ(file.GetError(), c.committed ? 0 : EIO);
        EXPECT_EQ(file.File(), nullptr);
        EXPECT_EQ(Read(target), c.committed ? contents : "old contents");
        EXPECT_EQ(Names(), std::set<std::string>{"song.bin"});
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    {
        ReplacementFile dropped;
        ASSERT_TRUE(dropped.Create(FileNameFromUtf8(target)));
        std::fputs("never committed", dropped.File());
        EXPECT_EQ(Names().size(), 2u);
    }
    EXPECT_EQ(Names(), std::set<std::string>{"song.bin"});
    EXPECT_EQ(Read(target), contents);
}

TEST_F(FileReplaceTest, NewReplacementRemovesOnlyDeadWritersTemporaryFiles) {
    struct Leftover {
        const char* name;
        bool locked;  // a live writer holds it
        bool removed;
    } const leftovers[] = {
        {"song.bin.tmp-a1B2c3", false, true},
        {"song.bin.tmp-zzzzzz", true, false},
        {"song.bin.tmp-a1B2c", false, false},    // too short for a name a writer makes
        {"song.bin.tmp-a1B2c34", false, false},  // too long
        {"song.bin.tmp-a1_2c3", false, false},   // not letters and digits
        {"song.bin.tmp", false, false},
        {"song.bin.abcdef.tmp", false, false},
        {"other.bin.tmp-a1B2c3", false, false},  // another file's
    };
    std::vector<int> locks;
    for (const Leftover& leftover : leftovers) {
        std::ofstream(folder + "/" + leftover.name) << "half written";
        if (!leftover.locked) continue;
        const int fd = ::open((folder + "/" + leftover.name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locks.push_back(fd);
    }
    // A folder of the pattern is no writer's file.
    fs::create_directory(folder + "/song.bin.tmp-Folder");

    ReplacementFile file;
    ASSERT_TRUE(file.Create(FileNameFromUtf8(target)));
    for (const Leftover& leftover : leftovers) EXPECT_EQ(fs::exists(folder + "/" + leftover.name), !leftover.removed) << leftover.name;
    EXPECT_TRUE(fs::is_directory(folder + "/song.bin.tmp-Folder"));
    // The new writer's own file is not taken by a sweep while it is alive.
    platform::RemoveStaleReplacements(FileNameFromUtf8(target));
    EXPECT_TRUE(fs::exists(platform::FileNameToUtf8(file.Path())));
    std::fputs("new", file.File());
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Read(target), "new");

    for (int fd : locks) ::close(fd);
    platform::RemoveStaleReplacements(FileNameFromUtf8(target));
    EXPECT_FALSE(fs::exists(folder + "/song.bin.tmp-zzzzzz"));
}

}  // namespace
