// The windowed file reader and the reader that removes ID3v2 unsynchronisation.
#include "core/FileReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::FILE* FileOf(const Bytes& bytes) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

TEST(UnsynchReader, StuffedZerosGoOnlyWhileOn) {
    const Bytes raw = {0x41, 0xFF, 0x00, 0xE0};
    for (bool on : {true, false}) {
        std::FILE* file = FileOf(raw);
        Velmar::CUnsynchReader reader(file);
        reader.mUnsynch = on;
        Bytes out(8);
        out.resize(reader.Read(out.data(), out.size()));
        EXPECT_EQ(out, on ? Bytes({0x41, 0xFF, 0xE0}) : raw);
        std::fclose(file);
    }
}

TEST(UnsynchReader, AHeldByteCarriesOverToTheNextRead) {
    std::FILE* file = FileOf({0x12, 0xFF, 0x05, 0x06});
    Velmar::CUnsynchReader reader(file);
    reader.mUnsynch = true;
    Bytes first(2), second(2);
    EXPECT_EQ(reader.Read(first.data(), 2), 2u);
    EXPECT_EQ(first, Bytes({0x12, 0xFF}));
    EXPECT_EQ(reader.Read(second.data(), 2), 2u);
    EXPECT_EQ(second, Bytes({0x05, 0x06}));
    EXPECT_EQ(reader.Read(second.data(), 0), 0u);
    std::fclose(file);
}

TEST(BoundedFileReader, ReadsAndSeeksStayInsideTheWindow) {
    std::FILE* file = FileOf(Bytes(1000, 7));
    std::fseek(file, 100, SEEK_SET);
    Velmar::CBoundedFileReader reader(file, 100, 110);
    EXPECT_EQ(reader.Size(), 10);
    Bytes out(50);
    EXPECT_EQ(reader.Read(out.data(), 50), 10u);
    EXPECT_EQ(reader.Tell(), 110);
    EXPECT_TRUE(reader.SeekSet(11));  // refused, reported as done
    EXPECT_EQ(reader.Tell(), 110);
    EXPECT_TRUE(reader.SeekEnd(-10));
    EXPECT_EQ(reader.Tell(), 100);
    std::fclose(file);
}

}  // namespace
