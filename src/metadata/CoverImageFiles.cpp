#include "metadata/CoverImageFiles.h"

#include "platform/FileNames.h"

#include <cstdint>
#include <cstring>

namespace {

// The first `count` bytes at the file's position, the position put back; false when fewer are there.
bool PeekBytes(std::FILE* file, uint8_t* bytes, size_t count) {
    if (!file) return false;
    const long at = std::ftell(file);
    if (at < 0) return false;
    const size_t got = std::fread(bytes, 1, count, file);
    std::fseek(file, at, SEEK_SET);
    return got == count;
}

template <bool (*Test)(std::FILE*)>
bool TestFile(std::u16string_view path) {
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return false;
    const bool passes = Test(file);
    std::fclose(file);
    return passes;
}

}  // namespace

bool IsPngStream(std::FILE* file) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t head[8];
    return PeekBytes(file, head, sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

bool IsJpegStream(std::FILE* file) {
    // Start of image and the first segment's marker: JFIF, EXIF (cameras, most MP4 covers) and Adobe
    // files alike.
    uint8_t head[3];
    return PeekBytes(file, head, sizeof head) && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool IsPngFile(std::u16string_view path) { return TestFile<IsPngStream>(path); }
bool IsJpegFile(std::u16string_view path) { return TestFile<IsJpegStream>(path); }

std::u16string_view CoverFileExtension(std::u16string_view path) {
    if (IsJpegFile(path)) return u".jpg";
    if (IsPngFile(path)) return u".png";
    return {};
}
