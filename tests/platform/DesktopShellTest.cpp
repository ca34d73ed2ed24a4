#include "platform/Shell.h"

#include "platform/FileNames.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

bool AppearsWithin(const std::string& path, std::chrono::milliseconds limit) {
    return testfiles::WaitUntil([&] { return fs::exists(path); }, limit, std::chrono::milliseconds(10));
}

class RunnerFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmar-shell-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string folder;
};

// The real runner with harmless programs: it moves on past programs that are missing or that fail,
// and stops at the first that succeeds.
TEST_F(RunnerFolder, FallsBackUntilAnAlternativeSucceeds) {
    const std::string reached = folder + "/reached";
    const std::string beyond = folder + "/beyond";
    ASSERT_TRUE(platform::RunFirstThatWorks({
        {"velmar-no-such-program"},
        {"false"},
        {"touch", reached},
        {"touch", beyond},
    }));
    EXPECT_TRUE(AppearsWithin(reached, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(beyond));
}

TEST_F(RunnerFolder, ArgumentsReachTheProgramUntouched) {
    // No shell sees the argument: quotes, blanks and "$(...)" are part of the file name.
    const std::string name = folder + "/it's \"a\" $(echo b) `true` ; c *";
    ASSERT_TRUE(platform::RunFirstThatWorks({{"touch", name}}));
    EXPECT_TRUE(AppearsWithin(name, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DesktopShell, NothingToStartIsAFailure) {
    EXPECT_FALSE(platform::RunFirstThatWorks({}));
    EXPECT_FALSE(platform::RunFirstThatWorks({{"velmar-no-such-program"}, {}}));
}

TEST(DesktopShell, WebAddressesAndFileUris) {
    EXPECT_TRUE(platform::IsWebAddress("https://example.com"));
    EXPECT_TRUE(platform::IsWebAddress("hTTpS://example.com/x?y=1#z"));
    EXPECT_FALSE(platform::IsWebAddress("https:/example.com"));
    EXPECT_FALSE(platform::IsWebAddress("ftp://example.com"));
    EXPECT_FALSE(platform::IsWebAddress("https://exa\tmple.com"));
    EXPECT_FALSE(platform::IsWebAddress("https://example.com\x7F"));
    // Bytes of a name that is not UTF-8 are escaped as themselves.
    EXPECT_EQ(platform::FileUri(u"/music/Caf\xDCE9 #1.mp3"), "file:///music/Caf%E9%20%231.mp3");
    EXPECT_EQ(platform::FileUri(u"/music/Caf\u00E9"), "file:///music/Caf%C3%A9");
}

}  // namespace
