// The tests' own surroundings: every test process runs in the build's test home, with a settings
// folder of its own inside it. Without them a test writes the real user's settings, and test
// processes running side by side (of this build or another) change each other's values: a block
// size one test sets is deleted by another before it is read.
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

TEST(TestHome, EachTestProcessKeepsItsSettingsInAFolderOfItsOwnInsideTheTestHome) {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(home, nullptr);
    ASSERT_NE(config, nullptr) << "the test run's environment did not reach the test";
    const std::string process = "/process-" + std::to_string(::getpid());
    EXPECT_EQ(std::string(config), std::string(home) + "/.config" + process);
    EXPECT_TRUE(std::string(home).ends_with("/test-home")) << home;
    EXPECT_EQ(platform::Registry::Default().RootFolder(), std::string(config) + "/Velmar");
}
