#include "metadata/ID3Tag.h"

#include "media/Mp3Info.h"
#include "media/SongInfo.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = 10;
constexpr char kRecordMime[] = "application/octet-stream";
constexpr char kOffsetsDescription[] = "Velmar Offsets_";
// Encoding byte, MIME type and its end, empty file name, description and its end, version.
constexpr uint32_t kRecordHeadSize = 1 + 24 + 1 + 1 + 15 + 1 + 2;

uint32_t Syncsafe(const uint8_t* b) {
    return (b[0] & 0x7Fu) << 21 | (b[1] & 0x7Fu) << 14 | (b[2] & 0x7Fu) << 7 | (b[3] & 0x7Fu);
}

uint32_t BigEndian32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

struct TagHeader {
    uint32_t version = 0;  // 2, 3 or 4
    uint32_t flags = 0;
    uint32_t bodySize = 0;
    uint32_t totalSize = 0;
};

// Reads and checks the 10-byte header at the file's position; the file stands after it.
bool ReadTagHeader(std::FILE* file, TagHeader& header) {
    uint8_t b[kHeaderSize];
    if (std::fread(b, 1, kHeaderSize, file) != kHeaderSize) return false;
    if (std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF) return false;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return false;
    header.version = b[3];
    header.flags = b[5];
    header.bodySize = Syncsafe(b + 6);
    header.totalSize = header.bodySize + kHeaderSize + (header.version >= 4 && (header.flags & 0x10) ? 10 : 0);
    return true;
}

}  // namespace

uint32_t SkipID3v2Tag(CID3Tag&, std::FILE* file) {
    if (!file) return 0;
    const long start = std::ftell(file);
    if (start < 0) return 0;
    TagHeader header;
    if (!ReadTagHeader(file, header)) {
        std::fseek(file, start, SEEK_SET);
        return 0;
    }
    std::fseek(file, start + static_cast<long>(header.totalSize), SEEK_SET);
    return header.totalSize;
}

bool ReadID3v1Tag(CID3Tag& state, std::FILE* file, CSongInfo*) {
    char block[128];
    state.mId3v1Present = file && std::fread(block, 1, sizeof block, file) == sizeof block &&
                          std::memcmp(block, "TAG", 3) == 0;
    return state.mId3v1Present;
}

bool ReadID3v2Tag(CID3Tag& state, std::FILE* file, CSongInfo*, uint32_t& consumed) {
    consumed = SkipID3v2Tag(state, file);
    return consumed > 0;
}

bool ReadID3v2FrameIndex(CID3Tag&, std::FILE* file, CSongInfo* song, uint32_t& position) {
    if (!file || std::fseek(file, static_cast<long>(position), SEEK_SET) != 0) return false;
    TagHeader header;
    // Version 2.2 has no GEOB frame; a tag-wide unsynchronisation would have to be undone first.
    if (!ReadTagHeader(file, header) || header.version < 3 || (header.flags & 0x80)) return false;
    uint32_t at = position + kHeaderSize;
    const uint32_t end = position + kHeaderSize + header.bodySize;
    if (header.flags & 0x40) {
        uint8_t size[4];
        if (std::fread(size, 1, 4, file) != 4) return false;
        at += header.version == 3 ? BigEndian32(size) + 4 : Syncsafe(size);
    }
    while (at + 10 <= end) {
        uint8_t frame[10];
        if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(frame, 1, 10, file) != 10) break;
        if (frame[0] == 0) break;  // padding
        const uint32_t size = header.version == 3 ? BigEndian32(frame + 4) : Syncsafe(frame + 4);
        if (size > end - at - 10) break;
        if (std::memcmp(frame, "GEOB", 4) == 0 && size >= kRecordHeadSize) {
            uint8_t head[kRecordHeadSize];
            if (std::fread(head, 1, kRecordHeadSize, file) != kRecordHeadSize) break;
            const bool isIndex = head[0] == 0 && std::memcmp(head + 1, kRecordMime, 24) == 0 && head[25] == 0 &&
                                 head[26] == 0 && std::memcmp(head + 27, kOffsetsDescription, 15) == 0 &&
                                 head[42] == 0 && head[43] == 1 && head[44] == 2;
            if (isIndex) {
                position = at + 10 + kRecordHeadSize;
                if (song && song->mFileKind == kSongKindMp3)
                    return static_cast<CMp3Info*>(song)->ReadOffsetsPayload(file, size - kRecordHeadSize);
                return true;
            }
        }
        at += 10 + size;
    }
    return false;
}
