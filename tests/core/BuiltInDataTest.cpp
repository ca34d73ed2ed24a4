#include "core/BuiltInData.h"
#include "core/EmbeddedBlob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Plain(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

Bytes Deciphered(const Bytes& stored, std::string_view key) {
    CEmbeddedBlob blob;
    if (!blob.Decipher(stored.data(), stored.size(), key)) return {};
    return Bytes(blob.GetData(), blob.GetData() + blob.GetLength());
}

Bytes Block(const Bytes& stored, size_t index) {
    const auto first = stored.begin() + 4 + 64 * index;
    return Bytes(first, first + 64);
}

// A document comes back byte for byte behind its padded length, the padding zeros; another key gives
// other bytes of the same length.
TEST(EmbeddedBlob, RoundTripWithItsKeyOnly) {
    const Bytes plain = Plain(300);
    const Bytes stored = EncipherEmbeddedBlob(plain.data(), plain.size(), "Key-0001");
    ASSERT_EQ(stored.size(), 4u + 320u);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), (Bytes{0, 0, 0x01, 0x40}));

    Bytes expected = plain;
    expected.resize(320, 0);
    EXPECT_EQ(Deciphered(stored, "Key-0001"), expected);

    const Bytes other = Deciphered(stored, "Key-0002");
    EXPECT_EQ(other.size(), 320u);
    EXPECT_NE(other, expected);

    // The empty blob: length 0, nothing deciphered.
    CEmbeddedBlob empty;
    const Bytes header = {0, 0, 0, 0};
    EXPECT_TRUE(empty.Decipher(header.data(), header.size(), "Key-0001"));
    EXPECT_EQ(empty.GetLength(), 0u);
}

// Blocks are independent: equal plain blocks give equal cipher blocks wherever they stand, and damage
// in one block spoils that block alone.
TEST(EmbeddedBlob, BlocksAreEncipheredAlone) {
    Bytes plain = Plain(192);
    std::copy(plain.begin(), plain.begin() + 64, plain.begin() + 128);
    Bytes stored = EncipherEmbeddedBlob(plain.data(), plain.size(), "Key-0001");
    ASSERT_EQ(stored.size(), 4u + 192u);
    EXPECT_EQ(Block(stored, 0), Block(stored, 2));
    EXPECT_NE(Block(stored, 0), Block(stored, 1));

    stored[4 + 64 + 10] ^= 0x01;
    const Bytes damaged = Deciphered(stored, "Key-0001");
    ASSERT_EQ(damaged.size(), 192u);
    EXPECT_EQ(Bytes(damaged.begin(), damaged.begin() + 64), Bytes(plain.begin(), plain.begin() + 64));
    EXPECT_NE(Bytes(damaged.begin() + 64, damaged.begin() + 128), Bytes(plain.begin() + 64, plain.begin() + 128));
    EXPECT_EQ(Bytes(damaged.begin() + 128, damaged.end()), Bytes(plain.begin() + 128, plain.end()));
}

// A blob that cannot be whole is refused, never read past its end.
TEST(EmbeddedBlob, RefusesBlobsThatCannotBeWhole) {
    const Bytes plain = Plain(128);
    const Bytes stored = EncipherEmbeddedBlob(plain.data(), plain.size(), "Key-0001");
    Bytes partBlock = stored;
    partBlock[3] = 0x41;  // 65 bytes: part of a block
    const Bytes cases[] = {Bytes{0, 0, 0}, Bytes(stored.begin(), stored.end() - 1), partBlock};
    for (const Bytes& bytes : cases) {
        CEmbeddedBlob blob;
        EXPECT_FALSE(blob.Decipher(bytes.data(), bytes.size(), "Key-0001"));
        EXPECT_EQ(blob.GetLength(), 0u);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program carries the layout description of resources/ and gives back its text exactly.
TEST(BuiltInData, LayoutTextIsTheResourceFile) {
    const std::string resource = ReadFile(VELMAR_TEST_DATA_DIR "/../../resources/layout.xml");
    ASSERT_FALSE(resource.empty());
    std::string error = "unchanged";
    EXPECT_EQ(GetBuiltInLayoutText(&error), resource);
    EXPECT_EQ(error, "");
    // It is stored enciphered, not as its text.
    const CBuiltInBlob& blob = GetBuiltInLayoutBlob();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.bytes), blob.size).find("Base Panel"), std::string::npos);
}

// Documents of every length end where they ended, and each kind's key is its own.
TEST(BuiltInData, DocumentsOfAnyLengthAndTheirKeys) {
    for (size_t length : {0, 1, 63, 64, 65, 200}) {
        SCOPED_TRACE(length);
        std::string text(length, 'x');
        for (size_t i = 0; i < length; ++i) text[i] = "<a b=\"c\">\t\r\n</a>"[i % 16];
        Bytes plain(text.begin(), text.end());
        plain.push_back(0);
        const Bytes stored = EncipherEmbeddedBlob(plain.data(), plain.size(), BuiltInBlobKey(BuiltInKind::kMidiPreset));
        const CBuiltInBlob preset = {BuiltInKind::kMidiPreset, "Deck Preset", stored.data(), stored.size()};
        std::string read;
        std::string error;
        EXPECT_TRUE(DecipherBuiltInText(preset, read, error)) << error;
        EXPECT_EQ(read, text);
        // The controller data shares the presets' key; the layout has another.
        const CBuiltInBlob data = {BuiltInKind::kControllerData, "Table", stored.data(), stored.size()};
        EXPECT_TRUE(DecipherBuiltInText(data, read, error));
        const CBuiltInBlob layout = {BuiltInKind::kLayout, "layout", stored.data(), stored.size()};
        EXPECT_FALSE(DecipherBuiltInText(layout, read, error));
        EXPECT_EQ(read, "");
        EXPECT_EQ(error, "The built-in layout description could not be deciphered: its key does not fit or its "
                         "data is damaged.");
    }
}

// A damaged layout blob gives no text and a sentence that says what is wrong.
TEST(BuiltInData, DamagedBlobsSayWhy) {
    const CBuiltInBlob& real = GetBuiltInLayoutBlob();
    Bytes bytes(real.bytes, real.bytes + real.size);

    std::string text;
    std::string error;
    const CBuiltInBlob cut = {BuiltInKind::kLayout, "layout", bytes.data(), bytes.size() - 1};
    EXPECT_FALSE(DecipherBuiltInText(cut, text, error));
    EXPECT_EQ(error, "The built-in layout description is damaged: its stored length does not match its enciphered "
                     "blocks.");

    bytes.back() ^= 0x80;  // the last block holds the text's end
    const CBuiltInBlob spoiled = {BuiltInKind::kLayout, "layout", bytes.data(), bytes.size()};
    EXPECT_FALSE(DecipherBuiltInText(spoiled, text, error));
    EXPECT_NE(error.find("could not be deciphered"), std::string::npos);

    const CBuiltInBlob preset = {BuiltInKind::kMidiPreset, "Deck Preset", real.bytes, real.size};
    EXPECT_FALSE(DecipherBuiltInText(preset, text, error));
    EXPECT_EQ(error.rfind("The built-in MIDI preset \"Deck Preset\" could not be deciphered", 0), 0u);
}

}  // namespace
