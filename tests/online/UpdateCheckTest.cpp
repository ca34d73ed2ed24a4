// The update check: the CRC, the enciphered version query in its golden form, and the address
// opened in the browser.
#include "core/AppVersion.h"
#include "core/Base64.h"
#include "core/Blowfish.h"
#include "core/Settings.h"
#include "online/Crc16.h"
#include "online/UpdateCheck.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pins the program version and clears the stored key, so the golden texts below do not depend on
// the build or on the settings of the machine that runs them.
class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSaved = gAppVersion;
        gAppVersion = ParseAppVersion("1.2.3.4", "Velmar DJ nuvel");
        DeleteSettingValue(kUpdateKeySetting);
    }
    void TearDown() override {
        gAppVersion = mSaved;
        DeleteSettingValue(kUpdateKeySetting);
        // The runner set by the address test captures a local list by reference, so it has to go
        // before a later test could call it.
        platform::SetCommandRunner(nullptr);
    }
    AppVersionInfo mSaved;
};

}  // namespace

TEST(Crc16Test, GivesTheX25CheckValues) {
    struct Case {
        const char* text;
        uint16_t check;
    };
    for (const Case& c : {Case{"123456789", 0x906E}, Case{"", 0x0000}, Case{"A", 0xA3F5}}) {
        // A new calculator for every text, so no result can rest on the text before it.
        CCrc16 crc;
        EXPECT_EQ(c.check, crc.Compute(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text))) << c.text;
    }
    EXPECT_EQ(0x8000, CCrc16::Reflect16(1));
}

TEST_F(UpdateCheckTest, TheVersionQueryIsEncipheredAndEncodedAsThePageReadsIt) {
    const std::string query = BuildUpdateQuery(GetAppVersionNumber());
    EXPECT_EQ("dodiraz_version=12304;", query);

    const std::vector<uint8_t> enciphered = EncipherUpdateQuery(query, GetUpdateKey());
    // Four length bytes, high byte first, then the query of 22 characters filled with zeros to 64.
    ASSERT_EQ(68u, enciphered.size());
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 64}), std::vector<uint8_t>(enciphered.begin(), enciphered.begin() + 4));

    const std::string encoded = EncodeUpdateQuery(query, GetUpdateKey());
    // 90 Base64 characters and one newline after the 72nd. 90 characters carry 540 bits, which is
    // 67 whole bytes of the 70 that the check value, length and cipher text make.
    ASSERT_EQ(91u, encoded.size()) << encoded;
    EXPECT_EQ(72u, encoded.find('\n'));
    EXPECT_EQ(std::string::npos, encoded.find('\n', 73));
    EXPECT_EQ(std::string::npos, encoded.find('='));

    // Read back: the check value high byte first, the padded length, and the first 56 bytes of the
    // cipher text (the last cipher bytes are not sent) deciphered.
    std::vector<uint8_t> bytes(encoded.size());
    CBase64State state;
    bytes.resize(Base64DecodeBlock(encoded.data(), encoded.size(), bytes.data(), state));
    ASSERT_EQ(67u, bytes.size());
    CCrc16 crc;
    const uint16_t check = crc.Compute(reinterpret_cast<const uint8_t*>(query.data()), query.size());
    EXPECT_EQ(check >> 8, bytes[0]);
    EXPECT_EQ(check & 0xFF, bytes[1]);
    EXPECT_EQ(64, bytes[5]);
    CBlowfish cipher;
    const std::string key = GetUpdateKey();
    cipher.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    uint8_t plain[56];
    // The cipher text starts at byte 6, after two check bytes and four length bytes. Of the 61
    // cipher bytes that arrive, seven whole 8-byte blocks can be deciphered, hence 56.
    cipher.DecipherBuffer(bytes.data() + 6, plain, sizeof plain);
    // Every query is chained to the same fixed block: the deciphered bytes XOR the padded query give
    // the same block for another version's query.
    const std::string other = BuildUpdateQuery(99999);
    // This form has no check value in front, so its cipher text starts at byte 4.
    const std::vector<uint8_t> second = EncipherUpdateQuery(other, key);
    uint8_t plain2[56];
    cipher.DecipherBuffer(second.data() + 4, plain2, sizeof plain2);
    std::string padded1 = query + std::string(64 - query.size(), '\0');
    std::string padded2 = other + std::string(64 - other.size(), '\0');
    // The two queries differ in the digits at bytes 16 to 20. A mask taken from the preceding
    // cipher block would therefore differ from byte 24 on.
    for (size_t i = 0; i < sizeof plain; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(plain[i] ^ padded1[i]), static_cast<uint8_t>(plain2[i] ^ padded2[i])) << i;
    }

    EXPECT_EQ(
        "pkIAAABAGRTPbfflheJOrBVxR721qgx4gkqfleeeLZ6M4Tga9BTaT8aXD0LzbkS0uRb4yeDq\n"
        "VQBZOelbbQ7+nAoP0i",
        encoded);
}

TEST_F(UpdateCheckTest, TheAddressIsHttpsWithTheEscapedQueryAndTheKeyComesFromTheSettings) {
    const std::string url = BuildUpdateCheckUrl();
    const std::string prefix = "https://velmar-dj.example/downloads/update/?v=1&";
    ASSERT_EQ(prefix, url.substr(0, prefix.size()));
    const std::string escaped = url.substr(prefix.size());
    EXPECT_EQ(std::string::npos, escaped.find_first_of("\n+/=&?"));
    // The newline keeps its place at 72 because the first 72 characters hold no plus sign or slash
    // whose escape would shift it.
    EXPECT_EQ(72u, escaped.find("%0A"));

    WriteSettingString(kUpdateKeySetting, u"other");
    EXPECT_EQ("other", GetUpdateKey());
    // The key is read anew for every address, so a changed setting shows at once and deleting it
    // brings the first address back.
    EXPECT_NE(url, BuildUpdateCheckUrl());
    DeleteSettingValue(kUpdateKeySetting);
    EXPECT_EQ(url, BuildUpdateCheckUrl());

    std::vector<platform::ArgumentVector> started;
    // Stands in for starting a browser: it notes the first alternative and reports success.
    platform::SetCommandRunner([&](std::vector<platform::ArgumentVector> alternatives) {
        started.push_back(alternatives.front());
        return true;
    });
    EXPECT_TRUE(OpenUpdatePage());
    ASSERT_EQ(1u, started.size());
    // The address is the last argument, whatever program comes before it.
    EXPECT_EQ(url, started[0].back());
}
