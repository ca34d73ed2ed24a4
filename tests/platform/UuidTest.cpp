// Version 4 identifiers: their form and that they differ.
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

TEST(UuidTest, IsAVersion4UuidAndNeverRepeats) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = platform::NewUuidV4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        // The set keeps one copy of equal strings, so a single repeat among the 1000 identifiers
        // would leave 999 entries and fail the count after the loop.
        seen.insert(id);
    }
    EXPECT_EQ(1000u, seen.size());
}
