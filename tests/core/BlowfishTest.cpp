#include "core/Blowfish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes Apply(const Bytes& key, const Bytes& input, bool encipher) {
    CBlowfish cipher;
    cipher.SetKey(key.data(), key.size());
    Bytes out(input.size());
    if (encipher)
        cipher.EncipherBuffer(input.data(), out.data(), input.size());
    else
        cipher.DecipherBuffer(input.data(), out.data(), input.size());
    return out;
}

Bytes Encipher(const Bytes& key, const Bytes& plain) { return Apply(key, plain, true); }
Bytes Decipher(const Bytes& key, const Bytes& enciphered) { return Apply(key, enciphered, false); }

// Eric Young's published electronic-code-book vectors: 8-byte keys, one block each. They hold the
// round function, the key schedule, the tables of pi's digits and the big-endian halves together.
TEST(Blowfish, PublishedCodeBookVectors) {
    struct {
        const char* key;
        const char* plain;
        const char* enciphered;
    } vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.key);
        EXPECT_EQ(Encipher(FromHex(v.key), FromHex(v.plain)), FromHex(v.enciphered));
        EXPECT_EQ(Decipher(FromHex(v.key), FromHex(v.enciphered)), FromHex(v.plain));
    }
}

// The published vectors for keys of 1 to 24 bytes (the first n bytes of one key), which hold the
// cyclic repetition of a key that is not a whole number of words.
TEST(Blowfish, PublishedKeyLengthVectors) {
    const Bytes key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const Bytes plain = FromHex("FEDCBA9876543210");
    const char* enciphered[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    for (size_t length = 1; length <= key.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes part(key.begin(), key.begin() + length);
        EXPECT_EQ(Encipher(part, plain), FromHex(enciphered[length - 1]));
    }
}

// Buffers are deciphered block by block in place; a trailing part of a block is neither read nor
// written.
TEST(Blowfish, BuffersInPlaceAndTrailingBytes) {
    const Bytes key = FromHex("0123456789ABCDEF");
    Bytes buffer = FromHex("1111111111111111" "0123456789ABCDEF" "AABBCCDD");
    const Bytes original = buffer;
    CBlowfish cipher;
    cipher.SetKey(key.data(), key.size());
    cipher.EncipherBuffer(buffer.data(), buffer.data(), buffer.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), FromHex("61F9C3802281B096"));
    EXPECT_EQ(Bytes(buffer.end() - 4, buffer.end()), FromHex("AABBCCDD"));
    cipher.DecipherBuffer(buffer.data(), buffer.data(), buffer.size());
    EXPECT_EQ(buffer, original);

    // The machine-word form is the same cipher.
    uint32_t left = 0x11111111;
    uint32_t right = 0x11111111;
    cipher.EncipherBlock(left, right);
    EXPECT_EQ(left, 0x61F9C380u);
    EXPECT_EQ(right, 0x2281B096u);
}

}  // namespace
