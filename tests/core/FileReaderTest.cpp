// The windowed file reader and the reader that removes ID3v2 unsynchronisation.
#include "core/FileReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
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

// A seek to where a read-only stream stands already does not move it: the bytes read after it are
// still those at the position, after a read stopped there, after a byte was pushed back, and at the
// end of a file that grew meanwhile (the seek clears the end, so the new bytes are read).
TEST(SeekFileTo, ReadsOnFromThePositionAsAfterARealSeek) {
    char path[] = "/tmp/velmar-seek-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        size_t readFirst;  // bytes read before the seek
        bool pushBack;     // the last byte read is pushed back
        int64_t seekTo;
        bool growFirst;    // 4 bytes appended after the first read
        Bytes expected;    // what a read of 4 bytes gives after the seek
    };
    const Case cases[] = {
        {"where the read stopped", 3, false, 3, false, {4, 5, 6, 7}},
        {"behind the read", 5, false, 2, false, {3, 4, 5, 6}},
        {"ahead of the read", 1, false, 6, false, {7, 8}},
        {"at a pushed-back byte", 3, true, 2, false, {3, 4, 5, 6}},
        {"after the pushed-back byte", 3, true, 3, false, {4, 5, 6, 7}},
        {"at the end of a file that grew", 16, false, 8, true, {9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* writer = std::fopen(path, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), writer);
        std::fclose(writer);
        std::FILE* file = std::fopen(path, "rb");
        Bytes first(c.readFirst);
        first.resize(std::fread(first.data(), 1, first.size(), file));
        if (c.pushBack) std::ungetc(first.back(), file);
        if (c.growFirst) {
            std::FILE* appender = std::fopen(path, "ab");
            const uint8_t more[] = {9, 10, 11, 12};
            std::fwrite(more, 1, sizeof more, appender);
            std::fclose(appender);
        }
        ASSERT_TRUE(Velmar::SeekFileTo(file, c.seekTo));
        EXPECT_EQ(Velmar::TellFile(file), c.seekTo);
        Bytes out(4);
        out.resize(std::fread(out.data(), 1, out.size(), file));
        EXPECT_EQ(out, c.expected);
        std::fclose(file);
    }
    std::remove(path);
}

}  // namespace
