/*
 * Checks the Base64 encoder and block decoder with a short text and a 54-byte round trip; each
 * call gets a fresh state, so nothing carries over between them.
 */
#include "core/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string Encode(const std::vector<uint8_t>& bytes) {
    // Leaves more room than the output needs: 54 bytes get 116 characters and fill 73.
    std::string text(bytes.size() * 2 + 8, '\0');
    CBase64State state;
    text.resize(Base64Encode(bytes.data(), bytes.size(), text.data(), state));
    return text;
}

// The standard alphabet, and a line feed after 18 groups of four characters; decoding skips it.
TEST(Base64, AlphabetAndLineFeedAfter72Characters) {
    EXPECT_EQ(Encode({'a', 'b', 'c'}), "YWJj");

    std::vector<uint8_t> bytes(54);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::string text = Encode(bytes);
    ASSERT_EQ(text.size(), 73u);
    EXPECT_EQ(text.find('\n'), 72u);

    std::vector<uint8_t> decoded(64);
    CBase64State state;
    decoded.resize(Base64DecodeBlock(text.data(), text.size(), decoded.data(), state));
    EXPECT_EQ(decoded, bytes);
}

}  // namespace
